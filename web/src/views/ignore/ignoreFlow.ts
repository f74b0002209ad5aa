// Writing an ignore rule for a file: straight away, or by way of the
// "untrack" dialog when git already tracks the file.
import type { AppController } from '../../state/app';
import { literalPattern } from './pattern';

type Answer = 'yes' | 'already' | 'tracked';

async function canIgnore(c: AppController, path: string, file: string): Promise<Answer> {
  try {
    const a = await c.api.can_ignore({ path, file });
    return a === 'already' || a === 'tracked' ? a : 'yes';
  } catch {
    return 'yes';
  }
}

/**
 * Ignores a file by a rule for its path alone, escaped so that git reads the
 * path literally; the same pattern is shown, offered to the untrack dialog
 * and written.
 */
export async function ignoreFile(c: AppController, file: string, pattern = literalPattern(file)): Promise<void> {
  const repo = c.getState().repo;
  if (!repo) return;
  const answer = await canIgnore(c, repo.path, file);
  if (answer === 'already') {
    c.push('info', `${pattern} is already ignored`);
  } else if (answer === 'tracked') {
    c.openDialog({ kind: 'untrack', file, pattern });
  } else {
    await c.runAction(() => c.api.ignore({ path: repo.path, pattern, destination: 'shared' }), `Ignoring ${pattern}`);
  }
}

/** Confirms the ignore dialog: closes it, then writes the chosen rule where it was asked to go. */
export async function ignoreWith(c: AppController, pattern: string, destination: string): Promise<void> {
  const { repo, dialog } = c.getState();
  if (!repo || dialog?.kind !== 'ignore') return;
  const file = String(dialog.file);
  c.openDialog(null);
  if ((await canIgnore(c, repo.path, file)) === 'tracked') {
    c.openDialog({ kind: 'untrack', file, pattern });
    return;
  }
  const text = destination === 'private' ? `Ignoring ${pattern}, just for you` : `Ignoring ${pattern}`;
  await c.runAction(() => c.api.ignore({ path: repo.path, pattern, destination }), text);
}
