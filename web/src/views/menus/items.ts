// The items of every right-click menu, built from the target and what the App
// knows about the repository. Each item runs one of the App's context handlers.
import type { StacksDto, TrackedDto } from '../../api';
import type { MenuTarget } from './targets';
import { literalPattern } from '../ignore/pattern';

export interface MenuItem {
  label: string;
  hint?: string;
  danger?: boolean;
  disabled?: boolean;
  onSelect: () => void;
}
export type MenuEntry = MenuItem | 'separator';

export const isSeparator = (e: MenuEntry): e is 'separator' => e === 'separator';

/** The App's handlers the menus call, by the names of its context handler table. */
export interface ContextHandlers {
  checkoutCommit(id: string): void;
  branchFrom(id: string): void;
  tagAt(id: string): void;
  cherryPickAt(id: string): void;
  revertAt(id: string): void;
  compareWith(id: string): void;
  exportPatchAt(id: string): void;
  copy(text: string, toast: string): void;
  resetToAt(id: string): void;
  checkout(branch: string): void;
  merge(branch: string): void;
  mergeIntoTrunk(branch: string): void;
  restack(branch: string, parent: string, from: string | null): void;
  pushBranch(branch: string, force?: 'lease'): void;
  pullBranch(): void;
  openChangeRequest(branch: string): void;
  renameBranch(branch: string): void;
  deleteBranch(branch: string): void;
  track(remote: string, name: string): void;
  selectCommit(id: string): void;
  deleteTag(name: string): void;
  applyStash(index: number): void;
  popStash(index: number): void;
  dropStash(index: number): void;
  openWorktree(path: string): void;
  removeWorktree(name: string): void;
  updateSubmodule(name: string): void;
  openPath(path: string): void;
  showFilePane(pane: 'blame' | 'history'): void;
  stageFile(file: string): void;
  unstageFile(file: string): void;
  ignore(file: string, pattern: string): void;
  ignoreOther(file: string): void;
  discardFile(file: string): void;
}

export interface MenuContext {
  stacks: StacksDto | null;
  /** The short name of HEAD: the current branch, "HEAD" while detached, or null. */
  head: string | null;
  tracking: ReadonlyMap<string, TrackedDto>;
  /** The first remote's word for a change request, such as "pull request". */
  changeRequest: string;
  on: ContextHandlers;
}

const item = (label: string, onSelect: () => void, more: Partial<MenuItem> = {}): MenuItem => ({ label, onSelect, ...more });

export function contextMenuItems(t: MenuTarget, ctx: MenuContext): MenuEntry[] {
  const on = ctx.on;
  switch (t.kind) {
    case 'commit':
      return [
        item('Check out this commit', () => on.checkoutCommit(t.id)),
        item('Branch from here…', () => on.branchFrom(t.id)),
        item('Tag this commit…', () => on.tagAt(t.id)),
        'separator',
        item('Cherry-pick onto this branch', () => on.cherryPickAt(t.id)),
        item('Revert this commit', () => on.revertAt(t.id)),
        'separator',
        item('Compare with this commit', () => on.compareWith(t.id)),
        'separator',
        item('Save as a patch…', () => on.exportPatchAt(t.id)),
        'separator',
        item('Copy hash', () => on.copy(t.id, 'Hash copied'), { hint: t.short }),
        item('Copy message', () => on.copy(t.summary, 'Message copied'), { disabled: t.summary === '' }),
        'separator',
        item('Reset this branch to here…', () => on.resetToAt(t.id), { danger: true }),
      ];
    case 'branch':
      return branchItems(t.name, ctx);
    case 'remote-branch': {
      const b = t.branch;
      return [
        b.hasLocal ? item(`Check out ${b.name}`, () => on.checkout(b.name)) : item('Check out as a local branch', () => on.track(b.remote, b.name)),
        'separator',
        item('Copy name', () => on.copy(b.full, 'Name copied'), { hint: b.full }),
      ];
    }
    case 'tag':
      return [
        item('Go to the commit', () => on.selectCommit(t.tag.target)),
        item('Branch from here…', () => on.branchFrom(t.tag.target)),
        'separator',
        item('Copy tag name', () => on.copy(t.tag.name, 'Tag copied')),
        'separator',
        item(`Delete ${t.tag.name}`, () => on.deleteTag(t.tag.name), { danger: true }),
      ];
    case 'stash':
      return [
        item('Apply, keeping the stash', () => on.applyStash(t.index)),
        item('Restore and drop it', () => on.popStash(t.index)),
        'separator',
        item('Discard this stash', () => on.dropStash(t.index), { danger: true }),
      ];
    case 'worktree':
      return [
        item('Open in a tab', () => on.openWorktree(t.tree.path), { disabled: t.tree.missing }),
        item('Copy path', () => on.copy(t.tree.path, 'Path copied')),
        'separator',
        item(t.tree.missing ? 'Remove this record' : `Remove ${t.tree.name}`, () => on.removeWorktree(t.tree.name), { danger: true }),
      ];
    case 'submodule': {
      const s = t.submodule;
      const moved = s.recorded !== null && s.checkedOut !== null && s.recorded !== s.checkedOut;
      return [
        item(s.initialised ? 'Check out the recorded commit' : 'Clone and check out', () => on.updateSubmodule(s.name), {
          disabled: s.initialised && !moved,
        }),
        item('Open as a repository', () => on.openPath(s.path), { disabled: !s.initialised }),
        'separator',
        item('Copy path', () => on.copy(s.path, 'Path copied')),
      ];
    }
    case 'file':
      return fileMenuItems(t.path, t.where, on);
  }
}

function branchItems(b: string, ctx: MenuContext): MenuEntry[] {
  const on = ctx.on;
  const head = ctx.head;
  const current = b === head;
  const trunk = ctx.stacks?.trunk ?? null;
  const branch = ctx.stacks?.branches.find((x) => x.name === b) ?? null;
  const out: MenuEntry[] = [];
  if (!current) out.push(item(`Check out ${b}`, () => on.checkout(b)));
  if (!current && head !== null) out.push(item(`Merge into ${head}`, () => on.merge(b)));
  if (trunk !== null && b !== trunk && head !== trunk) {
    out.push(item(`Merge into ${trunk}`, () => on.mergeIntoTrunk(b), { hint: `switches to ${trunk} first` }));
  }
  if (branch && branch.state === 'needs-restack' && branch.parent !== null) {
    const parent = branch.parent;
    out.push(item(`Restack onto ${parent}`, () => on.restack(b, parent, branch.rebaseFrom)));
  }
  if (out.length > 0) out.push('separator');
  if (current) {
    const t = ctx.tracking.get(b);
    const ahead = t?.ahead ?? 0;
    const behind = t?.behind ?? 0;
    out.push(
      item('Push', () => on.pushBranch(b), ahead > 0 ? { hint: `↑${ahead}` } : {}),
      item('Force push, with lease', () => on.pushBranch(b, 'lease'), { danger: true }),
      item('Pull', () => on.pullBranch(), { disabled: behind <= 0, ...(behind > 0 ? { hint: `↓${behind}` } : {}) }),
      'separator',
    );
  }
  out.push(
    item('Open a change request', () => on.openChangeRequest(b), { hint: ctx.changeRequest }),
    'separator',
    item('Rename…', () => on.renameBranch(b)),
    item('Copy branch name', () => on.copy(b, 'Branch name copied')),
  );
  if (!current) out.push('separator', item(`Delete ${b}`, () => on.deleteBranch(b), { danger: true }));
  return out;
}

/** The menu of a file of a commit, or of a file in the staged or unstaged list. */
export function fileMenuItems(
  path: string,
  where: 'commit' | 'staged' | 'unstaged',
  on: Pick<ContextHandlers, 'showFilePane' | 'stageFile' | 'unstageFile' | 'copy' | 'ignore' | 'ignoreOther' | 'discardFile'>,
): MenuEntry[] {
  const out: MenuEntry[] = [];
  if (where === 'commit') {
    out.push(item('Blame this file', () => on.showFilePane('blame')), item('Commits that changed it', () => on.showFilePane('history')), 'separator');
  }
  if (where === 'unstaged') out.push(item('Stage this file', () => on.stageFile(path)));
  if (where === 'staged') out.push(item('Unstage this file', () => on.unstageFile(path)));
  out.push(item('Copy path', () => on.copy(path, 'Path copied')));
  if (where !== 'commit') {
    out.push('separator', item('Ignore this file', () => on.ignore(path, literalPattern(path))));
    // the extension of the file's own name: a dot in a folder name is no extension
    const dot = path.lastIndexOf('.');
    if (dot >= 0 && !path.slice(dot + 1).includes('/')) {
      const pattern = `*.${path.slice(dot + 1)}`;
      out.push(item(`Ignore every ${pattern}`, () => on.ignore(path, pattern)));
    }
    out.push(item('Ignore…', () => on.ignoreOther(path)), 'separator', item('Discard changes to this file', () => on.discardFile(path), { danger: true }));
  }
  return out;
}
