import { describe, expect, it, vi } from 'vitest';
import { fakeApi, settle, type Handler } from '../test/fakeApi';
import { AppController } from './app';
import { Session } from './session';
import {
  appliedToast,
  buildActions,
  buildContextHandlers,
  cloneFolderName,
  deleteFinishedBranches,
  goToRevision,
  stashAndRestack,
  stashAndSwitch,
  undoMove,
  worktreeFolderName,
  type Actions,
  type ContextHandlers,
  type Desktop,
} from './actions';
import type { BranchDto } from '../generated/commands';
import { memoryStorage } from '../test/memoryStorage';

describe('cloneFolderName', () => {
  it.each([
    ['https://example.com/team/parser.git', 'parser'],
    ['https://example.com/team/parser', 'parser'],
    ['https://example.com/team/parser/', 'parser'],
    ['https://example.com/team/parser.git/', 'parser'],
    ['https://example.com/team/parser.git//', 'parser'],
    ['https://example.com/team/parser//', 'parser'],
    ['git@example.com:team/parser.git', 'parser'],
    ['git@example.com:parser.git', 'parser'],
    ['  /srv/git/parser.git  ', 'parser'],
    ['/srv/git/parser/.git', 'parser'],
    ['file:///srv/git/parser.git.git', 'parser.git'],
    ['https://example.com/team/my.repo', 'my.repo'],
    ['', 'repo'],
    ['/', 'repo'],
    ['.git', 'repo'],
    ['.', 'repo'],
    ['..', 'repo'],
    ['https://example.com/team/..', 'repo'],
    ['https://example.com/team/../', 'repo'],
    ['/srv/git/.', 'repo'],
    ['/srv/git/..git', 'repo'],
    ['host:..', 'repo'],
    ['/srv/git/...', '...'],
  ])('%j clones into %j', (url, name) => expect(cloneFolderName(url)).toBe(name));
});

describe('worktreeFolderName', () => {
  it.each([
    ['feat/x y', 'feat-x-y'],
    ['fix/the-thing', 'fix-the-thing'],
    ['release_1.2', 'release_1.2'],
    ['a//b  c', 'a-b-c'],
    ['ünïcode/ok', '-n-code-ok'],
  ])('%j goes into %j', (branch, folder) => expect(worktreeFolderName(branch)).toBe(folder));
});

describe('appliedToast', () => {
  it.each<[Parameters<typeof appliedToast>[0], unknown]>([
    [{ state: 'all', commits: 1 }, ['success', 'Applied 1 patch']],
    [{ state: 'all', commits: 3 }, ['success', 'Applied 3 patches']],
    // one mailbox of three patches stopped at the second: patches counted, not files
    [{ state: 'conflicted', applied: 1, total: 3, detail: '' }, ['info', '1 of 3 patches applied, then it conflicted — resolve it below']],
    [{ state: 'conflicted', applied: 0, total: 1, detail: '' }, ['info', '0 of 1 patch applied, then it conflicted — resolve it below']],
    [{ state: 'conflicted', applied: 2, total: 0, detail: '' }, ['info', '2 applied, then it conflicted — resolve it below']],
  ])('%j', (answer, toast) => expect(appliedToast(answer)).toEqual(toast));
});

// ---------------------------------------------------------------- against the fake API

const P = '/r/';
const ID = 'c0ffee1234567890c0ffee1234567890c0ffee12';
// What every load reads: left out of the commands an action is seen to send.
const READS = new Set([
  'working_tree', 'commit_graph', 'stashes', 'remotes', 'remote_branches', 'tags', 'tracking_all', 'submodules', 'identity',
  'commit_detail', 'undoable', 'signing', 'worktrees', 'head_description', 'conflicts', 'stacks', 'open_repository', 'tracking',
  'watch_repository', 'file_diff', 'compare', 'compare_file',
]);

const branch = (name: string, state: string, extra: Partial<BranchDto> = {}): BranchDto => ({
  name, tip: `${name}-tip`, parent: 'main', commitsAhead: 1, rebaseFrom: null, state, isTrunk: false, landedIn: null, ...extra,
} as BranchDto);

async function opened(overrides: Record<string, Handler> = {}, desktop: Partial<Desktop> = {}) {
  const f = fakeApi({
    stacks: () => ({ trunk: 'main', branches: [branch('main', 'trunk', { isTrunk: true, parent: null }), branch('done', 'landed'), branch('wip', 'in-flight')] }),
    ...overrides,
  });
  const session = new Session(f.api, memoryStorage());
  await session.load();
  const toasts: [string, string][] = [];
  const c = new AppController({ api: f.api, session, push: (k, t) => toasts.push([k, t]), pickFolder: async () => null, root: document.createElement('html') });
  await c.openInTab('/r');
  await settle();
  const d: Desktop = {
    pickFolder: async () => '/picked',
    pickPatches: async () => ['/p/series.mbox'],
    openUrl: async () => {},
    copyText: async () => {},
    ...desktop,
  };
  const actions = buildActions(c, d);
  const handlers = buildContextHandlers(c, actions, d);
  f.calls.length = 0;
  toasts.length = 0;
  const sent = () => f.calls.filter(([name]) => !READS.has(name));
  return { f, c, actions, handlers, toasts, sent, s: () => c.getState() };
}

type Case = [
  string,
  (a: Actions, h: ContextHandlers) => unknown,
  Record<string, Handler>,
  [string, Record<string, unknown>][],
  [string, string][],
  unknown?,
];

describe('the action table', () => {
  const cases: Case[] = [
    ['checkout', (a) => a.checkout('wip'), { checkout: () => ({ blocked: [] }) }, [['checkout', { path: P, branch: 'wip' }]], [['success', 'On wip']]],
    ['a blocked checkout', (a) => a.checkout('wip'), { checkout: () => ({ blocked: ['a.txt'] }) }, [['checkout', { path: P, branch: 'wip' }]], [],
      { kind: 'blocked', branch: 'wip', files: ['a.txt'] }],
    ['fetch', (a) => a.fetch(), { fetch: () => null }, [['fetch', { path: P, remote: null }]], [['success', 'Fetched']]],
    ['fetch a remote', (a) => a.fetch('origin'), { fetch: () => null }, [['fetch', { path: P, remote: 'origin' }]], [['success', 'Fetched origin']]],
    ['push', (a) => a.push(), { push: () => null }, [['push', { path: P, branch: 'main', force: null, remote: null }]], [['success', 'Pushed']]],
    ['forcePush', (a) => a.forcePush(), { push: () => null }, [['push', { path: P, branch: 'main', force: 'lease', remote: null }]], [['success', 'Force-pushed']]],
    ['merge conflicted', (a) => a.merge('wip'), { merge: () => 'conflicted' }, [['merge', { path: P, branch: 'wip' }]], [['info', 'wip conflicts — resolve them below']]],
    ['merge up to date', (a) => a.merge('wip'), { merge: () => 'already-up-to-date' }, [['merge', { path: P, branch: 'wip' }]], [['info', 'wip is already in']]],
    ['merge fast-forward', (a) => a.merge('wip'), { merge: () => 'fast-forward' }, [['merge', { path: P, branch: 'wip' }]], [['success', 'Fast-forwarded to wip']]],
    ['merge', (a) => a.merge('wip'), { merge: () => 'merged' }, [['merge', { path: P, branch: 'wip' }]], [['success', 'Merged wip']]],
    ['mergeIntoTrunk', (a) => a.mergeIntoTrunk('wip'), { checkout: () => ({ blocked: [] }), merge: () => 'merged' },
      [['checkout', { path: P, branch: 'main' }], ['merge', { path: P, branch: 'wip' }]], [['success', 'Merged wip into main']]],
    ['mergeIntoTrunk conflicted', (a) => a.mergeIntoTrunk('wip'), { checkout: () => ({ blocked: [] }), merge: () => 'conflicted' },
      [['checkout', { path: P, branch: 'main' }], ['merge', { path: P, branch: 'wip' }]], [['info', 'On main. wip conflicts — resolve them below']]],
    ['mergeIntoTrunk blocked', (a) => a.mergeIntoTrunk('wip'), { checkout: () => ({ blocked: ['x'] }) },
      [['checkout', { path: P, branch: 'main' }]], [], { kind: 'blocked', branch: 'main', files: ['x'] }],
    ['cherryPickAt stopped', (a) => a.cherryPickAt(ID), { cherry_pick: () => false }, [['cherry_pick', { path: P, rev: ID }]],
      [['info', 'Cherry-pick conflicts — resolve them below'], ['success', 'Cherry-picked']]],
    ['revertAt', (a) => a.revertAt(ID), { revert: () => true }, [['revert', { path: P, rev: ID }]], [['success', 'Reverted']]],
    ['revertAt stopped', (a) => a.revertAt(ID), { revert: () => false }, [['revert', { path: P, rev: ID }]],
      [['info', 'Revert conflicts — resolve them below'], ['success', 'Reverted']]],
    ['deleteTag', (a) => a.deleteTag('v1'), { delete_tag: () => null }, [['delete_tag', { path: P, name: 'v1' }]], [['success', 'Deleted v1']]],
    ['pruneWorktrees with nothing to prune', (a) => a.pruneWorktrees(), { prune_worktrees: () => 0 }, [['prune_worktrees', { path: P }]],
      [['info', 'Nothing to prune'], ['success', 'Pruned']]],
    ['amend', (a) => a.amend(), { amend_head: () => ID }, [['amend_head', { path: P, message: null }]], [['success', 'Amended the last commit']]],
    ['removeWorktree', (a) => a.removeWorktree('side'), { remove_worktree: () => null }, [['remove_worktree', { path: P, name: 'side', force: false }]],
      [['success', 'Removed side']]],
    ['restack', (a) => a.restack('wip', 'main', 'abc'), { restack: () => ({ tip: ID, dirty: false }) },
      [['restack', { path: P, branch: 'wip', parent: 'main', from: 'abc' }]], [['success', 'Restacked wip onto main']]],
    ['restack in the way', (a) => a.restack('wip', 'main', null), { restack: () => ({ tip: null, dirty: true }) },
      [['restack', { path: P, branch: 'wip', parent: 'main', from: null }]], [], { kind: 'restack-dirty', branch: 'wip', parent: 'main', from: null }],
    ['stash', (a) => a.stash(), { stash_push: () => 'x' }, [['stash_push', { path: P, message: null }]], [['success', 'Stashed, working tree clean']]],
    ['popStash', (a) => a.popStash(1), { stash_pop: () => null }, [['stash_pop', { path: P, index: 1 }]], [['success', 'Stash restored']]],
    ['dropStash', (a) => a.dropStash(0), { stash_drop: () => null }, [['stash_drop', { path: P, index: 0 }]], [['success', 'Stash discarded']]],
    ['applyPatches stopped', (a) => a.applyPatches(), { apply_patches: () => ({ state: 'conflicted', applied: 1, total: 3, detail: 'x' }) },
      [['apply_patches', { path: P, files: ['/p/series.mbox'] }]], [['info', '1 of 3 patches applied, then it conflicted — resolve it below']]],
    ['applyPatches', (a) => a.applyPatches(), { apply_patches: () => ({ state: 'all', commits: 3 }) },
      [['apply_patches', { path: P, files: ['/p/series.mbox'] }]], [['success', 'Applied 3 patches']]],
    ['a failing command', (a) => a.stash(), { stash_push: () => { throw 'nothing to stash'; } }, [['stash_push', { path: P, message: null }]],
      [['danger', 'nothing to stash']]],
    ['rewrite with nothing of its own', (a) => a.rewrite(), { rewrite_plan: () => [] }, [['rewrite_plan', { path: P }]],
      [['info', 'This branch has no commits of its own to rewrite.']]],
    ['rewrite', (a) => a.rewrite(), { rewrite_plan: () => [{ verb: 'pick', commit: ID, short: 'c0ffee1', summary: 's', author: 'a' }] },
      [['rewrite_plan', { path: P }]], [], { kind: 'rewrite', steps: [{ verb: 'pick', commit: ID, short: 'c0ffee1', summary: 's', author: 'a' }] }],
    ['absorb', (a) => a.absorb(), { absorb_plan: () => ({ targets: [], unplaced: [] }) }, [['absorb_plan', { path: P }]], [],
      { kind: 'absorb', plan: { targets: [], unplaced: [] } }],
    ['openChangeRequest without a page', (a) => a.openChangeRequest('wip'), { change_request_url: () => null },
      [['change_request_url', { path: P, branch: 'wip' }]], [['info', 'This remote has no change-request page Velmor knows about.']]],
    ['openChangeRequest whose read fails', (a) => a.openChangeRequest(), { change_request_url: () => { throw 'x'; } },
      [['change_request_url', { path: P, branch: 'main' }]], [['info', 'This remote has no change-request page Velmor knows about.']]],
    ['deleteBranch of a landed branch', (a) => a.deleteBranch('done'), {}, [], [], { kind: 'delete-branch', branch: 'done', safe: true }],
    ['deleteBranch of work in flight', (a) => a.deleteBranch('wip'), {}, [], [], { kind: 'delete-branch', branch: 'wip', safe: false }],
    ['createBranch', (a) => a.createBranch(), {}, [], [], { kind: 'new-branch' }],
    ['branchFrom', (a) => a.branchFrom(ID), {}, [], [], { kind: 'new-branch', at: ID }],
    ['tagAt', (a) => a.tagAt(ID), {}, [], [], { kind: 'tag', rev: ID }],
    ['resetToAt', (a) => a.resetToAt(ID), {}, [], [], { kind: 'reset', rev: ID }],
    ['showShortcuts', (a) => a.showShortcuts(), {}, [], [], { kind: 'shortcuts' }],
    ['openSettings', (a) => a.openSettings(), {}, [], [], { kind: 'settings' }],
    ['addRemote', (a) => a.addRemote(), {}, [], [], { kind: 'add-remote' }],
    ['checkoutCommit', (_a, h) => h.checkoutCommit(ID), { checkout_commit: () => null }, [['checkout_commit', { path: P, rev: ID }]],
      [['success', 'Checked out c0ffee1']]],
    ['track', (_a, h) => h.track('origin', 'feat'), { track_remote_branch: () => 'feat', checkout: () => ({ blocked: [] }) },
      [['track_remote_branch', { path: P, remote: 'origin', name: 'feat', local: null }], ['checkout', { path: P, branch: 'feat' }]],
      [['success', 'On feat, tracking origin/feat']]],
    ['track blocked', (_a, h) => h.track('origin', 'feat'), { track_remote_branch: () => 'feat', checkout: () => ({ blocked: ['f'] }) },
      [['track_remote_branch', { path: P, remote: 'origin', name: 'feat', local: null }], ['checkout', { path: P, branch: 'feat' }]], [],
      { kind: 'blocked', branch: 'feat', files: ['f'] }],
    ['applyStash', (_a, h) => h.applyStash(2), { stash_apply: () => null }, [['stash_apply', { path: P, index: 2 }]], [['success', 'Stash applied, and kept']]],
    ['updateSubmodule', (_a, h) => h.updateSubmodule('lib'), { update_submodule: () => null }, [['update_submodule', { path: P, name: 'lib' }]],
      [['success', 'lib updated']]],
    ['pushBranch forced', (_a, h) => h.pushBranch('wip', 'lease'), { push: () => null }, [['push', { path: P, branch: 'wip', force: 'lease', remote: null }]],
      [['success', 'Force-pushed']]],
    ['stageFile', (_a, h) => h.stageFile('a.txt'), { stage: () => null }, [['stage', { path: P, file: 'a.txt' }]], []],
    ['exportPatchAt', (_a, h) => h.exportPatchAt(ID), { export_patches: () => [{ path: '/picked/0001-fix-it.patch', subject: 'fix it' }] },
      [['export_patches', { path: P, commits: [ID], into: '/picked' }]], [['success', 'Wrote 0001-fix-it.patch']]],
    ['ignore an already ignored pattern', (_a, h) => h.ignore('a.log', '*.log'), { can_ignore: () => 'already' },
      [['can_ignore', { path: P, file: 'a.log' }]], [['info', '*.log is already ignored']]],
    ['ignore a tracked file', (_a, h) => h.ignore('a.log', '*.log'), { can_ignore: () => 'tracked' },
      [['can_ignore', { path: P, file: 'a.log' }]], [], { kind: 'untrack', file: 'a.log', pattern: '*.log' }],
    ['ignore when the check fails', (_a, h) => h.ignore('a.log', '*.log'), { can_ignore: () => { throw 'x'; }, ignore: () => null },
      [['can_ignore', { path: P, file: 'a.log' }], ['ignore', { path: P, pattern: '*.log', destination: 'shared' }]], [['success', 'Ignoring *.log']]],
  ];

  it.each(cases)('%s', async (_name, act, overrides, commands, toasts, dialog = null) => {
    const t = await opened(overrides);
    await act(t.actions, t.handlers);
    await settle();
    expect(t.sent()).toEqual(commands);
    expect(t.toasts).toEqual(toasts);
    expect(t.s().dialog).toEqual(dialog);
    expect(t.s().busy).toBe(false);
  });

  it('marks the tab with the branch a checkout switched to', async () => {
    let head = 'main';
    const t = await opened({ checkout: () => { head = 'wip'; return { blocked: [] }; }, open_repository: (a) => ({ path: String(a.path).replace(/\/?$/, '/'), name: 'r', head, detached: false }) });
    await t.actions.checkout('wip');
    expect(t.s().tabs[0]).toMatchObject({ branch: 'wip', detached: false });
    expect(t.s().selectedBranch).toBe('wip');
  });

  it('asks for a selected commit before the commit actions', async () => {
    const t = await opened();
    t.c.set({ selectedCommit: null });
    for (const act of [t.actions.cherryPick, t.actions.revert, t.actions.resetTo, t.actions.createTag]) act();
    await settle();
    expect(t.toasts).toEqual(Array(4).fill(['info', 'Pick a commit first']));
    expect(t.sent()).toEqual([]);
    t.c.set({ selectedCommit: ID });
    t.actions.createTag();
    expect(t.s().dialog).toEqual({ kind: 'tag', rev: ID });
  });

  it('opens a change request in the browser, or shows its address when that fails', async () => {
    const opened1: string[] = [];
    const t = await opened({ change_request_url: () => 'https://example.com/new' }, { openUrl: async (u) => void opened1.push(u) });
    await t.actions.openChangeRequest();
    expect(opened1).toEqual(['https://example.com/new']);
    expect(t.toasts).toEqual([]);
    const u = await opened({ change_request_url: () => 'https://example.com/new' }, { openUrl: async () => { throw 'no handler'; } });
    await u.actions.openChangeRequest();
    expect(u.toasts).toEqual([['info', 'https://example.com/new']]);
  });

  it('copies, or shows the text when the clipboard refuses', async () => {
    const t = await opened({}, { copyText: async () => {} });
    await t.handlers.copy(ID, 'Copied the id');
    const u = await opened({}, { copyText: async () => { throw 'denied'; } });
    await u.handlers.copy(ID, 'Copied the id');
    expect([t.toasts, u.toasts]).toEqual([[['success', 'Copied the id']], [['info', ID]]]);
    expect(t.sent()).toEqual([]);
  });

  it('does nothing when a picker is cancelled', async () => {
    const t = await opened({}, { pickPatches: async () => [], pickFolder: async () => null });
    await t.actions.applyPatches();
    await t.handlers.exportPatchAt(ID);
    expect(t.sent()).toEqual([]);
    expect(t.toasts).toEqual([]);
  });

  it('starts a comparison from the trunk to the head, and one from a commit', async () => {
    const t = await opened();
    t.actions.compare();
    expect([t.s().mode, t.s().compareFrom, t.s().compareTo]).toEqual(['compare', 'main', 'main']);
    t.handlers.compareWith(ID);
    expect([t.s().compareFrom, t.s().compareTo]).toEqual([ID, 'main']);
    const u = await opened({ stacks: () => { throw 'no trunk'; } });
    u.actions.compare();
    expect([u.s().compareFrom, u.s().compareTo]).toEqual(['HEAD~1', 'main']);
  });
});

describe('the flows the dialogs run', () => {
  it.each<[boolean, [string, string][]]>([
    [false, [['success', 'On wip, with your changes']]],
    [true, [['info', 'On wip. Your changes conflicted with it, so they are in the stash — pop them when you are ready.']]],
  ])('stashes and switches (in the stash afterwards: %s)', async (inStash, toasts) => {
    const t = await opened({ checkout_stashing: () => ({ inStash }) });
    t.c.openDialog({ kind: 'blocked', branch: 'wip', files: ['a'] });
    await stashAndSwitch(t.c, 'wip');
    expect(t.sent()).toEqual([['checkout_stashing', { path: P, branch: 'wip' }]]);
    expect(t.toasts).toEqual(toasts);
    expect(t.s().dialog).toBeNull();
  });

  it.each<[boolean, [string, string][]]>([
    [false, [['success', 'Restacked wip onto main, with your changes']]],
    [true, [['info', 'Restacked wip onto main. Your changes conflicted with the replayed commits, so they are in the stash — pop them when you are ready.']]],
  ])('stashes and restacks (in the stash afterwards: %s)', async (inStash, toasts) => {
    const t = await opened({ restack_stashing: () => ({ tip: ID, inStash }) });
    await stashAndRestack(t.c, 'wip', 'main', 'abc');
    expect(t.sent()).toEqual([['restack_stashing', { path: P, branch: 'wip', parent: 'main', from: 'abc' }]]);
    expect(t.toasts).toEqual(toasts);
  });

  it.each<[string, { name: string; why: string }[], [string, string]]>([
    ['none fails', [], ['success', 'Deleted 3 branches']],
    ['one fails', [{ name: 'b', why: 'checked out' }], ['danger', 'Deleted 2 of 3. b: checked out']],
    ['two fail', [{ name: 'b', why: 'checked out' }, { name: 'c', why: 'gone' }], ['danger', 'Deleted 1 of 3. b: checked out (and 1 more)']],
  ])('deletes finished branches when %s', async (_n, failed, toast) => {
    const t = await opened({ delete_finished: () => failed });
    const chosen = [branch('a', 'landed', { landedIn: 'L1' }), branch('b', 'squashed', { landedIn: 'L2' }), branch('c', 'landed')];
    await deleteFinishedBranches(t.c, chosen);
    expect(t.sent()).toEqual([['delete_finished', { path: P, branches: [
      { name: 'a', landedIn: 'L1', squashed: false }, { name: 'b', landedIn: 'L2', squashed: true }, { name: 'c', landedIn: null, squashed: false },
    ] }]]);
    expect(t.toasts).toEqual([toast]);
  });

  it('deletes a single finished branch in the singular', async () => {
    const t = await opened({ delete_finished: () => [] });
    await deleteFinishedBranches(t.c, [branch('a', 'landed')]);
    expect(t.toasts).toEqual([['success', 'Deleted 1 branch']]);
  });

  it.each<[string, string | null, [string, string][], boolean]>([
    ['in the history', 'a1-', [], true],
    ['outside the loaded history', 'f'.repeat(40), [['info', 'v0.1 is outside the loaded history — showing it on its own']], true],
    ['nothing', null, [['danger', 'v0.1 does not name a commit']], false],
  ])('goes to a revision naming %s', async (_n, answer, toasts, moved) => {
    const t = await opened({ resolve_revision: () => (answer === 'a1-' ? t.s().graph!.rows[0].id : answer) });
    t.c.set({ mode: 'changes', selectedCommit: null });
    await goToRevision(t.c, '  v0.1 ');
    expect(t.sent()).toEqual([['resolve_revision', { path: P, rev: 'v0.1' }]]);
    expect(t.toasts).toEqual(toasts);
    expect(t.s().mode).toBe(moved ? 'history' : 'changes');
  });
});

describe('undo', () => {
  const move = { branch: 'main', what: 'commit: two', from: 'b'.repeat(40), to: 'a'.repeat(40), dirty: false };

  it.each<[string, unknown, boolean, boolean, [string, string][]]>([
    ['the move is still the last one', move, false, true, [['success', 'main is back at aaaaaaa']]],
    ['keeping the changes of a tree changed meanwhile', { ...move, dirty: true }, true, true, [['success', 'main is back at aaaaaaa']]],
    ['the branch moved meanwhile', { ...move, from: 'c'.repeat(40) }, false, false,
      [['danger', 'nothing was undone: the branch moved since the dialog opened — look at it again']]],
    ['another branch is checked out', { ...move, branch: 'wip' }, true, false,
      [['danger', 'nothing was undone: the branch moved since the dialog opened — look at it again']]],
    ['nothing is undoable any more', null, true, false,
      [['danger', 'nothing was undone: the branch moved since the dialog opened — look at it again']]],
    ['discarding with changes made meanwhile', { ...move, dirty: true }, false, false,
      [['danger', 'nothing was undone: there are uncommitted changes now — undo again, keeping the changes']]],
  ])('reads the move again first: %s', async (_n, now, keep, undone, toasts) => {
    const t = await opened({ undoable: () => now, undo: () => null });
    t.c.openDialog({ kind: 'undo', undoable: move });
    const reloads = t.s().reloads;
    await undoMove(t.c, move, keep);
    await settle();
    expect(t.sent()).toEqual(undone ? [['undo', { path: P, to: move.to, keepChanges: keep }]] : []);
    expect(t.f.calls.filter((x) => x[0] === 'undoable').length).toBeGreaterThanOrEqual(2); // read again, then the reload
    expect(t.toasts).toEqual(toasts);
    expect(t.s().dialog).toBeNull();
    expect(t.s().reloads).toBeGreaterThan(reloads);
  });

  it('opens the repository afresh even when the undo fails', async () => {
    const t = await opened({ undoable: () => move, undo: () => { throw 'locked'; } });
    await undoMove(t.c, move, true);
    expect(t.toasts).toEqual([['danger', 'locked']]);
    expect(t.f.calls.filter((x) => x[0] === 'open_repository').length).toBeGreaterThanOrEqual(1);
  });
});

describe('menu ids and keys reach a built action', () => {
  it('every menu id the page answers does something', async () => {
    const { runMenu } = await import('./input');
    const ids = ['open', 'close-tab', 'refresh', 'keyboard', 'settings', 'new-branch', 'restack', 'stash', 'view-history', 'view-changes', 'commands', 'cycle-theme'];
    for (const id of ids) {
      const t = await opened({ stash_push: () => 'x' });
      const chosen = vi.spyOn(t.c, 'chooseRepository').mockResolvedValue();
      t.c.set({ mode: id === 'view-history' ? 'changes' : 'history', theme: 'light' });
      const before = { ...t.s() };
      const calls = t.f.calls.length;
      runMenu(t.c, t.actions, id);
      await settle();
      const after = t.s();
      const changed = (Object.keys(after) as (keyof typeof after)[]).some((k) => after[k] !== before[k]);
      expect(changed || t.f.calls.length > calls || chosen.mock.calls.length > 0 || t.toasts.length > 0, id).toBe(true);
    }
  });
});
