// The keyboard's way to a context menu: the menu key, or Shift+F10.
import type { KeyboardEvent } from 'react';
import type { MenuTarget, OnMenu } from './targets';

export const isMenuKey = (e: { key: string; shiftKey: boolean; ctrlKey?: boolean; altKey?: boolean; metaKey?: boolean }): boolean =>
  e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey);

/** A point just inside the element's lower left, where a menu opened from the keyboard appears. */
export function menuPointOf(el: Element): { clientX: number; clientY: number } {
  const r = el.getBoundingClientRect();
  return { clientX: Math.round(r.left + Math.min(24, r.width / 2)), clientY: Math.round(r.top + r.height) };
}

/** A key handler that opens the target's menu below the focused element. */
export function menuKeyDown(onMenu: OnMenu | undefined, target: () => MenuTarget) {
  return (e: KeyboardEvent<Element>) => {
    if (!onMenu || !isMenuKey(e)) return;
    const at = menuPointOf(e.currentTarget);
    onMenu({ ...at, preventDefault: () => e.preventDefault(), stopPropagation: () => e.stopPropagation() }, target());
    e.preventDefault();
  };
}
