// The table of named actions the palette, toolbar, menu and keys call, the
// table the context menus call, and the flows the dialogs and views share.
// Each action runs its commands through the App's runner (busy flag, the
// commands, a full reload, a toast) unless it says otherwise.
import { errorText, openDialog, openUrl } from '../shell';
import type { AppliedDto, BranchDto } from '../generated/commands';
import { staleBranches, type AppController, type FilePane, type Mode } from './app';
import { undoneText, undoNoLongerFits } from '../views/dialogs/undo';
import type { UndoableDto } from '../api';

/** What the actions need of the desktop beyond the commands; tests replace them. */
export interface Desktop {
  pickFolder: (title: string) => Promise<string | null>;
  pickPatches: () => Promise<string[]>;
  openUrl: (url: string) => Promise<void>;
  copyText: (text: string) => Promise<void>;
}

export const desktop: Desktop = {
  pickFolder: (title) => pickFolder(title),
  pickPatches: async () => {
    const r = await openDialog({
      multiple: true,
      title: 'Apply patches',
      filters: [{ name: 'Patches', extensions: ['patch', 'diff', 'mbox', 'eml'] }],
    });
    return r === null ? [] : Array.isArray(r) ? r : [r];
  },
  openUrl: (url) => openUrl(url),
  copyText: async (text) => {
    if (!navigator.clipboard) throw new Error('no clipboard');
    await navigator.clipboard.writeText(text);
  },
};

/** "1 patch", "3 patches": the count and the noun, singular for 1. */
export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

type Toast = ['success' | 'info' | 'danger', string] | null;

export interface Actions {
  setMode: (mode: Mode) => void;
  refresh: () => void;
  open: () => void;
  cycleTheme: () => void;
  openSettings: () => void;
  showShortcuts: () => void;
  openPalette: () => void;
  clone: () => void;
  checkout: (branch: string) => Promise<void>;
  fetch: (remote?: string) => Promise<void>;
  push: () => Promise<void>;
  forcePush: () => Promise<void>;
  addRemote: () => void;
  applyPatches: () => Promise<void>;
  setRemoteUrl: (remote: string) => void;
  gotoCommit: () => void;
  findCommit: () => void;
  compare: () => void;
  merge: (branch: string) => Promise<void>;
  mergeIntoTrunk: (branch: string) => Promise<void>;
  cherryPickAt: (id: string) => Promise<void>;
  revertAt: (id: string) => Promise<void>;
  resetToAt: (id: string) => void;
  tagAt: (id: string) => void;
  branchFrom: (id: string) => void;
  cherryPick: () => void;
  revert: () => void;
  resetTo: () => void;
  createTag: () => void;
  deleteTag: (name: string) => Promise<void>;
  pruneWorktrees: () => Promise<void>;
  renameRemote: (remote: string) => void;
  removeRemote: (remote: string) => void;
  showPulls: () => void;
  rewrite: () => Promise<void>;
  amend: () => Promise<void>;
  addWorktree: () => void;
  openWorktree: (path: string) => Promise<void>;
  removeWorktree: (name: string) => Promise<void>;
  openChangeRequest: (branch?: string) => Promise<void>;
  restack: (branch: string, parent: string, from: string | null) => Promise<void>;
  deleteFinished: () => void;
  deleteBranch: (branch: string) => void;
  renameBranch: (branch: string) => void;
  createBranch: () => void;
  stash: () => Promise<void>;
  absorb: () => Promise<void>;
  popStash: (index: number) => Promise<void>;
  dropStash: (index: number) => Promise<void>;
  pullCurrent: () => Promise<void>;
}

export interface ContextHandlers {
  openChangeRequest: (branch?: string) => Promise<void>;
  mergeIntoTrunk: (branch: string) => Promise<void>;
  cherryPickAt: (id: string) => Promise<void>;
  revertAt: (id: string) => Promise<void>;
  checkout: (branch: string) => Promise<void>;
  merge: (branch: string) => Promise<void>;
  restack: (branch: string, parent: string, from: string | null) => Promise<void>;
  deleteBranch: (branch: string) => void;
  deleteTag: (name: string) => Promise<void>;
  removeWorktree: (name: string) => Promise<void>;
  selectCommit: (id: string) => void;
  checkoutCommit: (id: string) => Promise<void>;
  branchFrom: (id: string) => void;
  tagAt: (id: string) => void;
  resetToAt: (id: string) => void;
  compareWith: (id: string) => void;
  exportPatchAt: (id: string) => Promise<void>;
  copy: (text: string, toast: string) => Promise<void>;
  renameBranch: (branch: string) => void;
  pushBranch: (branch: string, force?: string | null) => Promise<void>;
  pullBranch: () => Promise<void>;
  track: (remote: string, name: string) => Promise<void>;
  applyStash: (index: number) => Promise<void>;
  popStash: (index: number) => Promise<void>;
  dropStash: (index: number) => Promise<void>;
  openWorktree: (path: string) => Promise<void>;
  updateSubmodule: (name: string) => Promise<void>;
  openPath: (path: string) => Promise<void>;
  showFilePane: (pane: FilePane) => void;
  stageFile: (file: string) => Promise<void>;
  unstageFile: (file: string) => Promise<void>;
  discardFile: (file: string) => void;
  ignore: (file: string, pattern: string) => Promise<void>;
  ignoreOther: (file: string) => void;
}

/** The open repository's path (the runner runs work only while one is open). */
function repoPath(c: AppController): string {
  const repo = c.getState().repo;
  if (!repo) throw new Error('no repository is open');
  return repo.path;
}

/** Runs work through the runner; the toast it answers shows after the reload. */
async function runThen(c: AppController, work: () => Promise<Toast>): Promise<boolean> {
  let toast: Toast = null;
  const ok = await c.runAction(async () => {
    toast = await work();
  });
  if (ok && toast) c.push(toast[0], toast[1]);
  return ok;
}

/** Busy flag around work that is not followed by a reload; failures become a danger toast. */
async function holding(c: AppController, work: () => Promise<void>): Promise<void> {
  if (!c.getState().repo) return;
  c.set({ busy: true });
  try {
    await work();
  } catch (e) {
    c.push('danger', errorText(e));
  } finally {
    c.set({ busy: false });
  }
}

/** Re-reads the repository record after HEAD moved without a branch switch. */
async function storeRecord(c: AppController): Promise<void> {
  const repo = await c.api.open_repository({ path: repoPath(c) });
  c.set({ repo });
}

const head = (c: AppController): string | null => c.getState().repo?.head ?? null;

// ---------------------------------------------------------------- switching

/**
 * Switches branch by `run`; blocked files open the "blocked" dialog and stop
 * without a toast, else `afterSwitch` and the toast `done`.
 */
async function switchBy(c: AppController, run: () => Promise<{ branch: string; blocked: string[] }>, done: (branch: string) => Toast) {
  return runThen(c, async () => {
    const { branch, blocked } = await run();
    if (blocked.length > 0) {
      c.openDialog({ kind: 'blocked', branch, files: blocked });
      return null;
    }
    await c.afterSwitch(branch);
    return done(branch);
  });
}

export async function checkout(c: AppController, branch: string): Promise<void> {
  await switchBy(
    c,
    async () => ({ branch, blocked: (await c.api.checkout({ path: repoPath(c), branch })).blocked }),
    (b) => ['success', `On ${b}`],
  );
}

export async function stashAndSwitch(c: AppController, branch: string): Promise<void> {
  c.openDialog(null);
  await runThen(c, async () => {
    const r = await c.api.checkout_stashing({ path: repoPath(c), branch });
    await c.afterSwitch(branch);
    return r.inStash
      ? ['info', `On ${branch}. Your changes conflicted with it, so they are in the stash — pop them when you are ready.`]
      : ['success', `On ${branch}, with your changes`];
  });
}

export async function track(c: AppController, remote: string, name: string): Promise<void> {
  await switchBy(
    c,
    async () => {
      const path = repoPath(c);
      const local = await c.api.track_remote_branch({ path, remote, name, local: null });
      return { branch: local, blocked: (await c.api.checkout({ path, branch: local })).blocked };
    },
    (b) => ['success', `On ${b}, tracking ${remote}/${name}`],
  );
}

/** The merge outcome's toast; `into` names the branch merged into when it was switched to first. */
function mergeToast(outcome: string, branch: string, into: string | null): Toast {
  if (into === null) {
    if (outcome === 'conflicted') return ['info', `${branch} conflicts — resolve them below`];
    if (outcome === 'already-up-to-date') return ['info', `${branch} is already in`];
    if (outcome === 'fast-forward') return ['success', `Fast-forwarded to ${branch}`];
    return ['success', `Merged ${branch}`];
  }
  if (outcome === 'conflicted') return ['info', `On ${into}. ${branch} conflicts — resolve them below`];
  if (outcome === 'already-up-to-date') return ['info', `${into} already has ${branch}`];
  if (outcome === 'fast-forward') return ['success', `Fast-forwarded ${into} to ${branch}`];
  return ['success', `Merged ${branch} into ${into}`];
}

export async function merge(c: AppController, branch: string): Promise<void> {
  await runThen(c, async () => mergeToast(await c.api.merge({ path: repoPath(c), branch }), branch, null));
}

/** Switches to `into`, then merges `branch` there (the trunk, or the branch a drop landed on). */
export async function mergeInto(c: AppController, branch: string, into: string): Promise<void> {
  await runThen(c, async () => {
    const path = repoPath(c);
    const r = await c.api.checkout({ path, branch: into });
    if (r.blocked.length > 0) {
      c.openDialog({ kind: 'blocked', branch: into, files: r.blocked });
      return null;
    }
    await c.afterSwitch(into);
    return mergeToast(await c.api.merge({ path, branch }), branch, into);
  });
}

// ---------------------------------------------------------------- restacking

/** Restacks; uncommitted work in the way opens "restack-dirty" instead of a toast. */
export async function restack(c: AppController, branch: string, parent: string, from: string | null, done?: string): Promise<void> {
  await runThen(c, async () => {
    const r = await c.api.restack({ path: repoPath(c), branch, parent, from });
    if (r.dirty) {
      c.openDialog({ kind: 'restack-dirty', branch, parent, from });
      return null;
    }
    return ['success', done ?? `Restacked ${branch} onto ${parent}`];
  });
}

export async function stashAndRestack(c: AppController, branch: string, parent: string, from: string | null): Promise<void> {
  c.openDialog(null);
  await runThen(c, async () => {
    const r = await c.api.restack_stashing({ path: repoPath(c), branch, parent, from });
    return r.inStash
      ? ['info', `Restacked ${branch} onto ${parent}. Your changes conflicted with the replayed commits, so they are in the stash — pop them when you are ready.`]
      : ['success', `Restacked ${branch} onto ${parent}, with your changes`];
  });
}

/** Restacks the first stale branch; answers false when none is stale. */
export function restackFirstStale(c: AppController, actions: Pick<Actions, 'restack'>): boolean {
  const first = staleBranches(c.getState().stackModel)[0];
  if (!first || !first.parent) return false;
  void actions.restack(first.name, first.parent, first.rebaseFrom);
  return true;
}

// ---------------------------------------------------------------- branches

export async function deleteFinishedBranches(c: AppController, chosen: BranchDto[]): Promise<void> {
  c.openDialog(null);
  await runThen(c, async () => {
    const failed = await c.api.delete_finished({
      path: repoPath(c),
      branches: chosen.map((b) => ({ name: b.name, landedIn: b.landedIn, squashed: b.state === 'squashed' })),
    });
    const deleted = chosen.length - failed.length;
    if (failed.length === 0) return ['success', `Deleted ${plural(deleted, 'branch', 'branches')}`];
    const [first, ...more] = failed;
    return ['danger', `Deleted ${deleted} of ${chosen.length}. ${first.name}: ${first.why}${more.length > 0 ? ` (and ${more.length} more)` : ''}`];
  });
}

export async function createBranchNamed(c: AppController, name: string, at: string | null): Promise<void> {
  await c.runAction(async () => {
    const path = repoPath(c);
    await c.api.create_branch({ path, name, at, switch: true });
    const repo = await c.api.open_repository({ path });
    c.set({ repo, selectedBranch: name });
  }, `On ${name}`);
}

export async function deleteBranchNamed(c: AppController, name: string, safe: boolean): Promise<void> {
  await c.runAction(() => c.api.delete_branch({ path: repoPath(c), name, force: !safe }), `Deleted ${name}`);
}

export async function renameBranchTo(c: AppController, from: string, to: string): Promise<void> {
  await c.runAction(() => c.api.rename_branch({ path: repoPath(c), from, to }), `Renamed to ${to}`);
}

// ---------------------------------------------------------------- remotes

export async function pullCurrent(c: AppController): Promise<void> {
  await holding(c, async () => {
    const path = repoPath(c);
    const message = await c.api.pull({ path, remote: null });
    await c.reload(path, 'all');
    c.set({ repo: await c.api.open_repository({ path }) });
    c.push('success', message);
  });
}

export async function pushBranch(c: AppController, branch: string | null, force: string | null): Promise<void> {
  if (!branch) return;
  await c.runAction(() => c.api.push({ path: repoPath(c), branch, force, remote: null }), force ? 'Force-pushed' : 'Pushed');
}

export async function addRemoteNamed(c: AppController, name: string, url: string): Promise<void> {
  await c.runAction(() => c.api.add_remote({ path: repoPath(c), name, url }), `Added ${name}`);
}

export async function renameRemoteTo(c: AppController, from: string, to: string): Promise<void> {
  await holding(c, async () => {
    const path = repoPath(c);
    const left = await c.api.rename_remote({ path, from, to });
    await c.reload(path, 'all');
    if (left.length > 0) c.push('danger', `Renamed, but ${left.length} refspec(s) still name ${from}: ${left.join(', ')}`);
    else c.push('success', `Renamed to ${to}`);
  });
}

/** The initial name of a new remote: "upstream" beside an "origin", else "origin". */
export function suggestedRemoteName(remotes: { name: string }[]): string {
  return remotes.some((r) => r.name === 'origin') ? 'upstream' : 'origin';
}

// ---------------------------------------------------------------- history

export async function goToRevision(c: AppController, text: string): Promise<void> {
  const rev = text.trim();
  const repo = c.getState().repo;
  if (!rev || !repo) return;
  try {
    const id = await c.api.resolve_revision({ path: repo.path, rev });
    if (id === null) {
      c.push('danger', `${rev} does not name a commit`);
      return;
    }
    c.set({ mode: 'history', selectedCommit: id });
    if (!c.getState().graph?.rows.some((r) => r.id === id)) {
      c.push('info', `${rev} is outside the loaded history — showing it on its own`);
    }
  } catch (e) {
    c.push('danger', errorText(e));
  }
}

export function visitCommit(c: AppController, id: string): Promise<boolean> {
  return c.runAction(async () => {
    await c.api.checkout_commit({ path: repoPath(c), rev: id });
    await storeRecord(c);
  }, `Visiting ${id.slice(0, 8)} — HEAD is detached`);
}

/** The "{applied} of {n}" toast of a stopped series counts patches, as the answer does. */
export function appliedToast(r: AppliedDto): Toast {
  if (r.state === 'conflicted') {
    const of = r.total > 0 ? ` of ${plural(r.total, 'patch', 'patches')}` : '';
    return ['info', `${r.applied}${of} applied, then it conflicted — resolve it below`];
  }
  return ['success', `Applied ${plural(r.commits, 'patch', 'patches')}`];
}

// ---------------------------------------------------------------- ignoring

export { ignoreFile, ignoreWith } from '../views/ignore/ignoreFlow';
import { ignoreFile } from '../views/ignore/ignoreFlow';

export async function untrackAndIgnore(c: AppController, file: string, pattern: string): Promise<void> {
  await c.runAction(async () => {
    const path = repoPath(c);
    await c.api.untrack({ path, file });
    await c.api.ignore({ path, pattern, destination: 'shared' });
  }, `No longer tracking ${file}`);
}

// ---------------------------------------------------------------- worktrees

/** A worktree's folder: the branch name with every run of other characters made one "-". */
export function worktreeFolderName(branch: string): string {
  return branch.replace(/[^A-Za-z0-9._-]+/g, '-');
}

export async function addWorktreeFor(c: AppController, branch: string, d: Desktop = desktop): Promise<void> {
  let folder: string | null;
  try {
    folder = await d.pickFolder('Put the worktree where?');
  } catch (e) {
    c.push('danger', errorText(e));
    return;
  }
  if (!folder) return;
  let opened: string | null = null;
  const ok = await c.runAction(async () => {
    opened = await c.api.add_worktree({
      path: repoPath(c),
      at: `${folder.replace(/\/+$/, '')}/${worktreeFolderName(branch)}`,
      branch,
    });
  }, `Worktree for ${branch}`);
  if (ok && opened) await c.openInTab(opened);
}

// ---------------------------------------------------------------- undo

/**
 * Undoes the shown move. Discarding is a hard reset, so the move is read again
 * first: when the branch moved or changes appeared meanwhile, nothing is done.
 */
export async function undoMove(c: AppController, shown: UndoableDto, keepChanges: boolean): Promise<void> {
  const repo = c.getState().repo;
  if (!repo) return;
  c.openDialog(null);
  const path = repo.path;
  let now: UndoableDto | null;
  try {
    now = await c.api.undoable({ path });
  } catch (e) {
    c.push('danger', errorText(e));
    return;
  }
  const why = undoNoLongerFits(shown, now, keepChanges);
  if (why) {
    c.push('danger', why);
    await c.refresh();
    return;
  }
  await c.runAction(() => c.api.undo({ path, to: shown.to, keepChanges }), undoneText(shown));
  await c.openRepo(path);
}

// ---------------------------------------------------------------- clone

/** The folder a clone goes into: the URL's last piece without ".git", or "repo". */
export function cloneFolderName(url: string): string {
  const bare = url.trim().replace(/\/+$/, '').replace(/\.git$/, '');
  const name = bare.split(/[/:]/).filter(Boolean).pop() ?? '';
  // "." or ".." would clone into the chosen folder itself or its parent.
  return name === '' || name === '.' || name === '..' ? 'repo' : name;
}

/** Clones into a chosen folder and opens the new repository in a tab. */
export async function cloneInto(c: AppController, url: string, pick = pickFolder): Promise<void> {
  let folder: string | null;
  try {
    folder = await pick('Clone into which folder?');
  } catch (e) {
    c.push('danger', errorText(e));
    return;
  }
  if (!folder) return;
  const name = cloneFolderName(url);
  c.set({ busy: true });
  try {
    const path = (await c.api.clone_repository({ url, into: `${folder.replace(/\/+$/, '')}/${name}` })) as string;
    c.push('success', `Cloned into ${name}`);
    c.set({ busy: false });
    await c.openInTab(path);
  } catch (e) {
    c.push('danger', errorText(e));
  } finally {
    c.set({ busy: false });
  }
}

export async function pickFolder(title: string): Promise<string | null> {
  const r = await openDialog({ directory: true, multiple: false, title });
  return Array.isArray(r) ? r[0] ?? null : r;
}

// ---------------------------------------------------------------- the tables

/** Opens the history search, keeping its text; its box's text is selected at the next frame. */
export function findCommit(c: AppController): void {
  c.set((s) => ({ mode: 'history', searchQuery: s.searchQuery ?? '' }));
  requestAnimationFrame(() => {
    const box = document.querySelector<HTMLInputElement>('.history-search input');
    box?.focus();
    box?.select();
  });
}

async function openAddress(c: AppController, url: string, d: Desktop): Promise<void> {
  try {
    await d.openUrl(url);
  } catch {
    c.push('info', url);
  }
}

export function buildActions(c: AppController, d: Desktop = desktop): Actions {
  const withSelected = (run: (id: string) => unknown) => () => {
    const id = c.getState().selectedCommit;
    if (!id) c.push('info', 'Pick a commit first');
    else void run(id);
  };
  const a: Actions = {
    setMode: (mode) => c.setMode(mode),
    refresh: () => void c.refresh(),
    open: () => void c.chooseRepository(),
    cycleTheme: () => c.cycleTheme(),
    openSettings: () => c.openDialog({ kind: 'settings' }),
    showShortcuts: () => c.openDialog({ kind: 'shortcuts' }),
    openPalette: () => c.set({ paletteOpen: true }),
    clone: () => c.openDialog({ kind: 'clone' }),
    checkout: (branch) => checkout(c, branch),
    fetch: async (remote) => {
      await c.runAction(() => c.api.fetch({ path: repoPath(c), remote: remote ?? null }), remote ? `Fetched ${remote}` : 'Fetched');
    },
    push: () => pushBranch(c, head(c), null),
    forcePush: () => pushBranch(c, head(c), 'lease'),
    addRemote: () => c.openDialog({ kind: 'add-remote' }),
    applyPatches: async () => {
      if (!c.getState().repo) return;
      let files: string[];
      try {
        files = await d.pickPatches();
      } catch (e) {
        c.push('danger', errorText(e));
        return;
      }
      if (files.length === 0) return;
      await runThen(c, async () => {
        const r = await c.api.apply_patches({ path: repoPath(c), files });
        await storeRecord(c);
        return appliedToast(r);
      });
    },
    setRemoteUrl: (remote) => c.openDialog({ kind: 'remote-url', remote }),
    gotoCommit: () => c.openDialog({ kind: 'goto' }),
    findCommit: () => findCommit(c),
    compare: () => {
      const s = c.getState();
      c.startCompare(s.stackModel?.trunk ?? 'HEAD~1', s.repo?.head ?? 'HEAD');
    },
    merge: (branch) => merge(c, branch),
    mergeIntoTrunk: async (branch) => {
      const trunk = c.getState().stackModel?.trunk;
      if (trunk) await mergeInto(c, branch, trunk);
    },
    cherryPickAt: async (id) => {
      await c.runAction(async () => {
        if (!(await c.api.cherry_pick({ path: repoPath(c), rev: id }))) c.push('info', 'Cherry-pick conflicts — resolve them below');
      }, 'Cherry-picked');
    },
    revertAt: async (id) => {
      await c.runAction(async () => {
        if (!(await c.api.revert({ path: repoPath(c), rev: id }))) c.push('info', 'Revert conflicts — resolve them below');
      }, 'Reverted');
    },
    resetToAt: (id) => c.openDialog({ kind: 'reset', rev: id }),
    tagAt: (id) => c.openDialog({ kind: 'tag', rev: id }),
    branchFrom: (id) => c.openDialog({ kind: 'new-branch', at: id }),
    cherryPick: withSelected((id) => a.cherryPickAt(id)),
    revert: withSelected((id) => a.revertAt(id)),
    resetTo: withSelected((id) => a.resetToAt(id)),
    createTag: withSelected((id) => a.tagAt(id)),
    deleteTag: async (name) => {
      await c.runAction(() => c.api.delete_tag({ path: repoPath(c), name }), `Deleted ${name}`);
    },
    pruneWorktrees: async () => {
      await c.runAction(async () => {
        if ((await c.api.prune_worktrees({ path: repoPath(c) })) === 0) c.push('info', 'Nothing to prune');
      }, 'Pruned');
    },
    renameRemote: (remote) => c.openDialog({ kind: 'rename-remote', remote }),
    removeRemote: (remote) => c.openDialog({ kind: 'remove-remote', remote }),
    showPulls: () => c.set({ mode: 'pulls' }),
    rewrite: () =>
      holding(c, async () => {
        const steps = await c.api.rewrite_plan({ path: repoPath(c) });
        if (steps.length === 0) c.push('info', 'This branch has no commits of its own to rewrite.');
        else c.openDialog({ kind: 'rewrite', steps });
      }),
    amend: async () => {
      await c.runAction(() => c.api.amend_head({ path: repoPath(c), message: null }), 'Amended the last commit');
    },
    addWorktree: () => c.openDialog({ kind: 'worktree' }),
    openWorktree: (path) => c.openInTab(path),
    removeWorktree: async (name) => {
      await c.runAction(() => c.api.remove_worktree({ path: repoPath(c), name, force: false }), `Removed ${name}`);
    },
    openChangeRequest: async (branch) => {
      const repo = c.getState().repo;
      const name = branch ?? repo?.head ?? null;
      if (!repo || !name) return;
      let url: string | null = null;
      try {
        url = await c.api.change_request_url({ path: repo.path, branch: name });
      } catch {
        url = null;
      }
      if (url === null) c.push('info', 'This remote has no change-request page Velmor knows about.');
      else await openAddress(c, url, d);
    },
    restack: (branch, parent, from) => restack(c, branch, parent, from),
    deleteFinished: () => c.openDialog({ kind: 'finished' }),
    deleteBranch: (branch) => {
      const state = c.getState().stackModel?.branches.find((b) => b.name === branch)?.state;
      c.openDialog({ kind: 'delete-branch', branch, safe: state === 'landed' || state === 'squashed' });
    },
    renameBranch: (branch) => c.openDialog({ kind: 'rename-branch', branch }),
    createBranch: () => c.openDialog({ kind: 'new-branch' }),
    stash: async () => {
      await c.runAction(() => c.api.stash_push({ path: repoPath(c), message: null }), 'Stashed, working tree clean');
    },
    absorb: () =>
      holding(c, async () => {
        const plan = await c.api.absorb_plan({ path: repoPath(c) });
        c.openDialog({ kind: 'absorb', plan });
      }),
    popStash: async (index) => {
      await c.runAction(() => c.api.stash_pop({ path: repoPath(c), index }), 'Stash restored');
    },
    dropStash: async (index) => {
      await c.runAction(() => c.api.stash_drop({ path: repoPath(c), index }), 'Stash discarded');
    },
    pullCurrent: () => pullCurrent(c),
  };
  return a;
}

export function buildContextHandlers(c: AppController, a: Actions, d: Desktop = desktop): ContextHandlers {
  return {
    openChangeRequest: a.openChangeRequest,
    mergeIntoTrunk: a.mergeIntoTrunk,
    cherryPickAt: a.cherryPickAt,
    revertAt: a.revertAt,
    checkout: a.checkout,
    merge: a.merge,
    restack: a.restack,
    deleteBranch: a.deleteBranch,
    deleteTag: a.deleteTag,
    removeWorktree: a.removeWorktree,
    selectCommit: (id) => c.set({ mode: 'history', openFile: null, selectedCommit: id }),
    checkoutCommit: async (id) => {
      await c.runAction(async () => {
        await c.api.checkout_commit({ path: repoPath(c), rev: id });
        await storeRecord(c);
      }, `Checked out ${id.slice(0, 7)}`);
    },
    branchFrom: a.branchFrom,
    tagAt: a.tagAt,
    resetToAt: a.resetToAt,
    compareWith: (id) => c.startCompare(id, c.getState().repo?.head ?? 'HEAD'),
    exportPatchAt: async (id) => {
      if (!c.getState().repo) return;
      let folder: string | null;
      try {
        folder = await d.pickFolder('Save the patch into');
      } catch (e) {
        c.push('danger', errorText(e));
        return;
      }
      if (!folder) return;
      await runThen(c, async () => {
        const written = await c.api.export_patches({ path: repoPath(c), commits: [id], into: folder });
        const first = written[0]?.path ?? '';
        return ['success', `Wrote ${first.split('/').filter(Boolean).pop() ?? first}`];
      });
    },
    copy: async (text, toast) => {
      try {
        await d.copyText(text);
        c.push('success', toast);
      } catch {
        c.push('info', text);
      }
    },
    renameBranch: a.renameBranch,
    pushBranch: (branch, force) => pushBranch(c, branch, force ?? null),
    pullBranch: () => pullCurrent(c),
    track: (remote, name) => track(c, remote, name),
    applyStash: async (index) => {
      await c.runAction(() => c.api.stash_apply({ path: repoPath(c), index }), 'Stash applied, and kept');
    },
    popStash: a.popStash,
    dropStash: a.dropStash,
    openWorktree: a.openWorktree,
    updateSubmodule: async (name) => {
      await c.runAction(() => c.api.update_submodule({ path: repoPath(c), name }), `${name} updated`);
    },
    openPath: async (sub) => {
      const repo = c.getState().repo;
      if (repo) await c.openInTab(`${repo.path.replace(/\/+$/, '')}/${sub}`);
    },
    showFilePane: (pane) => c.set({ filePane: pane }),
    stageFile: async (file) => {
      await c.runAction(() => c.api.stage({ path: repoPath(c), file }));
    },
    unstageFile: async (file) => {
      await c.runAction(() => c.api.unstage({ path: repoPath(c), file }));
    },
    discardFile: (file) => c.openDialog({ kind: 'discard', file }),
    ignore: (file, pattern) => ignoreFile(c, file, pattern),
    ignoreOther: (file) => c.openDialog({ kind: 'ignore', file }),
  };
}
