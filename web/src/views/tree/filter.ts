// Narrowing the whole tree by one filter text.
import type { BranchDto, RemoteBranchDto, StashDto, SubmoduleDto, TagDto, WorktreeDto } from '../../api';

export interface TreeData {
  branches: BranchDto[];
  remoteBranches: RemoteBranchDto[];
  tags: TagDto[];
  stashes: StashDto[];
  worktrees: WorktreeDto[];
  submodules: SubmoduleDto[];
}

/** The filter text as it is compared: trimmed, lower case. */
export const needleOf = (text: string): string => text.trim().toLowerCase();

const hit = (needle: string, ...values: (string | null | undefined)[]) => values.some((v) => v != null && v.toLowerCase().includes(needle));

/**
 * The local branches a needle keeps: every match with all branches stacked on
 * it and all its ancestors, in their original order.
 */
export function filterBranches(branches: BranchDto[], needle: string): BranchDto[] {
  const byName = new Map(branches.map((b) => [b.name, b]));
  const children = new Map<string, string[]>();
  for (const b of branches) {
    if (b.parent === null) continue;
    const list = children.get(b.parent);
    if (list) list.push(b.name);
    else children.set(b.parent, [b.name]);
  }
  const keep = new Set<string>();
  for (const b of branches) {
    if (!hit(needle, b.name, b.tip)) continue;
    // descendants, walked with a queue; a name seen once is not walked again
    const queue = [b.name];
    while (queue.length > 0) {
      const n = queue.pop() as string;
      if (keep.has(n) && n !== b.name) continue;
      keep.add(n);
      for (const c of children.get(n) ?? []) if (!keep.has(c)) queue.push(c);
    }
    // ancestors, until none is left or a name repeats
    const seen = new Set([b.name]);
    let p = b.parent;
    while (p !== null && !seen.has(p)) {
      seen.add(p);
      keep.add(p);
      p = byName.get(p)?.parent ?? null;
    }
  }
  return branches.filter((b) => keep.has(b.name));
}

export function filterTree(data: TreeData, text: string): TreeData {
  const needle = needleOf(text);
  if (needle === '') return data;
  return {
    branches: filterBranches(data.branches, needle),
    remoteBranches: data.remoteBranches.filter((r) => hit(needle, r.name, r.full, r.remote, r.tip)),
    tags: data.tags.filter((t) => hit(needle, t.name, t.message, t.target)),
    stashes: data.stashes.filter((s) => hit(needle, s.message, s.id)),
    worktrees: data.worktrees.filter((w) => hit(needle, w.name, w.path, w.branch)),
    submodules: data.submodules.filter((s) => hit(needle, s.name, s.path, s.url)),
  };
}

export const isEmptyTree = (d: TreeData): boolean =>
  d.branches.length + d.remoteBranches.length + d.tags.length + d.stashes.length + d.worktrees.length + d.submodules.length === 0;
