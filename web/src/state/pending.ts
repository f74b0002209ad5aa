// The reload scope held back while an action runs.
export type Scope = 'all' | 'worktree';

/** "all" replaces whatever is held; "worktree" is held only when nothing is. */
export function holdScope(held: Scope | null, incoming: Scope): Scope {
  if (incoming === 'all') return 'all';
  return held ?? 'worktree';
}
