// Long lists of rows in the tree draw only the rows near the scrolled view:
// 2,000 branches in one open group cost about a screenful of elements. The
// row last focused (with the rows beside it) and the row being
// dragged stay drawn wherever they are scrolled to, so focus, Tab and a drag
// survive scrolling. Rows are in the document in list order, as Tab walks.
import {
  Fragment,
  createContext,
  useContext,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type DragEvent,
  type FocusEvent,
  type ReactNode,
} from 'react';

/** Lists shorter than this are drawn whole. */
export const WINDOW_FROM = 60;
/** Rows drawn beyond each edge of the view. */
const OVERSCAN = 12;
/** The drawn range moves in steps of this many rows, so small scrolls redraw nothing. */
const STEP = 8;
/** A row's height (px) until one is measured. */
export const FALLBACK_ROW = 30;
/** The view's height (px) when the page cannot tell (no layout). */
export const FALLBACK_VIEW = 900;

/**
 * The rows [start, end) to draw for a list whose top is `offset` px below the
 * top of a view `view` px high, with rows `row` px high.
 */
export function visibleRange(count: number, offset: number, view: number, row: number): [number, number] {
  if (count === 0 || row <= 0) return [0, 0];
  const first = Math.floor(-offset / row) - OVERSCAN;
  const last = Math.ceil((view - offset) / row) + OVERSCAN;
  const start = Math.min(count, Math.max(0, Math.floor(first / STEP) * STEP));
  const end = Math.max(start, Math.min(count, Math.ceil(last / STEP) * STEP));
  return [start, end];
}

/** The tree's scrolled view, which the long lists follow. */
export class TreeViewport {
  element: HTMLElement | null = null;
  private listeners = new Set<() => void>();
  private observer: ResizeObserver | null = null;

  subscribe(l: () => void): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }

  private notify = () => this.listeners.forEach((l) => l());

  /** The ref of the scrolled element; its content is watched for size changes. */
  attach = (el: HTMLElement | null): void => {
    if (el === this.element) return;
    this.element?.removeEventListener('scroll', this.notify);
    this.observer?.disconnect();
    this.observer = null;
    window.removeEventListener('resize', this.notify);
    this.element = el;
    if (!el) return;
    el.addEventListener('scroll', this.notify, { passive: true });
    window.addEventListener('resize', this.notify);
    // A group opened or closed above a list moves it without any scroll.
    if (typeof ResizeObserver !== 'undefined') {
      this.observer = new ResizeObserver(this.notify);
      this.observer.observe(el);
      if (el.firstElementChild) this.observer.observe(el.firstElementChild);
    }
  };
}

export const TreeViewportContext = createContext<TreeViewport | null>(null);

interface Props<T> {
  items: readonly T[];
  keyOf: (item: T) => string;
  render: (item: T) => ReactNode;
}

/** The rows of one group or section: all of them when few, else those in view. */
export function Rows<T>({ items, keyOf, render }: Props<T>) {
  if (items.length < WINDOW_FROM) return <>{items.map((it) => <Fragment key={keyOf(it)}>{render(it)}</Fragment>)}</>;
  return <WindowedRows items={items} keyOf={keyOf} render={render} />;
}

function WindowedRows<T>({ items, keyOf, render }: Props<T>) {
  const viewport = useContext(TreeViewportContext);
  const box = useRef<HTMLDivElement>(null);
  const [row, setRow] = useState(FALLBACK_ROW);
  // Nothing is drawn before the first measure (a layout effect, before the
  // first paint): a list below the view then costs no rows at all.
  const [range, setRange] = useState<[number, number]>([0, 0]);
  const [focused, setFocused] = useState<string | null>(null);
  const [dragged, setDragged] = useState<string | null>(null);
  const count = items.length;

  useLayoutEffect(() => {
    const measure = () => {
      const el = box.current;
      const view = viewport?.element;
      let offset = 0;
      let height = FALLBACK_VIEW;
      if (el && view) {
        offset = el.getBoundingClientRect().top - view.getBoundingClientRect().top;
        height = view.clientHeight || FALLBACK_VIEW;
      }
      const next = visibleRange(count, offset, height, row);
      setRange((r) => (r[0] === next[0] && r[1] === next[1] ? r : next));
    };
    measure();
    return viewport?.subscribe(measure);
  }, [viewport, count, row]);

  // Rows are all as high as the first one drawn.
  useLayoutEffect(() => {
    const first = box.current?.firstElementChild as HTMLElement | null;
    const h = first?.offsetHeight ?? 0;
    if (h > 0 && h !== row) setRow(h);
  });

  const index = useMemo(() => {
    const m = new Map<string, number>();
    items.forEach((it, i) => m.set(keyOf(it), i));
    return m;
  }, [items, keyOf]);

  // The focused row keeps its neighbours, so Tab and Shift+Tab reach the
  // rows next to it even while it is scrolled away.
  const [start, end] = [Math.min(range[0], count), Math.min(range[1], count)];
  const extra = new Set<number>();
  const f = focused === null ? undefined : index.get(focused);
  if (f !== undefined) for (const i of [f - 1, f, f + 1]) if (i >= 0 && i < count) extra.add(i);
  const d = dragged === null ? undefined : index.get(dragged);
  if (d !== undefined) extra.add(d);
  const before = [...extra].filter((i) => i < start).sort((a, b) => a - b);
  const after = [...extra].filter((i) => i >= end).sort((a, b) => a - b);
  const shown = [...before];
  for (let i = start; i < end; i++) shown.push(i);
  shown.push(...after);

  const slotOf = (t: EventTarget | null): string | null =>
    ((t as HTMLElement | null)?.closest?.('[data-row-key]') as HTMLElement | null)?.dataset.rowKey ?? null;
  // The row last focused stays drawn after the focus leaves the list, so the
  // focus can come back to it (a context menu gives it back on closing).
  const onFocus = (e: FocusEvent) => setFocused(slotOf(e.target));

  return (
    <div
      ref={box}
      className="tree-rows windowed"
      style={{ position: 'relative', height: count * row }}
      onFocus={onFocus}
      onDragStart={(e: DragEvent) => setDragged(slotOf(e.target))}
      onDragEnd={() => setDragged(null)}
    >
      {shown.map((i) => {
        const k = keyOf(items[i]);
        return (
          <div key={k} data-row-key={k} className="tree-slot" style={{ top: i * row }}>
            {render(items[i])}
          </div>
        );
      })}
    </div>
  );
}
