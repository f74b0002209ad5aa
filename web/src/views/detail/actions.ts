// What the commit detail's gestures do in the App: saving a note, visiting
// the commit (the action table's `visitCommit`), comparing it.
import type { AppController } from '../../state/app';

/**
 * Writes (or, for blank text, removes) a note on `id`, then shows the commit's
 * new detail if that commit is still the one shown. A failure is thrown back
 * to the editor, which stays open with its text.
 */
export async function editNote(c: AppController, id: string, namespace: string, message: string): Promise<void> {
  const repo = c.getState().repo;
  if (!repo) throw new Error('no repository is open');
  await c.api.set_note({ path: repo.path, id, namespace, message });
  const detail = await c.api.commit_detail({ path: repo.path, id });
  // Another commit selected meanwhile keeps its own detail on show.
  const s = c.getState();
  if (s.repo?.path === repo.path && s.selectedCommit === id) c.set({ commitDetail: detail });
  c.push('success', message.trim() ? 'Note saved' : 'Note removed');
}

/** Opens the comparison of a commit against its first parent. */
export function compareCommit(c: AppController, id: string): void {
  c.startCompare(`${id}^`, id);
}
