// Draggable, keyboard-operable dividers and the pane sizes they set.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import type { Session } from '../state/session';
import { PANE, readPaneSize } from '../state/session';

export type Axis = 'columns' | 'rows';

/** A divider position limited to [min, extent × max]; no upper bound without an extent. */
export function clampPosition(pos: number, min: number, max: number, extent: number): number {
  const upper = extent > 0 ? extent * max : Infinity;
  return Math.max(min, Math.min(upper, pos));
}

/** The size a pane shows in a window of the given extent. */
export function shownPaneSize(size: number, fallback: number, extent: number, max: number, min: number): number {
  const cap = extent * max;
  if (min > 0) return Math.min(cap, Math.max(min, size));
  return Math.min(size, Math.max(cap, fallback));
}

function useWindowExtent(axis: Axis): number {
  const read = () => (typeof window === 'undefined' ? 0 : axis === 'rows' ? window.innerHeight : window.innerWidth);
  const [extent, setExtent] = useState(read);
  useEffect(() => {
    const on = () => setExtent(read());
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [axis]);
  return extent;
}

export interface PaneOptions {
  max?: number;
  min?: number;
  axis?: Axis;
}

/** A remembered pane size: the size to show, a setter and a reset. */
export function usePaneSize(session: Session, name: string, fallback: number, opts: PaneOptions = {}): [number, (n: number) => void, () => void] {
  const { max = 0.45, min = 0, axis = 'columns' } = opts;
  const [size, setSize] = useState(() => readPaneSize(session, name) ?? fallback);
  const extent = useWindowExtent(axis);
  const set = useCallback(
    (n: number) => {
      setSize(n);
      session.set(PANE + name, Math.round(n));
    },
    [session, name],
  );
  const reset = useCallback(() => {
    setSize(fallback);
    session.set(PANE + name, null);
  }, [session, name, fallback]);
  return [shownPaneSize(size, fallback, extent, max, min), set, reset];
}

interface SplitterProps {
  axis: Axis;
  /** The current size of the pane this divider resizes. */
  size: number;
  /** Receives a new divider position and the container's extent. */
  onResize: (position: number, extent: number) => void;
  onReset: () => void;
  label: string;
  min?: number;
  max?: number;
  /** The pane lies after the divider (its size is the extent less the position). */
  after?: boolean;
}

export function Splitter({ axis, size, onResize, onReset, label, min = 120, max = 0.8, after = false }: SplitterProps) {
  const el = useRef<HTMLDivElement>(null);
  const [dragging, setDragging] = useState(false);

  // A divider taken away mid-drag gives the document its cursor and selection back.
  useEffect(() => {
    if (!dragging) return;
    return () => {
      document.documentElement.style.cursor = '';
      document.documentElement.style.userSelect = '';
    };
  }, [dragging]);

  const container = () => el.current?.parentElement?.getBoundingClientRect() ?? null;
  const extentOf = (r: DOMRect | null) => (r ? (axis === 'columns' ? r.width : r.height) : 0);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setDragging(true);
    document.documentElement.style.cursor = axis === 'columns' ? 'col-resize' : 'row-resize';
    document.documentElement.style.userSelect = 'none';
  };
  const end = (e: PointerEvent<HTMLDivElement>) => {
    if (!dragging) return;
    e.currentTarget.releasePointerCapture?.(e.pointerId);
    setDragging(false);
    document.documentElement.style.cursor = '';
    document.documentElement.style.userSelect = '';
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    if (!dragging) return;
    const r = container();
    if (!r) return;
    const extent = extentOf(r);
    const pos = axis === 'columns' ? e.clientX - r.left : e.clientY - r.top;
    onResize(clampPosition(pos, min, max, extent), extent);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const back = axis === 'columns' ? 'ArrowLeft' : 'ArrowUp';
    const forward = axis === 'columns' ? 'ArrowRight' : 'ArrowDown';
    if (e.key === 'Home') {
      e.preventDefault();
      onReset();
      return;
    }
    if (e.key !== back && e.key !== forward) return;
    e.preventDefault();
    const extent = extentOf(container());
    const step = (e.shiftKey ? 48 : 12) * (e.key === back ? -1 : 1);
    const position = after ? extent - size : size;
    onResize(clampPosition(position + step, min, max, extent), extent);
  };

  return (
    <div
      ref={el}
      className={`splitter ${axis}${dragging ? ' dragging' : ''}`}
      role="separator"
      tabIndex={0}
      aria-label={label}
      aria-orientation={axis === 'columns' ? 'vertical' : 'horizontal'}
      aria-valuenow={Math.round(size)}
      title={`${label} — drag, or arrow keys. Home resets.`}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={end}
      onPointerCancel={end}
      onDoubleClick={onReset}
      onKeyDown={onKeyDown}
    />
  );
}
