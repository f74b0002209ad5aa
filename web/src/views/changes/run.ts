// What the changes panel and the working-tree diff run: staging, unstaging,
// discarding, committing and staging hunks or picked lines, each through the
// App's action runner (busy flag, the command, a full reload, a toast).
import type { AppController } from '../../state/app';
import { counted } from '../../lib/format';
import { stageHunkArgs, stageLinesArgs } from '../diff/picks';

function repoPath(c: AppController): string | null {
  return c.getState().repo?.path ?? null;
}

export function stageFile(c: AppController, file: string): Promise<boolean> {
  return c.runAction(async () => {
    const path = repoPath(c);
    if (path) await c.api.stage({ path, file });
  });
}

export function unstageFile(c: AppController, file: string): Promise<boolean> {
  return c.runAction(async () => {
    const path = repoPath(c);
    if (path) await c.api.unstage({ path, file });
  });
}

/** Discarding asks first: the "discard" dialog runs the command. */
export function discardFile(c: AppController, file: string): void {
  c.openDialog({ kind: 'discard', file });
}

export function fixIdentity(c: AppController): void {
  c.openDialog({ kind: 'identity' });
}

/** Commits or amends with the message; answers whether it was written. */
export function commitChanges(c: AppController, message: string, { amend }: { amend: boolean }): Promise<boolean> {
  return c.runAction(async () => {
    const path = repoPath(c);
    if (!path) return;
    if (amend) await c.api.amend_head({ path, message });
    else await c.api.commit({ path, message });
    c.set({ changeSelection: null });
  }, amend ? 'Amended' : 'Committed');
}

/** Stages (or, with `stage` false, unstages) one hunk of the shown diff's file. */
export function stageHunk(c: AppController, file: string, header: string, stage: boolean): Promise<boolean> {
  return c.runAction(async () => {
    const path = repoPath(c);
    if (path) await c.api.stage_hunk(stageHunkArgs(path, file, header, stage));
  });
}

/** "Staged 1 line", "Unstaged 3 lines". */
export function stagedLinesText(n: number, stage: boolean): string {
  return `${stage ? 'Staged' : 'Unstaged'} ${counted(n, 'line')}`;
}

/** Stages (or unstages) picked lines of one hunk; an empty list sends nothing. */
export async function stageLines(c: AppController, file: string, header: string, lines: readonly number[], stage: boolean): Promise<boolean> {
  const path = repoPath(c);
  const args = path ? stageLinesArgs(path, file, header, lines, stage) : null;
  if (!args) return false;
  return c.runAction(() => c.api.stage_lines(args), stagedLinesText(args.lines.length, stage));
}
