// What the comparison, the history search and the file pane do in the App.
import type { AppController, FilePane } from '../../state/app';

/** Exchanges the two sides of the comparison. */
export function swapCompare(c: AppController): void {
  c.set((s) => ({ compareFrom: s.compareTo, compareTo: s.compareFrom }));
}

/** Opens a file of the selected commit in the file pane on the given face. */
export function openFileOn(c: AppController, path: string, face: FilePane = 'diff'): void {
  // A new open file starts on its diff; the face follows.
  c.set({ openFile: path });
  if (face !== 'diff') c.set({ filePane: face });
}

/** From the blame: the pane closes and the run's commit becomes the selected one. */
export function selectBlamedCommit(c: AppController, id: string): void {
  c.set({ openFile: null });
  c.selectCommit(id);
}
