import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render } from '@testing-library/react';
import { row } from '../../test/fakeApi';
import { CommitGraph, rowTooltip } from './CommitGraph';

function graphOf(n: number) {
  return { rows: Array.from({ length: n }, (_, i) => row(`c${i}`)), laneCount: 1, tookMs: 1 };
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
    const height = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight');
    Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 260 });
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
      if (height) Object.defineProperty(HTMLElement.prototype, 'clientHeight', height);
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
      laneCount: 1, tookMs: 0,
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

  it('paints through animation frames without a drawing context in this environment', async () => {
    const { container } = render(<CommitGraph graph={graphOf(3)} selected={null} onSelect={() => {}} landings={[]} />);
    await act(async () => {});
    expect(container.querySelector('canvas.graph-canvas')?.getAttribute('aria-hidden')).toBe('true');
  });
});
