import { describe, expect, it, vi } from 'vitest';
import { deferred, fakeApi, repoInfo, row, settle, type Handler } from '../test/fakeApi';
import { AppController, keptConflicts, repositoryGone } from './app';
import { FIRST_ROWS } from '../lib/graphStream';
import { Session } from './session';
import { memoryStorage } from '../test/memoryStorage';

async function setup(overrides: Record<string, Handler> = {}, sessionState: Record<string, unknown> = {}) {
  const f = fakeApi({ read_session: () => sessionState, ...overrides });
  const session = new Session(f.api, memoryStorage());
  await session.load();
  const toasts: [string, string][] = [];
  const events = new Map<string, (p: unknown) => void>();
  const c = new AppController({
    api: f.api,
    session,
    push: (k, t) => toasts.push([k, t]),
    listen: async (name, h) => {
      events.set(name, h);
      return () => events.delete(name);
    },
    pickFolder: async () => null,
    compareDelay: 0,
    root: document.createElement('html'),
  });
  c.readPreferences();
  return { f, c, session, toasts, events, s: () => c.getState() };
}

describe('opening and loading a repository', () => {
  it('stores the record and the data, and selects the newest commit', async () => {
    const { c, s, f } = await setup();
    const rec = await c.openRepo('/work/a');
    expect(rec?.path).toBe('/work/a/');
    expect(s().busy).toBe(false);
    expect(s().graph?.rows).toHaveLength(2);
    expect(s().selectedCommit).toBe(row('a1').id);
    expect(s().stackModel?.trunk).toBe('main');
    await settle();
    expect(s().commitDetail?.id).toBe(row('a1').id);
    // every read after opening goes to the path the command answered
    expect(f.calls.filter((x) => x[0] !== 'open_repository').every((x) => !('path' in x[1]) || x[1].path === '/work/a/')).toBe(true);
    // the window's first rows on their own, then the whole history
    expect(f.calls.filter((x) => x[0] === 'commit_graph').map((x) => x[1])).toEqual([
      { path: '/work/a/', limit: FIRST_ROWS + 1 },
      { path: '/work/a/', limit: null },
    ]);
    expect(f.calls.find((x) => x[0] === 'stacks')?.[1]).toEqual({ path: '/work/a/', trunk: null });
  });

  it('sends the graph read before the other reads of a load, and those only once the graph answered', async () => {
    const graph = deferred();
    const { c, s, f } = await setup({ commit_graph: () => graph.promise });
    const opened = c.openRepo('/work/a');
    await settle();
    const names = () => f.calls.map((x) => x[0]);
    const sent = names().indexOf('commit_graph');
    expect(sent).toBeGreaterThanOrEqual(0);
    // nothing the first rows do not need stands before them
    expect(names().slice(sent + 1)).toEqual([]);
    expect(names().slice(0, sent)).not.toContain('working_tree');
    graph.resolve({ rows: [row('a1')], laneCount: 1, tookMs: 0 });
    await opened;
    expect(names().slice(sent + 1)).toEqual(expect.arrayContaining(['working_tree', 'remote_branches', 'tags', 'stacks']));
    expect(s().graph?.rows).toHaveLength(1);
  });

  it('reads twice the rows of a cut history when asked to read further, and nothing more of a whole one', async () => {
    let cut = true;
    const { c, s, f } = await setup({
      commit_graph: (a) => ({ rows: Array.from({ length: (a.limit as number | null) ?? 2 }, (_, i) => row(`r${i}`)), laneCount: 1, tookMs: 1, cut }),
    });
    await c.openRepo('/work/a');
    await c.readFurther();
    expect(f.calls.filter((x) => x[0] === 'commit_graph').map((x) => x[1].limit)).toEqual([FIRST_ROWS + 1, null, 4]);
    expect(s().graph?.rows).toHaveLength(4);
    // A later reload keeps the longer history.
    cut = false;
    await c.refresh();
    await c.readFurther();
    expect(f.calls.filter((x) => x[0] === 'commit_graph').map((x) => x[1].limit)).toEqual([FIRST_ROWS + 1, null, 4, 4]);
  });

  it('shows the first rows of a long history on their own while the whole is read, and only on opening', async () => {
    const whole = deferred();
    const all = Array.from({ length: 500 }, (_, i) => row(`r${i}`));
    const { c, s, f } = await setup({
      commit_graph: (a) =>
        a.limit === FIRST_ROWS + 1 ? { rows: all.slice(0, FIRST_ROWS + 1), laneCount: 1, tookMs: 1, cut: true } : whole.promise,
    });
    const opened = c.openRepo('/work/a');
    await vi.waitFor(() => expect(f.calls.filter((x) => x[0] === 'commit_graph')).toHaveLength(2), { timeout: 10_000 });
    // The last row of the top is left out: its lines downwards were cut there.
    expect(s().graph?.rows.map((r) => r.id)).toEqual(all.slice(0, FIRST_ROWS).map((r) => r.id));
    expect(s().graphPartial).toBe(true);
    whole.resolve({ rows: all, laneCount: 1, tookMs: 5, cut: false });
    await opened;
    expect(s().graph?.rows).toHaveLength(500);
    expect(s().graphPartial).toBe(false);
    // A reload with the history shown reads it once, whole.
    await c.refresh();
    expect(f.calls.filter((x) => x[0] === 'commit_graph').map((x) => x[1].limit)).toEqual([FIRST_ROWS + 1, null, null]);
  });

  it('takes the first rows away again when the whole read fails', async () => {
    const { c, s } = await setup({
      commit_graph: (a) => {
        if (a.limit === FIRST_ROWS + 1) return { rows: [row('a1'), row('b2')], laneCount: 1, tookMs: 1, cut: true };
        throw 'damaged pack file';
      },
    });
    await c.openRepo('/work/a');
    expect(s().graph).toBeNull();
    expect(s().graphPartial).toBe(false);
    expect(s().loadError).toBe('damaged pack file');
  });

  it('marks the repository gone when a read fails because its folder went away, and not for other failures', async () => {
    let failure: string | null = null;
    const { c, s, toasts } = await setup({
      watch_repository: () => {
        if (failure) throw failure;
        return null;
      },
      commit_graph: () => {
        if (failure) throw failure;
        return { rows: [row('a1')], laneCount: 1, tookMs: 1, cut: false };
      },
    });
    await c.openRepo('/work/a');
    for (const [text, gone] of [
      ['bad object 1234', false],
      ["failed to resolve path '/work/a/': No such file or directory", true],
      ["could not find repository at '/work/a/'", true],
    ] as const) {
      failure = text;
      c.set({ repoGone: false });
      await c.refresh();
      expect(s().repoGone).toBe(gone);
      expect(s().graph?.rows).toHaveLength(1);
    }
    await settle();
    // The window says it; libgit2's words are not shown.
    expect(toasts).toEqual([['danger', 'bad object 1234']]);
    // Back where it was: a full read that succeeds shows it again.
    failure = null;
    await c.refresh();
    expect(s().repoGone).toBe(false);
    expect(repositoryGone("failed to resolve path '/x': Permission denied")).toBe(false);
  });

  it('stores nothing of a load whose graph read fails, and shows its error', async () => {
    const { c, s, toasts } = await setup({ commit_graph: () => { throw 'bad object 1234'; } });
    expect(await c.openRepo('/work/a')).toBeNull();
    expect(toasts).toEqual([['danger', 'bad object 1234']]);
    expect(s().graph).toBeNull();
    expect(s().identityRecord).toBeNull();
    expect(s().loadError).toBe('bad object 1234');
  });

  it('loads a repository without a trunk, remotes or the newer commands', async () => {
    const { c, s } = await setup({
      stacks: () => { throw 'no trunk branch found'; },
      remotes: undefined as unknown as Handler,
      submodules: undefined as unknown as Handler,
      signing: undefined as unknown as Handler,
    });
    expect(await c.openRepo('/r')).not.toBeNull();
    expect(s().stackModel).toBeNull();
    expect(s().remoteList).toEqual([]);
    expect(s().signingMode).toBe('none');
    expect(s().graph).not.toBeNull();
  });

  it('answers a failed open with a danger toast and changes nothing', async () => {
    const { c, s, toasts } = await setup({ open_repository: () => { throw 'could not find repository at /nope'; } });
    expect(await c.openRepo('/nope')).toBeNull();
    expect(s().repo).toBeNull();
    expect(toasts).toEqual([['danger', 'could not find repository at /nope']]);
  });

  it('follows the checked-out branch on every full reload', async () => {
    let head = 'main';
    const { c, s } = await setup({ open_repository: (a) => repoInfo(String(a.path), head) });
    await c.openInTab('/r');
    head = 'feature';
    await c.refresh();
    expect(s().repo?.head).toBe('feature');
    expect(s().tabs[0].branch).toBe('feature');
  });

  it.each([
    [{ operation: 'none', oursLabel: '', theirsLabel: '', files: [], mergeMessage: null }, false],
    [{ operation: 'merge', oursLabel: '', theirsLabel: '', files: [], mergeMessage: null }, true],
    [{ operation: 'none', oursLabel: '', theirsLabel: '', files: [{ path: 'a', kind: 'both changed it', hasBase: true, hasOurs: true, hasTheirs: true, exactName: true }], mergeMessage: null }, true],
  ])('keeps the conflicts record %j: %s', (record, kept) => {
    expect(keptConflicts(record) !== null).toBe(kept);
  });

  it('reads only the working tree, conflicts and the undo record for a worktree reload', async () => {
    const { c, f } = await setup();
    await c.openRepo('/r');
    f.calls.length = 0;
    await c.reload('/r/', 'worktree');
    expect(f.calls.map((x) => x[0]).sort()).toEqual(['conflicts', 'undoable', 'working_tree']);
  });

  it('refreshes the undo record on a worktree reload, keeping it when the read fails', async () => {
    const move = { branch: 'main', what: 'commit: x', from: 'b'.repeat(40), to: 'a'.repeat(40), dirty: false };
    let answer: () => unknown = () => move;
    const { c, s } = await setup({ undoable: () => answer() });
    await c.openRepo('/r');
    expect(s().undoRecord?.dirty).toBe(false);
    answer = () => ({ ...move, dirty: true });
    await c.reload('/r/', 'worktree');
    expect(s().undoRecord?.dirty).toBe(true);
    answer = () => {
      throw 'locked';
    };
    await c.reload('/r/', 'worktree');
    expect(s().undoRecord?.dirty).toBe(true);
    answer = () => null;
    await c.reload('/r/', 'worktree');
    expect(s().undoRecord).toBeNull();
  });
});

describe('the action runner', () => {
  it('holds busy over the work and the reload, then shows the success text', async () => {
    const { c, s, f, toasts } = await setup();
    await c.openRepo('/r');
    const work = deferred();
    const done = c.runAction(() => work.promise, 'Stashed, working tree clean');
    expect(s().busy).toBe(true);
    const graphReads = f.count('commit_graph');
    work.resolve(null);
    expect(await done).toBe(true);
    expect(f.count('commit_graph')).toBe(graphReads + 1);
    expect(toasts).toEqual([['success', 'Stashed, working tree clean']]);
    expect(s().busy).toBe(false);
  });

  it('shows a failure unchanged and skips the reload', async () => {
    const { c, s, f, toasts } = await setup();
    await c.openRepo('/r');
    const graphReads = f.count('commit_graph');
    expect(await c.runAction(async () => { throw 'that is the branch you are on — switch somewhere else first'; }, 'Deleted x')).toBe(false);
    expect(toasts).toEqual([['danger', 'that is the branch you are on — switch somewhere else first']]);
    expect(f.count('commit_graph')).toBe(graphReads);
    expect(s().busy).toBe(false);
  });

  it('does nothing without a repository', async () => {
    const { c } = await setup();
    const work = vi.fn();
    expect(await c.runAction(work)).toBe(false);
    expect(work).not.toHaveBeenCalled();
  });

  it('reports a failed reload after good work as a failure, without the success text', async () => {
    let fail = false;
    const { c, toasts } = await setup({ commit_graph: () => { if (fail) throw 'graph broke'; return { rows: [], laneCount: 1, tookMs: 0 }; } });
    await c.openRepo('/r');
    fail = true;
    expect(await c.runAction(async () => {}, 'Done')).toBe(false);
    expect(toasts).toEqual([['danger', 'graph broke']]);
  });
});

describe('repository events', () => {
  it('holds events during an action and answers them with one reload of the wider scope', async () => {
    const { c, f, events } = await setup();
    await c.openRepo('/r');
    await settle();
    const work = deferred();
    const done = c.runAction(() => work.promise);
    const emit = events.get('repo-changed')!;
    emit({ path: '/r/', refs: false, worktree: true });
    emit({ path: '/r/', refs: true, worktree: false });
    emit({ path: '/r/', refs: false, worktree: true });
    expect(c.getState().pendingReload).toBe('all');
    const before = f.count('commit_graph');
    work.resolve(null);
    await done;
    await settle(50);
    // the action's own reload, then exactly one for the held events
    expect(f.count('commit_graph')).toBe(before + 2);
    expect(c.getState().pendingReload).toBeNull();
  });

  it('ignores events of another path and reads only the worktree when refs did not change', async () => {
    const { c, f, events } = await setup();
    await c.openRepo('/r');
    await settle();
    f.calls.length = 0;
    events.get('repo-changed')!({ path: '/other/', refs: true, worktree: true });
    await settle();
    expect(f.calls).toEqual([]);
    events.get('repo-changed')!({ path: '/r/', refs: false, worktree: true });
    await settle();
    expect(f.calls.map((x) => x[0]).sort()).toEqual(['conflicts', 'undoable', 'working_tree']);
  });

  it('watches every new repository record and renews the watch on every full reload', async () => {
    const { c, f } = await setup();
    await c.openRepo('/r');
    await c.openRepo('/r');
    const watches = () => f.calls.filter((x) => x[0] === 'watch_repository').map((x) => x[1]);
    expect(watches()).toEqual([{ path: '/r/' }, { path: '/r/' }]);
    await c.refresh();
    expect(watches()).toHaveLength(3);
    await c.reload('/r/', 'worktree');
    expect(watches()).toHaveLength(3);
  });

  it('shows a failed watch once, and again only after a watch worked in between', async () => {
    const limit = "too many folders to watch — raise the system's limit fs.inotify.max_user_watches (os error 28)";
    let failure: string | null = limit;
    const { c, toasts } = await setup({
      watch_repository: () => {
        if (failure) throw failure;
        return null;
      },
    });
    await c.openRepo('/r');
    await c.refresh();
    await settle();
    expect(toasts).toEqual([['danger', limit]]);
    failure = null;
    await c.refresh();
    failure = limit;
    await c.refresh();
    await settle();
    expect(toasts).toEqual([['danger', limit], ['danger', limit]]);
  });
});

describe('loads that follow the selection', () => {
  it('drops the detail of a superseded selection', async () => {
    const answers = new Map<string, ReturnType<typeof deferred>>();
    const { c, s } = await setup({
      commit_detail: (a) => {
        if (a.id === 'HEAD') return null;
        const d = deferred();
        answers.set(String(a.id), d);
        return d.promise;
      },
    });
    await c.openRepo('/r');
    c.selectCommit('aaaa');
    c.selectCommit('bbbb');
    answers.get('bbbb')!.resolve({ id: 'bbbb' });
    await settle();
    answers.get(row('a1').id)?.resolve({ id: 'first' });
    answers.get('aaaa')!.resolve({ id: 'aaaa' });
    await settle();
    expect(s().commitDetail).toEqual({ id: 'bbbb' });
  });

  it('reads a root commit file against the empty tree and closes the file on a new selection', async () => {
    const { c, s, f } = await setup({ compare_file: (a) => ({ path: a.file, hunks: [], binary: false }) });
    await c.openRepo('/r');
    await settle();
    c.set({ openFile: 'README.md' });
    await settle();
    const call = f.calls.find((x) => x[0] === 'compare_file')!;
    expect(call[1]).toEqual({ path: '/r/', from: '4b825dc642cb6eb9a060e54bf8d69288fbee4904', to: row('a1').id, file: 'README.md' });
    expect(s().commitFileDiff?.path).toBe('README.md');
    c.selectCommit(row('b2').id);
    expect(s().openFile).toBeNull();
  });

  it('selects a changed file in the changes mode and drops a selection that went away', async () => {
    let entries = [
      { path: 'a.txt', staged: null, unstaged: 'modified', conflicted: false },
      { path: 'b.txt', staged: 'added', unstaged: null, conflicted: false },
    ];
    const { c, s } = await setup({ working_tree: () => entries, file_diff: (a) => ({ path: a.file, hunks: [], binary: false }) });
    await c.openRepo('/r');
    c.setMode('changes');
    expect(s().changeSelection).toEqual({ file: 'b.txt', staged: true });
    entries = [{ path: 'a.txt', staged: null, unstaged: 'modified', conflicted: false }];
    await c.reload('/r/', 'worktree');
    expect(s().changeSelection).toEqual({ file: 'a.txt', staged: false });
    await settle();
    expect(s().fileDiff?.path).toBe('a.txt');
  });

  it('reads the compare list only after a pause, and nothing for a blank side', async () => {
    vi.useFakeTimers();
    try {
      const f = fakeApi({ compare: () => [{ path: 'x', status: 'modified', additions: 1, deletions: 0 }] });
      const session = new Session(f.api, memoryStorage());
      await session.load();
      const c = new AppController({ api: f.api, session, push: () => {}, root: document.createElement('html') });
      const opened = c.openRepo('/r');
      // (the first rows get their frames before the whole read)
      await vi.advanceTimersByTimeAsync(1000);
      await opened;
      c.startCompare('main', ' ');
      await vi.advanceTimersByTimeAsync(300);
      expect(f.count('compare')).toBe(0);
      c.set({ compareTo: 'fe' });
      await vi.advanceTimersByTimeAsync(100);
      c.set({ compareTo: 'feature' });
      await vi.advanceTimersByTimeAsync(249);
      expect(f.count('compare')).toBe(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(f.calls.filter((x) => x[0] === 'compare').map((x) => x[1])).toEqual([{ path: '/r/', from: 'main', to: 'feature' }]);
      await vi.advanceTimersByTimeAsync(0);
      expect(c.getState().compareFiles).toHaveLength(1);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('tabs and start-up', () => {
  it('opens the command line paths as tabs and stores them as the tab list', async () => {
    const { c, s, session } = await setup({ startup_paths: () => ['/one', '/two'] });
    await c.startup();
    expect(s().tabs.map((t) => t.path)).toEqual(['/one/', '/two/']);
    expect(s().activeTab).toBe(0);
    expect(s().repo?.path).toBe('/one/');
    expect(session.get('velmor.openRepos', null)).toEqual(['/one/', '/two/']);
    expect(s().recents.map((r) => r.path).sort()).toEqual(['/one/', '/two/']);
  });

  it('reads a single command-line repository once', async () => {
    const { c, f } = await setup({ startup_paths: () => ['/one'] });
    await c.startup();
    // the first rows once, the whole history once
    expect(f.calls.filter((x) => x[0] === 'commit_graph').map((x) => x[1].limit)).toEqual([FIRST_ROWS + 1, null]);
  });

  it('reopens the saved tabs and reads only the first', async () => {
    const { c, s, f } = await setup({}, { 'velmor.openRepos': ['/a/', 7, '/b/'] });
    await c.startup();
    expect(s().tabs.map((t) => [t.path, t.branch])).toEqual([['/a/', 'main'], ['/b/', null]]);
    expect(f.calls.filter((x) => x[0] === 'open_repository').map((x) => x[1].path)).toEqual(['/a/', '/a/']);
    expect(s().recents).toEqual([]);
  });

  it.each([
    ['changes', 'changes', null],
    ['history', 'history', null],
    ['pulls', 'pulls', null],
    ['pulls:42', 'pulls', 42],
    ['pulls:abc', 'pulls', null],
    ['elsewhere', 'history', null],
  ])('the start view %s sets the mode %s and request %j', async (view, mode, pending) => {
    const { c, s } = await setup({ startup_view: () => view, pull_requests: () => [] });
    await c.startup();
    expect(s().mode).toBe(mode);
    expect(s().pendingPull).toBe(pending);
  });

  it('closing the last tab shows the welcome screen, stops the watch and stores no tabs', async () => {
    const { c, s, f, session } = await setup({ startup_paths: () => ['/one'] });
    await c.startup();
    await c.closeTab(0);
    expect(s().repo).toBeNull();
    expect(s().graph).toBeNull();
    expect(f.count('unwatch_repository')).toBe(1);
    expect(session.get('velmor.openRepos', null)).toEqual([]);
  });

  it('keeps the previous tab active when the chosen one cannot be opened', async () => {
    const { c, s, toasts } = await setup({
      startup_paths: () => ['/one', '/two'],
      open_repository: (a) => {
        if (a.path === '/two/' && gone) throw 'could not find repository at /two/';
        return repoInfo(String(a.path));
      },
    });
    let gone = false;
    await c.startup();
    gone = true;
    await c.switchTab(1);
    expect(s().activeTab).toBe(0);
    expect(s().repo?.path).toBe('/one/');
    expect(toasts[toasts.length - 1]).toEqual(['danger', 'could not find repository at /two/']);
  });

  it('shows the error of a tab that cannot be opened after a close, with no other data', async () => {
    let gone = false;
    const { c, s } = await setup({
      startup_paths: () => ['/one', '/two'],
      open_repository: (a) => {
        if (a.path === '/two/' && gone) throw 'could not find repository at /two/';
        return repoInfo(String(a.path));
      },
    });
    await c.startup();
    gone = true;
    await c.closeTab(0);
    expect(s().tabs.map((t) => t.path)).toEqual(['/two/']);
    expect(s().repo).toBeNull();
    expect(s().graph).toBeNull();
    expect(s().tabError).toEqual({ path: '/two/', text: 'could not find repository at /two/' });
  });

  it('opening a path inside an open repository activates its tab', async () => {
    const { c, s } = await setup({ open_repository: (a) => repoInfo(String(a.path).startsWith('/a') ? '/a' : String(a.path)) });
    await c.openInTab('/a');
    await c.openInTab('/b');
    await c.openInTab('/a/src/deep');
    expect(s().tabs.map((t) => t.path)).toEqual(['/a/', '/b/']);
    expect(s().activeTab).toBe(0);
  });

  it('applies and stores the theme on start, and cycles it', async () => {
    const root = document.createElement('html');
    const f = fakeApi({ read_session: () => ({ 'velmor.theme': 'dark' }) });
    const session = new Session(f.api, memoryStorage());
    await session.load();
    const c = new AppController({ api: f.api, session, push: () => {}, root });
    c.readPreferences();
    await c.startup();
    expect(root.getAttribute('data-theme')).toBe('dark');
    c.cycleTheme();
    expect(root.hasAttribute('data-theme')).toBe(false);
    expect(session.get('velmor.theme', null)).toBe('system');
    c.cycleTheme();
    expect(root.getAttribute('data-theme')).toBe('light');
  });
});

describe('the tab strip names the repository shown', () => {
  it('gives a tab to a repository whose history could not be read', async () => {
    const { c, s, toasts } = await setup({
      commit_graph: (a) => {
        if (a.path === '/broken/') throw 'object not found';
        return { rows: [], laneCount: 1, tookMs: 0 };
      },
    });
    await c.openInTab('/good');
    await c.openInTab('/broken');
    expect(s().repo?.path).toBe('/broken/');
    expect(s().tabs[s().activeTab].path).toBe('/broken/');
    expect(s().graph).toBeNull();
    expect(s().loadError).toBe('object not found');
    expect(toasts).toEqual([['danger', 'object not found']]);
  });
});
