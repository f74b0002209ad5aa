import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { DiffView } from './DiffView';
import { DiffControls } from './DiffControls';
import type { DiffOptions } from '../../state/session';
import type { DiffLineDto } from './wordDiff';

/** A hunk from rows of [origin, content]; line numbers counted as git does. */
function hunk(header: string, rows: [string, string][], oldStart = 1, newStart = 1) {
  let o = oldStart;
  let n = newStart;
  const lines: DiffLineDto[] = rows.map(([origin, content]) => ({
    origin,
    content,
    oldLine: origin === ' ' || origin === '-' ? o++ : null,
    newLine: origin === ' ' || origin === '+' ? n++ : null,
  }));
  return { header, lines };
}

const H1 = '@@ -1,6 +1,5 @@ def main():';
const H2 = '@@ -20,2 +19,3 @@';
const sample = {
  path: 'src/app.py',
  binary: false,
  hunks: [
    hunk(H1, [[' ', 'import os'], ['-', 'total = count + 1'], ['-', 'b = 2'], ['-', 'c = 3'], ['+', 'total = amount + 1'], ['+', 'b = 2;'], [' ', '']]),
    hunk(H2, [[' ', 'x'], ['+', 'y'], ['+', 'z']], 20, 19),
  ],
};
const opts = (o: Partial<DiffOptions> = {}): DiffOptions => ({ mode: 'unified', wrap: false, ignoreWhitespace: false, ...o });

const texts = (els: NodeListOf<Element> | Element[]) => [...els].map((e) => e.textContent);

describe('DiffView', () => {
  it.each([
    { name: 'a binary file', diff: { path: 'a.png', binary: true, hunks: [] }, title: 'Binary file', body: 'Nothing to show for this one.' },
    { name: 'a diff without hunks', diff: { path: 'a.txt', binary: false, hunks: [] }, title: 'No changes in this file', body: null },
  ])('shows only a placeholder for $name', ({ diff, title, body }) => {
    const { container } = render(<DiffView diff={diff} options={opts()} />);
    expect(container.querySelector('.empty-title')?.textContent).toBe(title);
    expect(container.querySelector('.empty-body')?.textContent ?? null).toBe(body);
    expect(container.querySelector('.diff')).toBeNull();
  });

  it('draws unified lines with their numbers, markers and the changed words only', () => {
    const { container } = render(<DiffView diff={sample} options={opts()} />);
    const diff = container.querySelector('.diff')!;
    expect(diff.className).toBe('diff unified');
    expect(texts(container.querySelectorAll('.hunk-range'))).toEqual([H1, H2]);
    const rows = [...container.querySelectorAll('.hunk')[0].querySelectorAll('.diff-line')];
    expect(rows.map((r) => r.className)).toEqual(['diff-line ctx', 'diff-line del', 'diff-line del', 'diff-line del', 'diff-line add', 'diff-line add', 'diff-line ctx']);
    expect(rows.map((r) => texts(r.querySelectorAll('.lineno')))).toEqual([
      ['1', '1'], ['2', ''], ['3', ''], ['4', ''], ['', '2'], ['', '3'], ['5', '4'],
    ]);
    // Read-only: markers are plain cells, context ones empty.
    expect(texts(container.querySelectorAll('.hunk')[0].querySelectorAll('.marker'))).toEqual(['', '-', '-', '-', '+', '+', '']);
    expect(container.querySelector('.marker.pickable')).toBeNull();
    expect(texts(rows[1].querySelectorAll('mark'))).toEqual(['count']);
    expect(rows[1].querySelector('mark')!.className).toMatch(/^word del/);
    expect(texts(rows[4].querySelectorAll('mark'))).toEqual(['amount']);
    expect(texts(rows[5].querySelectorAll('mark'))).toEqual([';']);
    // The third removed line has no partner, so no word marks; the empty line keeps one space.
    expect(rows[3].querySelectorAll('mark')).toHaveLength(0);
    expect(rows[6].querySelector('.code')!.textContent).toBe(' ');
    // Python colours: "import" is a keyword piece.
    expect(rows[0].querySelector('.code .hljs-keyword')?.textContent).toBe('import');
  });

  it('draws split rows: pairs side by side, an unpaired line beside a hatched empty cell', () => {
    const { container } = render(<DiffView diff={sample} options={opts({ mode: 'split', wrap: false })} />);
    expect(container.querySelector('.diff')!.className).toBe('diff split');
    const rows = [...container.querySelectorAll('.hunk')[0].querySelectorAll('.split-row')];
    expect(rows.map((r) => [...r.children].map((c) => c.className))).toEqual([
      ['diff-line ctx', 'diff-line ctx'],
      ['diff-line del', 'diff-line add'],
      ['diff-line del', 'diff-line add'],
      ['diff-line del', 'diff-line none'],
      ['diff-line ctx', 'diff-line ctx'],
    ]);
    expect(texts(rows[1].querySelectorAll('.lineno'))).toEqual(['2', '2']);
  });

  it('hides white-space-only pairs in both layouts and keeps the header', () => {
    const diff = { path: 'f.py', binary: false, hunks: [hunk('@@ -1,3 +1,3 @@', [['-', '  a = 1'], ['-', 'b = 1'], ['+', '    a = 1'], ['+', 'b = 2']])] };
    for (const mode of ['unified', 'split'] as const) {
      const { container, unmount } = render(<DiffView diff={diff} options={opts({ mode, ignoreWhitespace: true })} />);
      expect(container.querySelector('.hunk-range')?.textContent).toBe('@@ -1,3 +1,3 @@');
      const code = texts(container.querySelectorAll('.diff-line:not(.none) .code'));
      expect(code).toEqual(['b = 1', 'b = 2']);
      unmount();
    }
  });

  it('draws the missing-newline note like context, never pickable, and keeps the pairing around it', () => {
    const diff = {
      path: 'a.txt',
      binary: false,
      hunks: [hunk('@@ -1 +1 @@', [['-', 'old last'], ['<', '\n\\ No newline at end of file'], ['+', 'new last'], ['>', '\n\\ No newline at end of file']])],
    };
    const { container } = render(<DiffView diff={diff} options={opts()} picking={{ staged: false, onLines: () => {} }} />);
    const rows = [...container.querySelectorAll('.diff-line')];
    expect(rows.map((r) => r.className)).toEqual(['diff-line del', 'diff-line ctx', 'diff-line add', 'diff-line ctx']);
    expect(rows[1].querySelector('.code')!.textContent).toBe('\\ No newline at end of file');
    expect(rows.map((r) => !!r.querySelector('.marker.pickable'))).toEqual([true, false, true, false]);
    expect(texts(rows[0].querySelectorAll('mark'))).toEqual(['old']);
    expect(texts(rows[2].querySelectorAll('mark'))).toEqual(['new']);
  });

  it('stages a whole hunk with its header as received, and unstages from a staged diff', () => {
    for (const staged of [false, true]) {
      const onHunk = vi.fn();
      const { unmount } = render(<DiffView diff={sample} options={opts()} picking={{ staged, onHunk }} />);
      const buttons = screen.getAllByRole('button', { name: staged ? 'Unstage this hunk' : 'Stage this hunk' });
      expect(buttons).toHaveLength(2);
      fireEvent.click(buttons[1]);
      expect(onHunk).toHaveBeenCalledWith(H2, !staged);
      unmount();
    }
  });

  it('picks lines of one hunk at a time and sends them sorted', () => {
    const onLines = vi.fn();
    const { container } = render(<DiffView diff={sample} options={opts()} picking={{ staged: true, onHunk: () => {}, onLines }} />);
    const markers = () => [...container.querySelectorAll('.hunk')].map((h) => [...h.querySelectorAll('.diff-line')].map((r) => r.querySelector('.marker')!));
    // Context lines are never pickable.
    expect(markers()[0].map((m) => m.classList.contains('pickable'))).toEqual([false, true, true, true, true, true, false]);
    fireEvent.click(markers()[0][5]);
    fireEvent.click(markers()[0][2]);
    expect(markers()[0][5].getAttribute('aria-pressed')).toBe('true');
    expect(markers()[0][5].getAttribute('aria-label')).toBe('Leave this line');
    expect(markers()[0][5].textContent).toBe('✓');
    expect(container.querySelectorAll('.diff-line.picked')).toHaveLength(2);
    // The other hunk still offers its own button; this one offers the picks.
    expect(texts(container.querySelectorAll('.hunk')[0].querySelectorAll('.hunk-action'))).toEqual(['Unstage 2 lines', 'Clear']);
    expect(texts(container.querySelectorAll('.hunk')[1].querySelectorAll('.hunk-action'))).toEqual(['Unstage this hunk']);
    fireEvent.click(screen.getByRole('button', { name: 'Unstage 2 lines' }));
    expect(onLines).toHaveBeenCalledWith(H1, [2, 5], false);
    expect(container.querySelectorAll('.diff-line.picked')).toHaveLength(0);

    // A pick in another hunk replaces the picks; picking the last one again leaves none.
    fireEvent.click(markers()[0][1]);
    fireEvent.click(markers()[1][1]);
    expect(container.querySelectorAll('.diff-line.picked')).toHaveLength(1);
    expect(texts(container.querySelectorAll('.hunk')[1].querySelectorAll('.hunk-action'))).toEqual(['Unstage 1 line', 'Clear']);
    fireEvent.click(markers()[1][1]);
    expect(container.querySelectorAll('.diff-line.picked')).toHaveLength(0);
    fireEvent.click(markers()[1][2]);
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(container.querySelectorAll('.diff-line.picked')).toHaveLength(0);
    expect(onLines).toHaveBeenCalledTimes(1);
  });

  it('keeps picks across a re-read of the same diff, offers only removed lines left and added lines right when split', () => {
    const onLines = vi.fn();
    const { container, rerender } = render(<DiffView diff={sample} options={opts({ mode: 'split' })} picking={{ staged: false, onLines }} />);
    const row = container.querySelectorAll('.hunk')[0].querySelectorAll('.split-row')[1];
    expect([...row.children].map((c) => !!c.querySelector('.pickable'))).toEqual([true, true]);
    const ctx = container.querySelectorAll('.hunk')[0].querySelectorAll('.split-row')[0];
    expect(ctx.querySelector('.pickable')).toBeNull();
    fireEvent.click(row.children[1].querySelector('.pickable')!);
    rerender(<DiffView diff={structuredClone(sample)} options={opts({ mode: 'split' })} picking={{ staged: false, onLines }} />);
    fireEvent.click(screen.getByRole('button', { name: 'Stage 1 line' }));
    expect(onLines).toHaveBeenCalledWith(H1, [4], true);
  });

  it('disables the staging buttons while busy', () => {
    render(<DiffView diff={sample} options={opts()} busy picking={{ staged: false, onHunk: () => {}, onLines: () => {} }} />);
    expect(screen.getAllByRole('button', { name: 'Stage this hunk' }).every((b) => (b as HTMLButtonElement).disabled)).toBe(true);
  });

  it('keeps only the lines near the visible part as elements', () => {
    const rows: [string, string][] = Array.from({ length: 20000 }, (_, i) => [i % 2 ? '+' : '-', `value_${i} = compute(${i})`]);
    const big = { path: 'big.py', binary: false, hunks: [hunk('@@ -1,10000 +1,10000 @@', rows)] };
    const height = Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'clientHeight');
    Object.defineProperty(HTMLElement.prototype, 'clientHeight', { configurable: true, get: () => 400 });
    try {
      const { container } = render(<DiffView diff={big} options={opts()} picking={{ staged: false, onLines: () => {} }} />);
      expect(container.querySelectorAll('.diff-line').length).toBeLessThan(100);
      const pane = container.querySelector('.diff') as HTMLElement;
      pane.scrollTop = 30 + 15000 * 20;
      fireEvent.scroll(pane);
      const lines = [...container.querySelectorAll('.diff-line')];
      expect(lines.length).toBeLessThan(100);
      expect(lines.some((l) => l.textContent?.includes('value_15000 '))).toBe(true);
      // The hunk's header is held at the top while its lines pass under it.
      expect(container.querySelector('.hunk-header.stuck .hunk-range')?.textContent).toBe('@@ -1,10000 +1,10000 @@');
    } finally {
      if (height) Object.defineProperty(HTMLElement.prototype, 'clientHeight', height);
    }
  });
});

describe('DiffControls', () => {
  it('switches one option at a time; split forces the wrap button on and off limits', () => {
    const onChange = vi.fn();
    const { rerender } = render(<DiffControls options={opts({ wrap: false })} onChange={onChange} />);
    const wrap = () => screen.getByRole('button', { name: 'Wrap long lines' }) as HTMLButtonElement;
    expect(screen.getByRole('group', { name: 'Diff layout' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Unified diff' }).className).toBe('on');
    expect(wrap().getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(wrap());
    expect(onChange).toHaveBeenLastCalledWith(opts({ wrap: true }));
    fireEvent.click(screen.getByRole('button', { name: 'Split diff' }));
    expect(onChange).toHaveBeenLastCalledWith(opts({ mode: 'split' }));
    fireEvent.click(screen.getByRole('button', { name: 'Hide whitespace-only changes' }));
    expect(onChange).toHaveBeenLastCalledWith(opts({ ignoreWhitespace: true }));

    rerender(<DiffControls options={opts({ mode: 'split', wrap: false })} onChange={onChange} />);
    expect(wrap().getAttribute('aria-pressed')).toBe('true');
    expect(wrap().disabled).toBe(true);
    expect(screen.getByRole('button', { name: 'Split diff' }).getAttribute('aria-pressed')).toBe('true');
    rerender(<DiffControls options={opts({ mode: 'unified', wrap: false })} onChange={onChange} />);
    expect(wrap().getAttribute('aria-pressed')).toBe('false');
  });
});
