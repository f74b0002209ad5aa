// The command palette's list, built afresh from the App's data, and its
// fuzzy ranking.
import type { BranchDto, RemoteDto, StacksDto, StashDto, WorktreeDto } from '../../api';
import type { Mode } from '../../state/app';
import { formatShortcut } from '../../lib/format';

export interface PaletteCommand {
  id: string;
  group: string;
  label: string;
  detail?: string;
  /** Display text of the shortcut. */
  shortcut?: string;
  danger?: boolean;
  run: () => void;
}

/** The App's actions the palette runs; a row shows only when its action is in the table. */
export interface PaletteActions {
  fetch?: (remote?: string) => void;
  push?: () => void;
  forcePush?: () => void;
  showPulls?: () => void;
  openChangeRequest?: () => void;
  addRemote?: () => void;
  applyPatches?: () => void;
  findCommit?: () => void;
  gotoCommit?: () => void;
  compare?: () => void;
  setMode?: (mode: Mode) => void;
  cycleTheme?: () => void;
  openSettings?: () => void;
  refresh?: () => void;
  clone?: () => void;
  open?: () => void;
  restack?: (branch: string, parent: string, from: string | null) => void;
  checkout?: (branch: string) => void;
  merge?: (branch: string) => void;
  renameRemote?: (remote: string) => void;
  setRemoteUrl?: (remote: string) => void;
  removeRemote?: (remote: string) => void;
  cherryPick?: () => void;
  revert?: () => void;
  resetTo?: () => void;
  createTag?: () => void;
  createBranch?: () => void;
  deleteFinished?: () => void;
  renameBranch?: (branch: string) => void;
  deleteBranch?: (branch: string) => void;
  openWorktree?: (path: string) => void;
  removeWorktree?: (name: string) => void;
  rewrite?: () => void;
  amend?: () => void;
  pruneWorktrees?: () => void;
  addWorktree?: () => void;
  absorb?: () => void;
  stash?: () => void;
  popStash?: (index: number) => void;
  dropStash?: (index: number) => void;
}

export interface PaletteInputs {
  worktrees: WorktreeDto[];
  remotes: RemoteDto[];
  stacks: StacksDto | null;
  stashes: StashDto[];
  /** HEAD's short name: the branch, "HEAD" while detached, null when unreadable. */
  head: string | null;
  changedCount: number;
  stagedCount: number;
  on: PaletteActions;
}

const plural = (n: number, noun: string) => `${n} ${noun}${n === 1 ? '' : 's'}`;

/** The password of a URL's user part replaced by "****" (a URL without one stays as it is). */
export function maskUrl(url: string): string {
  const scheme = /^[a-zA-Z][a-zA-Z0-9+.-]*:\/\//.exec(url);
  if (!scheme) return url;
  const start = scheme[0].length;
  const rest = url.slice(start);
  const end = rest.search(/[/?#]/);
  const authority = end < 0 ? rest : rest.slice(0, end);
  const at = authority.lastIndexOf('@');
  if (at < 0) return url;
  const colon = authority.indexOf(':');
  if (colon < 0 || colon > at) return url;
  return url.slice(0, start) + authority.slice(0, colon) + ':****' + authority.slice(at) + (end < 0 ? '' : rest.slice(end));
}

export function branchDetail(b: BranchDto): string {
  if (b.isTrunk) return 'trunk';
  if (b.state === 'landed') return 'landed';
  if (b.state === 'squashed') return 'squash-merged';
  if (b.state === 'needs-restack') return 'needs restack';
  return plural(b.commitsAhead, 'commit');
}

export function paletteCommands(x: PaletteInputs): PaletteCommand[] {
  const on = x.on;
  const out: PaletteCommand[] = [];
  // Adds a row when its action is in the table.
  function add<K extends keyof PaletteActions>(
    key: K,
    row: Omit<PaletteCommand, 'run'>,
    call: (f: NonNullable<PaletteActions[K]>) => void,
  ) {
    const f = on[key];
    if (!f) return;
    out.push({ ...row, run: () => call(f as NonNullable<PaletteActions[K]>) });
  }
  const plain = (key: keyof PaletteActions, row: Omit<PaletteCommand, 'run'>) =>
    add(key, row, (f) => (f as () => void)());
  const branches = x.stacks?.branches ?? [];
  const remoteUrls = x.remotes.map((r) => maskUrl(r.url));

  plain('fetch', { id: 'remote-fetch', group: 'Remote', label: 'Fetch' });
  plain('push', { id: 'remote-push', group: 'Remote', label: 'Push this branch' });
  plain('forcePush', {
    id: 'remote-force-push', group: 'Remote', label: 'Force push, with lease', danger: true,
    detail: 'refuses if the remote moved since you last fetched',
  });
  plain('showPulls', { id: 'remote-pulls', group: 'Remote', label: 'Show open change requests' });
  plain('openChangeRequest', { id: 'remote-pr', group: 'Remote', label: 'Open a change request for this branch' });
  plain('addRemote', { id: 'remote-add', group: 'Remote', label: 'Add a remote…' });
  plain('applyPatches', {
    id: 'history-apply-patches', group: 'History', label: 'Apply patch files…', detail: 'a series somebody sent you, applied with git am',
  });
  plain('findCommit', {
    id: 'history-find', group: 'History', label: 'Find a commit…', detail: `by message, author, hash or tag  ${formatShortcut('mod+F')}`,
  });
  plain('gotoCommit', { id: 'history-goto', group: 'History', label: 'Go to commit…', detail: 'a hash, a tag, a branch, or HEAD~3' });
  plain('compare', { id: 'history-compare', group: 'History', label: 'Compare two revisions…' });
  add('setMode', { id: 'view-history', group: 'View', label: 'Show history', shortcut: formatShortcut('mod+1') }, (f) => f('history'));
  add(
    'setMode',
    {
      id: 'view-changes', group: 'View', label: 'Show changes', shortcut: formatShortcut('mod+2'),
      ...(x.changedCount > 0 ? { detail: plural(x.changedCount, 'file') } : {}),
    },
    (f) => f('changes'),
  );
  plain('cycleTheme', { id: 'view-theme', group: 'View', label: 'Switch theme', shortcut: formatShortcut('mod+shift+T') });
  plain('openSettings', { id: 'view-settings', group: 'View', label: 'Settings', shortcut: formatShortcut('mod+,') });
  plain('refresh', { id: 'repo-refresh', group: 'Repository', label: 'Refresh', shortcut: formatShortcut('R') });
  plain('clone', { id: 'repo-clone', group: 'Repository', label: 'Clone a repository…' });
  plain('open', { id: 'repo-open', group: 'Repository', label: 'Open a repository…', shortcut: formatShortcut('mod+O') });

  for (const b of branches) {
    if (b.state !== 'needs-restack' || !b.parent) continue;
    const parent = b.parent;
    add('restack', { id: `restack-${b.name}`, group: 'Restack', label: `Restack ${b.name}`, detail: `onto ${parent}` }, (f) =>
      f(b.name, parent, b.rebaseFrom),
    );
  }
  for (const b of branches) {
    if (b.name === x.head) continue;
    const detail = branchDetail(b);
    add('checkout', { id: `checkout-${b.name}`, group: 'Branches', label: `Check out ${b.name}`, detail }, (f) => f(b.name));
    add(
      'merge',
      { id: `merge-${b.name}`, group: 'Branches', label: x.head === null ? `Merge ${b.name} into this branch` : `Merge ${b.name} into ${x.head}`, detail },
      (f) => f(b.name),
    );
  }
  if (x.remotes.length >= 2) {
    x.remotes.forEach((r, i) =>
      add('fetch', { id: `remote-fetch-${r.name}`, group: 'Remote', label: `Fetch ${r.name}`, detail: remoteUrls[i] }, (f) => f(r.name)),
    );
  }
  x.remotes.forEach((r, i) => {
    add('renameRemote', { id: `remote-rename-${r.name}`, group: 'Remote', label: `Rename ${r.name}…`, detail: remoteUrls[i] }, (f) => f(r.name));
    add('setRemoteUrl', { id: `remote-url-${r.name}`, group: 'Remote', label: `Change the URL of ${r.name}…`, detail: remoteUrls[i] }, (f) =>
      f(r.name),
    );
    add(
      'removeRemote',
      { id: `remote-remove-${r.name}`, group: 'Remote', label: `Remove ${r.name}`, danger: true, detail: 'its remote-tracking branches go with it' },
      (f) => f(r.name),
    );
  });
  plain('cherryPick', {
    id: 'history-cherry-pick', group: 'History', label: 'Cherry-pick the selected commit',
    detail: 'copies it onto this branch; the original stays where it is',
  });
  plain('revert', {
    id: 'history-revert', group: 'History', label: 'Revert the selected commit', detail: 'adds the inverse rather than rewriting — safe to push',
  });
  plain('resetTo', {
    id: 'history-reset', group: 'History', label: 'Reset this branch to the selected commit…', danger: true, detail: 'rewrites where the branch points',
  });
  plain('createTag', { id: 'tag-create', group: 'History', label: 'Tag the selected commit…' });
  plain('createBranch', { id: 'branch-create', group: 'Branches', label: 'New branch…' });
  const finished = branches.filter((b) => (b.state === 'landed' || b.state === 'squashed') && b.name !== x.head).length;
  if (finished > 0) {
    plain('deleteFinished', {
      id: 'branch-delete-finished', group: 'Branches', label: 'Delete finished branches…', detail: `${finished} already in the trunk`,
    });
  }
  for (const b of branches) {
    if (b.isTrunk || b.name === x.head) continue;
    add('renameBranch', { id: `rename-${b.name}`, group: 'Branches', label: `Rename ${b.name}…` }, (f) => f(b.name));
    add('deleteBranch', { id: `delete-${b.name}`, group: 'Branches', label: `Delete ${b.name}`, danger: true, detail: branchDetail(b) }, (f) =>
      f(b.name),
    );
  }
  for (const w of x.worktrees) {
    if (w.isCurrent) continue;
    const label = w.branch ?? w.name;
    add(
      'openWorktree',
      { id: `worktree-open-${w.path}`, group: 'Worktrees', label: `Open ${label}`, detail: w.missing ? 'the folder is gone' : w.path },
      (f) => f(w.path),
    );
    if (!w.isMain) {
      add(
        'removeWorktree',
        { id: `worktree-remove-${w.name}`, group: 'Worktrees', label: `Remove the worktree for ${label}`, danger: true },
        (f) => f(w.name),
      );
    }
  }
  plain('rewrite', { id: 'history-rewrite', group: 'History', label: 'Rewrite this branch…', detail: 'reorder, drop, reword, squash' });
  plain('amend', { id: 'history-amend', group: 'History', label: 'Amend the last commit', detail: 'fold what is staged into it' });
  if (x.worktrees.some((w) => w.missing)) {
    plain('pruneWorktrees', {
      id: 'worktree-prune', group: 'Worktrees', label: 'Prune the worktrees whose folders are gone',
      detail: 'git keeps the record after somebody deletes the directory by hand',
    });
  }
  plain('addWorktree', { id: 'worktree-add', group: 'Worktrees', label: 'New worktree…', detail: 'check a branch out beside this one' });
  if (x.changedCount > 0) {
    plain('absorb', { id: 'absorb', group: 'Changes', label: 'Absorb changes into the commits they belong to', detail: 'writes fixup! commits' });
    plain('stash', {
      id: 'stash-push', group: 'Stash', label: 'Stash everything', detail: `${plural(x.changedCount, 'file')}, untracked included`,
    });
  }
  for (const s of x.stashes) {
    add('popStash', { id: `stash-pop-${s.index}`, group: 'Stash', label: `Restore: ${s.message}` }, (f) => f(s.index));
    add('dropStash', { id: `stash-drop-${s.index}`, group: 'Stash', label: `Discard stash: ${s.message}`, danger: true }, (f) => f(s.index));
  }
  if (x.stagedCount > 0) {
    add('setMode', { id: 'goto-commit', group: 'Changes', label: 'Write a commit message', detail: `${x.stagedCount} staged` }, (f) =>
      f('changes'),
    );
  }
  return out;
}

/** The text a command is matched against: label, a blank, detail; lower case. */
export function matchText(c: Pick<PaletteCommand, 'label' | 'detail'>): string {
  return `${c.label} ${c.detail ?? ''}`.toLowerCase();
}

/** Score of an already trimmed, lower-cased query against a match text. */
export function scoreText(q: string, t: string): number {
  if (q === '') return 1;
  const whole = t.indexOf(q);
  if (whole >= 0) return 1000 - whole;
  let score = 0;
  let at = -1; // position of the previous match
  for (let i = 0; i < q.length; i++) {
    const found = t.indexOf(q[i], at + 1);
    if (found < 0) return 0;
    if (found === at + 1) score += 3;
    else if (found === 0 || t[found - 1] === ' ' || t[found - 1] === '/') score += 2;
    else score += 1;
    at = found;
  }
  return score;
}

/** How well the typed text matches the command; 0 is no match. */
export function paletteScore(query: string, c: Pick<PaletteCommand, 'label' | 'detail'>): number {
  return scoreText(query.trim().toLowerCase(), matchText(c));
}

/**
 * The matching commands, best first, equal scores in list order. `texts`
 * holds each command's match text (computed once per list).
 */
export function rankCommands(query: string, commands: PaletteCommand[], texts: string[] = commands.map(matchText)): PaletteCommand[] {
  const q = query.trim().toLowerCase();
  if (q === '') return commands;
  const scored: { c: PaletteCommand; s: number; i: number }[] = [];
  for (let i = 0; i < commands.length; i++) {
    const s = scoreText(q, texts[i]);
    if (s > 0) scored.push({ c: commands[i], s, i });
  }
  scored.sort((a, b) => b.s - a.s || a.i - b.i);
  return scored.map((x) => x.c);
}
