// What the tree's gestures do in the App.
import { buildContextHandlers, type Actions } from '../../state/actions';
import type { AppController } from '../../state/app';

/** Highlights a branch and selects the newest commit that carries its name. */
export function selectBranch(c: AppController, name: string): void {
  c.set({ selectedBranch: name, mode: 'history' });
  const row = c.getState().graph?.rows.find((r) => r.refs.some((f) => f.name === name));
  if (row) c.selectCommit(row.id);
}

export function treeCallbacks(c: AppController, actions: Actions) {
  const on = buildContextHandlers(c, actions);
  return {
    onSelect: (name: string) => selectBranch(c, name),
    onCheckout: (name: string) => on.checkout(name),
    onTrack: (remote: string, name: string) => on.track(remote, name),
    onOpenWorktree: (path: string) => on.openWorktree(path),
    onPopStash: (index: number) => on.popStash(index),
    onUpdateSubmodule: (name: string) => on.updateSubmodule(name),
    onSelectCommit: (id: string) => c.set({ mode: 'history', selectedCommit: id }),
    onDropBranch: (dragged: string, onto: string) => c.openDialog({ kind: 'drop', dragged, onto }),
  };
}
