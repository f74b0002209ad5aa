import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render } from '@testing-library/react';
import { row } from '../../test/fakeApi';
import { CommitGraph, rowTooltip } from './CommitGraph';

function graphOf(n: number) {
  return { rows: Array.from({ length: n }, (_, i) => row(`c${i}`)), laneCount: 1, tookMs: 1, cut: false };
}

describe('CommitGraph', () => {
  it('uses 26 px rows without the row-height token and bounds the row elements', () => {
    const g = graphOf(50000);
    const { container } = render(<CommitGraph graph={g} selected={null} onSelect={() => {}} landings={[]} />);
    const list = container.querySelector('.rows') as HTMLElement;
    expect(list.style.height).toBe(`${50000 * 26}px`);
    expect(container.querySelectorAll('.row').length).toBeLessThanOrEqual(13);
  });

  it('keeps only the viewport and 12 rows beyond it as elements when scrolled to the end', () => {
    const page = layout(260);
    try {
      const g = graphOf(50000);
      const { container } = render(<CommitGraph graph={g} selected={null} onSelect={() => {}} landings={[]} />);
      const wrap = container.querySelector('.graph-wrap') as HTMLElement;
      wrap.scrollTop = 50000 * 26 - 260;
      fireEvent.scroll(wrap);
      const rows = container.querySelectorAll('.row');
      // 10 rows in view and 12 above them; none below the last
      expect(rows.length).toBe(22);
      expect(rows[rows.length - 1].getAttribute('title')?.startsWith('commit c49999')).toBe(true);
      expect(container.querySelector('.graph-outer')?.classList.contains('has-more')).toBe(false);
    } finally {
      page.restore();
    }
  });

  it('takes the row height from the style token', () => {
    document.documentElement.style.setProperty('--row-height', '32px');
    try {
      const { container } = render(<CommitGraph graph={graphOf(10)} selected={null} onSelect={() => {}} landings={[]} />);
      expect((container.querySelector('.rows') as HTMLElement).style.height).toBe('320px');
      expect((container.querySelectorAll('.row')[1] as HTMLElement).style.top).toBe('32px');
      expect((container.querySelector('.row') as HTMLElement).style.paddingLeft).toBe('39px');
    } finally {
      document.documentElement.style.removeProperty('--row-height');
    }
  });

  it('moves the selection with keys, but not while typing or with Control held', () => {
    const g = graphOf(5);
    const onSelect = vi.fn();
    const onOpen = vi.fn();
    const { rerender } = render(<CommitGraph graph={g} selected={null} onSelect={onSelect} onOpen={onOpen} landings={[]} />);
    fireEvent.keyDown(window, { key: 'j' });
    expect(onSelect).toHaveBeenLastCalledWith(g.rows[0].id);
    rerender(<CommitGraph graph={g} selected={g.rows[0].id} onSelect={onSelect} onOpen={onOpen} landings={[]} />);
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    expect(onSelect).toHaveBeenLastCalledWith(g.rows[1].id);
    fireEvent.keyDown(window, { key: 'End' });
    expect(onSelect).toHaveBeenLastCalledWith(g.rows[4].id);
    onSelect.mockClear();
    fireEvent.keyDown(window, { key: 'j', ctrlKey: true });
    const input = document.createElement('input');
    document.body.appendChild(input);
    fireEvent.keyDown(input, { key: 'j' });
    input.remove();
    expect(onSelect).not.toHaveBeenCalled();
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(onOpen).toHaveBeenCalledWith(g.rows[0].id);
  });

  it('asks for more history when the user moves down past the last row of a cut graph, and only then', () => {
    for (const cut of [true, false]) {
      const g = { ...graphOf(5), cut };
      const onSelect = vi.fn();
      const onPastEnd = vi.fn();
      const { rerender, unmount } = render(<CommitGraph graph={g} selected={g.rows[3].id} onSelect={onSelect} onPastEnd={onPastEnd} landings={[]} />);
      fireEvent.keyDown(window, { key: 'ArrowDown' });
      expect(onSelect).toHaveBeenLastCalledWith(g.rows[4].id);
      expect(onPastEnd).not.toHaveBeenCalled();
      rerender(<CommitGraph graph={g} selected={g.rows[4].id} onSelect={onSelect} onPastEnd={onPastEnd} landings={[]} />);
      for (const key of ['ArrowDown', 'j', 'PageDown', 'End', 'ArrowUp']) fireEvent.keyDown(window, { key });
      expect(onPastEnd).toHaveBeenCalledTimes(cut ? 4 : 0);
      expect(onSelect).toHaveBeenLastCalledWith(g.rows[3].id);
      unmount();
    }
  });

  it('selects on click, and on the right button before asking for the menu', () => {
    const g = graphOf(3);
    const calls: string[] = [];
    const { container } = render(
      <CommitGraph graph={g} selected={null} onSelect={(id) => calls.push(`select ${id.slice(0, 2)}`)} onMenu={(_e, r) => calls.push(`menu ${r.id.slice(0, 2)}`)} landings={[]} />,
    );
    const rows = container.querySelectorAll('.row');
    fireEvent.click(rows[1]);
    fireEvent.contextMenu(rows[2]);
    expect(calls).toEqual(['select c1', 'select c2', 'menu c2']);
  });

  it('shows refs with their kinds and an empty summary as "(no message)", as text only', () => {
    const g = {
      rows: [row('a', 0, { summary: '', refs: [{ kind: 'head', name: 'main' }, { kind: 'tag', name: '<b>v1</b>' }] })],
      laneCount: 1, tookMs: 0, cut: false,
    };
    const { container } = render(<CommitGraph graph={g} selected={g.rows[0].id} onSelect={() => {}} landings={[]} />);
    const r = container.querySelector('.row') as HTMLElement;
    expect(r.getAttribute('aria-selected')).toBe('true');
    expect(container.querySelector('.ref-head')?.getAttribute('title')).toBe('The branch you are on');
    expect(container.querySelector('.ref-tag')?.textContent).toBe('⌾ <b>v1</b>');
    expect(container.querySelector('b')).toBeNull();
    expect(r.querySelector('em')?.textContent).toBe('(no message)');
  });

  it('writes the row tooltip as its lines', () => {
    const r = row('a', 0, { summary: 'Fix it', refs: [{ kind: 'branch', name: 'x' }, { kind: 'tag', name: 'v2' }] });
    const lines = rowTooltip(r).split('\n');
    expect(lines[0]).toBe('Fix it');
    expect(lines[1]).toBe('');
    expect(lines[2]).toBe(`${r.short}  Ada Lovelace`);
    expect(lines[4]).toBe('x  v2');
  });

  it('lays out nothing and paints nothing before the list is measured', () => {
    const { container } = render(<CommitGraph graph={graphOf(3)} selected={null} onSelect={() => {}} landings={[]} />);
    const canvas = container.querySelector('.graph-wrap canvas.graph-canvas') as HTMLCanvasElement;
    expect(canvas.getAttribute('aria-hidden')).toBe('true');
    expect(canvas.width).toBe(300); // the element's default: never sized
  });
});

/**
 * Gives every element a box of `height` × `width` px (jsdom lays out
 * nothing), resize observers that `resize` calls, and canvases a drawing
 * context that counts painting passes.
 */
function layout(height: number, width = 800) {
  const box = { height, width };
  const own = ['clientHeight', 'clientWidth'].map((k) => [k, Object.getOwnPropertyDescriptor(HTMLElement.prototype, k)] as const);
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => box.height });
  Object.defineProperty(HTMLElement.prototype, 'clientWidth', { configurable: true, get: () => box.width });
  const observers: (() => void)[] = [];
  const hadObserver = globalThis.ResizeObserver;
  globalThis.ResizeObserver = class {
    constructor(private readonly cb: () => void) {}
    observe() {
      observers.push(this.cb);
    }
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  // jsdom has no pointer events: mouse events stand in, with their coordinates.
  const hadPointer = globalThis.PointerEvent;
  globalThis.PointerEvent ??= class extends MouseEvent {} as unknown as typeof PointerEvent;
  let passes = 0;
  const ctx = new Proxy({} as Record<string | symbol, unknown>, {
    get: (target, key) => (key in target ? target[key] : key === 'clearRect' ? () => void passes++ : () => {}),
    set: (target, key, value) => ((target[key] = value), true),
  });
  const getContext = vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation((() => ctx) as never);
  return {
    passes: () => passes,
    resize(h: number, w: number) {
      box.height = h;
      box.width = w;
      act(() => observers.forEach((cb) => cb()));
    },
    restore() {
      for (const [k, d] of own) {
        if (d) Object.defineProperty(HTMLElement.prototype, k, d);
        else delete (HTMLElement.prototype as unknown as Record<string, unknown>)[k];
      }
      globalThis.ResizeObserver = hadObserver;
      globalThis.PointerEvent = hadPointer;
      getContext.mockRestore();
    },
  };
}

const NO_LANDINGS: { from: string; to: string }[] = [];

describe('the painted band', () => {
  const canvasOf = (c: HTMLElement) => c.querySelector('.graph-canvas') as HTMLCanvasElement;
  const firstRow = (c: HTMLElement) => (c.querySelector('.row') as HTMLElement).title.split('\n')[0];

  it('covers the view and a margin, follows the scroll only when the view nears its edge', () => {
    const page = layout(260); // 10 rows of 26 px: 12 rows of margin, renewed 6 rows short of the edge
    try {
      const g = graphOf(1000);
      const { container } = render(<CommitGraph graph={g} selected={null} onSelect={() => {}} landings={NO_LANDINGS} />);
      const wrap = container.querySelector('.graph-wrap') as HTMLElement;
      const steps: [number, string, string, number, string][] = [
        // scrolled to, the canvas's top and height, passes so far, the first row element
        [0, '0px', `${22 * 26}px`, 1, 'commit c0'],
        [78, '0px', `${22 * 26}px`, 1, 'commit c0'],
        [156, '0px', `${22 * 26}px`, 1, 'commit c0'],
        [157, '0px', `${29 * 26}px`, 2, 'commit c0'],
        [13000, `${488 * 26}px`, `${34 * 26}px`, 3, 'commit c488'],
        [13000 - 6 * 26, `${488 * 26}px`, `${34 * 26}px`, 3, 'commit c488'],
        [13000 - 7 * 26, `${481 * 26}px`, `${34 * 26}px`, 4, 'commit c481'],
      ];
      for (const [top, canvasTop, canvasHeight, passes, first] of steps) {
        wrap.scrollTop = top;
        fireEvent.scroll(wrap);
        const c = canvasOf(container);
        expect([top, c.style.top, c.style.height, page.passes(), firstRow(container)]).toEqual([top, canvasTop, canvasHeight, passes, first]);
        expect(container.querySelectorAll('.row').length).toBe(parseFloat(canvasHeight) / 26);
      }
    } finally {
      page.restore();
    }
  });

  it('is painted again for a new selection, hover, graph, size or landing, and not for the same props', () => {
    const page = layout(260);
    try {
      let g = { ...graphOf(100), laneCount: 61 };
      g.rows[0] = row('c0', 0, { refs: [{ kind: 'branch', name: 'topic' }] });
      const view = (graph: typeof g, selected: string | null, landings = NO_LANDINGS) => (
        <CommitGraph graph={graph} selected={selected} onSelect={() => {}} landings={landings} />
      );
      const { container, rerender } = render(view(g, null));
      const wrap = container.querySelector('.graph-wrap') as HTMLElement;
      wrap.getBoundingClientRect = () => ({ left: 0, top: 0, right: 800, bottom: 260, width: 800, height: 260, x: 0, y: 0, toJSON() {} });
      const changes: [string, () => void, number][] = [
        ['the same props again', () => rerender(view(g, null)), 0],
        ['a new selection', () => rerender(view(g, g.rows[3].id)), 1],
        ['the pointer over a lane with a name', () => fireEvent.pointerMove(wrap, { clientX: 13, clientY: 60 }), 1],
        ['the pointer over the same lane and row', () => fireEvent.pointerMove(wrap, { clientX: 14, clientY: 61 }), 0],
        ['the pointer gone', () => fireEvent.pointerLeave(wrap), 1],
        ['a graph read again', () => rerender(view((g = { ...g, rows: [...g.rows] }), g.rows[3].id)), 1],
        ['a narrower list', () => page.resize(260, 400), 1],
        ['a landing', () => rerender(view(g, g.rows[3].id, [{ from: g.rows[5].id, to: g.rows[1].id }])), 1],
      ];
      for (const [what, change, passes] of changes) {
        const before = page.passes();
        change();
        expect([what, page.passes() - before]).toEqual([what, passes]);
      }
      // The lanes column is bounded by the list's width: the canvas followed.
      expect(canvasOf(container).style.width).toBe(`${Math.floor(400 * 0.15)}px`);
    } finally {
      page.restore();
    }
  });

  it('grows with the rows of a streamed read and shrinks with a shorter graph, where the list is scrolled', () => {
    const page = layout(260);
    try {
      const view = (n: number) => <CommitGraph graph={graphOf(n)} selected={null} onSelect={() => {}} landings={NO_LANDINGS} />;
      const { container, rerender } = render(view(5));
      const heights: string[] = [canvasOf(container).style.height];
      rerender(view(15));
      heights.push(canvasOf(container).style.height);
      rerender(view(1000));
      heights.push(canvasOf(container).style.height);
      const wrap = container.querySelector('.graph-wrap') as HTMLElement;
      wrap.scrollTop = 500 * 26;
      fireEvent.scroll(wrap);
      // A graph of 300 rows replaces it: the engine brings the scroll back into the list.
      rerender(view(300));
      wrap.scrollTop = 300 * 26 - 260;
      fireEvent.scroll(wrap);
      expect(heights).toEqual([`${5 * 26}px`, `${15 * 26}px`, `${22 * 26}px`]);
      expect(canvasOf(container).style.top).toBe(`${278 * 26}px`);
      expect(container.querySelectorAll('.row').length).toBe(22);
      expect(container.querySelector('.row:last-child')?.getAttribute('title')?.startsWith('commit c299')).toBe(true);
    } finally {
      page.restore();
    }
  });
});
