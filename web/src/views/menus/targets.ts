// What a right click reports: the thing under the pointer.
import type { RemoteBranchDto, SubmoduleDto, TagDto, WorktreeDto } from '../../api';

export type MenuTarget =
  | { kind: 'commit'; id: string; short: string; summary: string }
  | { kind: 'branch'; name: string }
  | { kind: 'remote-branch'; branch: RemoteBranchDto }
  | { kind: 'tag'; tag: TagDto }
  | { kind: 'stash'; index: number; message: string }
  | { kind: 'worktree'; tree: WorktreeDto }
  | { kind: 'submodule'; submodule: SubmoduleDto }
  | { kind: 'file'; path: string; where: 'commit' | 'staged' | 'unstaged' };

/** How a view reports a right click (or the menu key) on a target. */
export type OnMenu = (e: { clientX: number; clientY: number; preventDefault(): void; stopPropagation(): void }, target: MenuTarget) => void;
