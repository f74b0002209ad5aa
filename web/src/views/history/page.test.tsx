// The history views inside the whole page: the search over the graph, the
// file pane over the search, and a comparison opened from the commit detail.
import { describe, expect, it } from 'vitest';
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { bootstrap } from '../../bootstrap';
import { installShell } from '../../test/fakeShell';
import { row } from '../../test/fakeApi';

async function start(overrides: Parameters<typeof installShell>[0] = {}) {
  const shell = installShell({
    startup_paths: () => ['/r'],
    commit_graph: () => ({
      rows: [row('a1', 0, { summary: 'Add the parser', author: 'Ada Lovelace' }), row('b2', 0, { summary: 'Start the lexer', author: 'Bo' })],
      laneCount: 1,
      tookMs: 1,
    }),
    commit_detail: (a) => ({
      id: String(a.id), short: String(a.id).slice(0, 7), summary: `Detail ${String(a.id).slice(0, 2)}`, body: '', author: 'Ada',
      email: 'ada@example.com', time: 1_700_000_000, parents: ['p'.repeat(40)], additions: 1, deletions: 0, notes: [],
      files: [{ path: 'src/parse.ts', status: 'modified', additions: 1, deletions: 0 }],
    }),
    compare_file: (a) => ({ path: String(a.file), hunks: [], binary: false }),
    compare: () => [{ path: 'src/parse.ts', status: 'modified', additions: 1, deletions: 0 }],
    note_namespaces: () => ['refs/notes/commits'],
    ...overrides,
  });
  const el = document.createElement('div');
  el.id = 'root';
  document.body.appendChild(el);
  await act(async () => {
    await bootstrap(el);
  });
  await waitFor(() => expect(el.querySelector('.detail-title')?.textContent).toBe('Detail a1'));
  return { el, shell };
}

const key = async (init: KeyboardEventInit, target: Window | Element = window) => {
  await act(async () => {
    fireEvent.keyDown(target, init);
  });
};

describe('history views in the page', { timeout: 20_000 }, () => {
  it('narrows the history to the matches, keeps the search open under a file pane, and closes it with Escape', async () => {
    const { el } = await start();
    await key({ key: 'f', ctrlKey: true });
    const field = await waitFor(() => screen.getByLabelText('Search commits') as HTMLInputElement);
    // Blanks: the graph under the box, and no count.
    fireEvent.change(field, { target: { value: '   ' } });
    expect(el.querySelectorAll('.graph-wrap .row').length).toBe(2);
    expect(el.querySelector('.search-count')).toBeNull();
    fireEvent.change(field, { target: { value: 'lexer bo' } });
    expect(el.querySelector('.search-count')?.textContent).toBe('1 of 2');
    expect(el.querySelector('.graph-wrap')).toBeNull();
    const hit = el.querySelector('.search-row') as HTMLElement;
    await act(async () => fireEvent.click(hit));
    await waitFor(() => expect(el.querySelector('.detail-title')?.textContent).toBe('Detail b2'));
    expect(el.querySelector('.search-row.selected')).toBeTruthy();

    // A file of the commit opens over the results; Escape outside the field closes only it.
    await act(async () => fireEvent.click(el.querySelector('.commit-files .file') as HTMLElement));
    await waitFor(() => expect(el.querySelector('.file-pane .file-path')?.textContent).toBe('src/parse.ts'));
    await key({ key: 'Escape' }, document.body);
    expect(el.querySelector('.file-pane')).toBeNull();
    expect(el.querySelector('.search-row')).toBeTruthy();
    // Escape in the field closes the search and the graph comes back.
    await key({ key: 'Escape' }, screen.getByLabelText('Search commits'));
    expect(el.querySelector('.history-search')).toBeNull();
    expect(el.querySelectorAll('.graph-wrap .row').length).toBe(2);
    el.remove();
  });

  it('compares a commit with its parent from the detail, and goes back to the history with Done', async () => {
    const { el, shell } = await start();
    await act(async () => fireEvent.click(screen.getByText('Compare with…')));
    const id = row('a1').id;
    expect((screen.getByLabelText('Compare from') as HTMLInputElement).value).toBe(`${id}^`);
    expect((screen.getByLabelText('Compare to') as HTMLInputElement).value).toBe(id);
    await waitFor(() => expect(el.querySelector('.compare-stat')?.textContent).toBe('1 file +1 −0'));
    expect(shell.calls.filter((x) => x[0] === 'compare').map((x) => x[1])).toEqual([{ path: '/r/', from: `${id}^`, to: id }]);
    await act(async () => fireEvent.click(el.querySelector('.compare-files .file') as HTMLElement));
    await waitFor(() => expect(el.querySelector('.compare-diff .empty-title')?.textContent).not.toBe('Reading src/parse.ts…'));
    await act(async () => fireEvent.click(screen.getByText('Done')));
    expect(el.querySelector('.compare')).toBeNull();
    expect(el.querySelectorAll('.graph-wrap .row').length).toBe(2);
    el.remove();
  });
});
