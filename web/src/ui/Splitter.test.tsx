import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { clampPosition, shownPaneSize, Splitter } from './Splitter';

describe('pane sizes', () => {
  it.each([
    ['a stored 900 on a 1200 px window', 900, 286, 1200, 0.45, 0, 540],
    ['the same on a 2400 px window', 900, 286, 2400, 0.45, 0, 900],
    ['the default above the cap on a short window', 320, 320, 560, 0.45, 0, 320],
    ['a floored pane on a short window', 400, 360, 560, 0.6, 320, 336],
    ['a floored pane below its floor', 200, 360, 2000, 0.6, 320, 320],
  ])('%s shows %#', (_what, size, fallback, extent, max, min, shown) => {
    expect(shownPaneSize(size, fallback, extent, max, min)).toBe(shown);
  });

  it.each([
    [1000, 150, 0.5, 1200, 600],
    [40, 150, 0.5, 1200, 150],
    [5000, 150, 0.5, 0, 5000],
  ])('position %i within [%i, %f × %i] is %i', (pos, min, max, extent, result) => {
    expect(clampPosition(pos, min, max, extent)).toBe(result);
  });
});

describe('Splitter', () => {
  it('moves by 12 px, 48 with Shift, grows a pane after it with ArrowLeft, and resets on Home', () => {
    const onResize = vi.fn();
    const onReset = vi.fn();
    const { rerender } = render(
      <div style={{ width: '1000px' }}>
        <Splitter axis="columns" size={300} onResize={onResize} onReset={onReset} label="Repository panel width" min={150} max={0.5} />
      </div>,
    );
    const s = screen.getByRole('separator', { name: 'Repository panel width' });
    expect(s.getAttribute('aria-valuenow')).toBe('300');
    expect(s.getAttribute('title')).toBe('Repository panel width — drag, or arrow keys. Home resets.');
    fireEvent.keyDown(s, { key: 'ArrowRight' });
    fireEvent.keyDown(s, { key: 'ArrowLeft', shiftKey: true });
    expect(onResize.mock.calls.map((c) => c[0])).toEqual([312, 252]);
    fireEvent.keyDown(s, { key: 'Home' });
    fireEvent.doubleClick(s);
    expect(onReset).toHaveBeenCalledTimes(2);
    onResize.mockClear();
    rerender(
      <div>
        <Splitter axis="columns" size={420} onResize={onResize} onReset={onReset} label="Commit panel width" min={80} max={0.85} after />
      </div>,
    );
    // jsdom lays nothing out: the container's extent is 0, so there is no upper bound
    fireEvent.keyDown(screen.getByRole('separator'), { key: 'ArrowLeft' });
    expect(onResize.mock.calls[0][0]).toBe(80);
  });

  it('reports clamped pointer positions while dragged, and gives the cursor back at the end', () => {
    // jsdom has no pointer events of its own; a mouse event with an id stands in
    if (typeof window.PointerEvent === 'undefined') {
      class Pointer extends MouseEvent {
        pointerId: number;
        constructor(type: string, init: PointerEventInit = {}) {
          super(type, init);
          this.pointerId = init.pointerId ?? 0;
        }
      }
      vi.stubGlobal('PointerEvent', Pointer);
    }
    const onResize = vi.fn();
    const { container, unmount } = render(
      <div>
        <Splitter axis="columns" size={286} onResize={onResize} onReset={() => {}} label="Repository panel width" min={150} max={0.5} />
      </div>,
    );
    const parent = container.firstElementChild as HTMLElement;
    parent.getBoundingClientRect = () => ({ left: 100, top: 0, width: 1000, height: 700, right: 1100, bottom: 700, x: 100, y: 0, toJSON: () => ({}) });
    const s = screen.getByRole('separator');
    fireEvent.pointerMove(s, { clientX: 500 });
    expect(onResize).not.toHaveBeenCalled();
    fireEvent.pointerDown(s, { clientX: 386, pointerId: 1 });
    expect(s.className).toBe('splitter columns dragging');
    expect(document.documentElement.style.cursor).toBe('col-resize');
    expect(document.documentElement.style.userSelect).toBe('none');
    for (const x of [400, 900, 120]) fireEvent.pointerMove(s, { clientX: x });
    expect(onResize.mock.calls).toEqual([[300, 1000], [500, 1000], [150, 1000]]);
    fireEvent.pointerUp(s);
    expect(s.className).toBe('splitter columns');
    expect(document.documentElement.style.cursor).toBe('');
    fireEvent.pointerDown(s, { clientX: 386, pointerId: 1 });
    unmount();
    expect(document.documentElement.style.cursor).toBe('');
    expect(document.documentElement.style.userSelect).toBe('');
    vi.unstubAllGlobals();
  });
});
