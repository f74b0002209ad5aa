import { describe, expect, it } from 'vitest';
import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { bootstrap } from './bootstrap';
import { installShell } from './test/fakeShell';
import { deferred, repoInfo, row } from './test/fakeApi';

async function start() {
  const el = document.createElement('div');
  el.id = 'root';
  document.body.appendChild(el);
  let controller: Awaited<ReturnType<typeof bootstrap>> = null;
  await act(async () => {
    controller = await bootstrap(el);
  });
  return { el, controller: controller! };
}

// Each test mounts the whole page; on a loaded machine that takes seconds.
describe('the page', { timeout: 30000 }, () => {
  it('opens the repository named on the command line in a tab with its newest commit shown', async () => {
    const shell = installShell({
      startup_paths: () => ['/work/fixture'],
      commit_graph: () => ({
        rows: [row('e1', 0, { summary: 'Add the parser', refs: [{ kind: 'head', name: 'main' }] }), row('f2', 0, { summary: 'Start' })],
        laneCount: 1,
        tookMs: 2,
      }),
      commit_detail: (a) => ({
        id: a.id, short: String(a.id).slice(0, 7), summary: a.id === 'HEAD' ? 'Add the parser' : `Detail ${String(a.id).slice(0, 2)}`, body: '',
        author: 'Ada', email: 'ada@example.com', time: 1_700_000_000, parents: [], files: [], additions: 0, deletions: 0, notes: [],
      }),
    });
    const { el } = await start();
    await waitFor(() => expect(screen.getByRole('tab', { name: 'fixture' })).toBeTruthy());
    expect(screen.getByRole('tab', { name: 'fixture' }).getAttribute('aria-selected')).toBe('true');
    await waitFor(() => expect(el.querySelector('.detail-title')?.textContent).toBe('Detail e1'));
    expect(el.querySelector('.row[aria-selected="true"] .summary')?.textContent).toBe('Add the parser');
    expect(el.querySelector('.statusbar')?.textContent).toContain('2 commits · 2ms');
    // the session now holds the tab list, and the repository is watched
    const writes = shell.calls.filter((c) => c[0] === 'write_session');
    expect((writes[writes.length - 1][1].state as Record<string, unknown>)['velmor.openRepos']).toEqual(['/work/fixture/']);
    expect(shell.calls.some((c) => c[0] === 'watch_repository' && c[1].path === '/work/fixture/')).toBe(true);
    // j moves the selection and the detail follows
    await act(async () => {
      fireEvent.keyDown(window, { key: 'j' });
    });
    await waitFor(() => expect(el.querySelector('.detail-title')?.textContent).toBe('Detail f2'));
    el.remove();
  });

  it('shows the welcome screen with recent repositories, and switches the theme from the toolbar', async () => {
    installShell({
      read_session: () => ({ 'velmor.recentRepos': [{ path: '/src/alpha', name: 'alpha', at: 5, pinned: false }], 'velmor.theme': 'dark' }),
      open_repository: (a) => repoInfo(String(a.path)),
    });
    const { el } = await start();
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    expect(screen.getByRole('heading', { name: 'Velmor' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Forget alpha' })).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByTitle('/src/alpha'));
    });
    await waitFor(() => expect(screen.getByRole('tab', { name: 'alpha' })).toBeTruthy());
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'system theme' }));
    });
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'light theme' }));
    });
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    // closing the last tab brings the welcome screen back
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Close alpha' }));
    });
    expect(screen.getByRole('heading', { name: 'Velmor' })).toBeTruthy();
    el.remove();
    document.documentElement.removeAttribute('data-theme');
  });

  it('says the stacks and the history are being read until their reads answer', async () => {
    const graph = deferred();
    const stacks = deferred();
    installShell({ startup_paths: () => ['/r'], commit_graph: () => graph.promise, stacks: () => stacks.promise });
    const { el } = await start();
    await waitFor(() => expect(screen.getByText('Reading the stacks…')).toBeTruthy());
    const status = () => el.querySelector('.statusbar')?.textContent ?? '';
    expect(status()).toContain('reading history…');
    expect(status()).not.toContain('stacked');
    await act(async () => graph.resolve({ rows: [row('a1'), row('b2')], laneCount: 1, tookMs: 4 }));
    await waitFor(() => expect(status()).toContain('2 commits · 4ms'));
    expect(screen.getByText('Reading the stacks…')).toBeTruthy();
    expect(screen.queryByText('No trunk branch found')).toBeNull();
    await act(async () => stacks.resolve({ trunk: 'main', branches: [] }));
    await waitFor(() => expect(status()).toContain('0 stacked'));
    expect(screen.queryByText('Reading the stacks…')).toBeNull();
    el.remove();
  });

  it('shows the placeholder of a repository without a trunk branch beside its graph', async () => {
    installShell({ startup_paths: () => ['/r'], stacks: () => { throw 'no trunk branch found'; } });
    const { el } = await start();
    await waitFor(() => expect(screen.getByText('No trunk branch found')).toBeTruthy());
    expect(el.querySelectorAll('.row').length).toBe(2);
    el.remove();
  });

  it('cuts long paths at their start with their characters kept in order', async () => {
    const paths = ['.gitignore', '__init__.py', '(paren).txt', 'src/(old)/a.txt.'];
    installShell({
      startup_paths: () => ['/r'],
      working_tree: () => paths.map((path) => ({ path, staged: null, unstaged: 'modified', conflicted: false })),
      commit_detail: (a) => ({
        id: String(a.id), short: String(a.id).slice(0, 7), summary: 'x', body: '', author: 'Ada', email: 'ada@example.com', time: 1_700_000_000,
        parents: [], additions: 1, deletions: 0, notes: [],
        files: [{ path: '.config/(x)/__init__.py', status: 'modified', additions: 1, deletions: 0 }],
      }),
    });
    const { el } = await start();
    // A right-to-left box alone would show ".gitignore" as "gitignore.": the
    // text must sit in a left-to-right isolate inside the box that cuts it.
    const isolated = (box: Element | null) => {
      const inner = box?.querySelector(':scope > bdi[dir="ltr"]');
      return box?.classList.contains('start-cut') && inner?.childElementCount === 0 ? inner.textContent : null;
    };
    await waitFor(() => expect(el.querySelector('.file .file-dir')).toBeTruthy());
    expect(isolated(el.querySelector('.file .file-dir'))).toBe('.config/(x)/');
    await act(async () => {
      fireEvent.keyDown(window, { key: '2', ctrlKey: true });
    });
    await waitFor(() => expect(el.querySelectorAll('.changes-panel .file-row').length).toBe(paths.length));
    expect([...el.querySelectorAll('.changes-panel .file-row')].map((r) => isolated(r.querySelector('.path')))).toEqual(paths);
    el.remove();
  });

  it('opens and closes the keyboard help with "?", which types into a focused text field instead', async () => {
    installShell({ startup_paths: () => ['/r'] });
    const { el } = await start();
    await waitFor(() => expect(el.querySelector('.statusbar')?.textContent).toContain('2 commits'));
    await act(async () => {
      fireEvent.keyDown(window, { key: '?', shiftKey: true });
    });
    expect(screen.getByRole('dialog', { name: 'Keyboard' })).toBeTruthy();
    await act(async () => {
      fireEvent.keyDown(window, { key: '?', shiftKey: true });
    });
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Branch' }));
    });
    const input = screen.getByRole('dialog', { name: 'New branch' }).querySelector('input')!;
    await act(async () => {
      fireEvent.keyDown(input, { key: '?', shiftKey: true });
    });
    expect(screen.getByRole('dialog', { name: 'New branch' })).toBeTruthy();
    expect(screen.queryByRole('dialog', { name: 'Keyboard' })).toBeNull();
    el.remove();
  });
});
