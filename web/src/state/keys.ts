// The window's keys and the native menu's ids, mapped to what the App does.

export type KeyCommand =
  | { kind: 'find' }
  | { kind: 'close-file' }
  | { kind: 'close-search' }
  | { kind: 'toggle-palette' }
  | { kind: 'cycle-theme' }
  | { kind: 'mode'; mode: 'history' | 'changes'; direct: boolean }
  | { kind: 'toggle-settings' }
  | { kind: 'open' }
  | { kind: 'close-tab' }
  | { kind: 'tab'; index: number }
  | { kind: 'toggle-shortcuts' }
  | { kind: 'refresh' };

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  /** The target is a text area, a text input or editable content. */
  typing: boolean;
}

export interface KeyContext {
  tabCount: number;
  activeTab: number;
  openFile: boolean;
  searchOpen: boolean;
}

/** The first rule that matches the press, or null to leave it alone. */
export function keyCommand(e: KeyPress, ctx: KeyContext): KeyCommand | null {
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (mod && key === 'f') return { kind: 'find' };
  if (key === 'Escape' && !e.typing && ctx.openFile) return { kind: 'close-file' };
  if (key === 'Escape' && !e.typing && ctx.searchOpen) return { kind: 'close-search' };
  if (mod && key === 'k') return { kind: 'toggle-palette' };
  if (mod && e.shiftKey && key === 't') return { kind: 'cycle-theme' };
  if (mod && key === '1') return { kind: 'mode', mode: 'history', direct: false };
  if (mod && key === '2') return { kind: 'mode', mode: 'changes', direct: true };
  if (mod && key === ',') return { kind: 'toggle-settings' };
  if (mod && key === 'o') return { kind: 'open' };
  if (mod && key === 'w' && ctx.tabCount > 0) return { kind: 'close-tab' };
  if (mod && (key === 'Tab' || key === 'PageDown' || key === 'PageUp') && ctx.tabCount > 1) {
    const back = e.shiftKey || key === 'PageUp';
    const n = ctx.tabCount;
    return { kind: 'tab', index: back ? (ctx.activeTab - 1 + n) % n : (ctx.activeTab + 1) % n };
  }
  if (e.altKey && !mod && ctx.tabCount > 0) {
    const digit = /^Digit([1-9])$/.exec((e as KeyPress & { code?: string }).code ?? '')?.[1] ?? (/^[1-9]$/.test(key) ? key : null);
    if (digit) {
      const index = Number(digit) - 1;
      return index < ctx.tabCount ? { kind: 'tab', index } : null;
    }
  }
  if (key === '?' && !e.typing && !mod) return { kind: 'toggle-shortcuts' };
  if (key === 'r' && !e.typing && !mod) return { kind: 'refresh' };
  return null;
}

export function isTypingTarget(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || !el.tagName) return false;
  if (el.isContentEditable) return true;
  if (el.tagName === 'TEXTAREA') return true;
  if (el.tagName === 'INPUT') {
    const type = ((el as HTMLInputElement).type || 'text').toLowerCase();
    return !['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file'].includes(type);
  }
  return false;
}
