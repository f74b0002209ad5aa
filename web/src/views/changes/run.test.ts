import { describe, expect, it } from 'vitest';
import { fakeApi, type Handler } from '../../test/fakeApi';
import { AppController } from '../../state/app';
import { Session } from '../../state/session';
import { commitChanges, discardFile, stageFile, stageHunk, stageLines, unstageFile } from './run';
import { memoryStorage } from '../../test/memoryStorage';

async function opened(overrides: Record<string, Handler> = {}) {
  const f = fakeApi(overrides);
  const session = new Session(f.api, memoryStorage());
  await session.load();
  const toasts: [string, string][] = [];
  const c = new AppController({
    api: f.api,
    session,
    push: (k, t) => toasts.push([k, t]),
    listen: async () => () => {},
    pickFolder: async () => null,
    compareDelay: 0,
    root: document.createElement('html'),
  });
  await c.openRepo('/work/r');
  f.calls.length = 0;
  c.set({ changeSelection: { file: 'a.txt', staged: true } });
  return { f, c, toasts, sent: (name: string) => f.calls.filter((x) => x[0] === name).map((x) => x[1]) };
}

describe('committing from the changes panel', () => {
  it.each([
    { amend: false, command: 'commit', toast: 'Committed' },
    { amend: true, command: 'amend_head', toast: 'Amended' },
  ])('$command with the message, then a reload and "$toast"', async ({ amend, command, toast }) => {
    const { c, toasts, sent, f } = await opened({ commit: () => 'c0ffee', amend_head: () => 'c0ffee' });
    expect(await commitChanges(c, 'Subject\n\nBody', { amend })).toBe(true);
    expect(sent(command)).toEqual([{ path: '/work/r/', message: 'Subject\n\nBody' }]);
    expect(f.count('commit_graph')).toBe(1);
    expect(toasts).toEqual([['success', toast]]);
    expect(c.getState().changeSelection).toBeNull();
  });

  it('answers false and shows the refusal unchanged; the selection stays', async () => {
    const { c, toasts } = await opened({
      working_tree: () => [{ path: 'a.txt', staged: 'modified', unstaged: null, conflicted: false }],
      commit: () => { throw 'this repository signs with x509 — Velmor cannot sign that'; },
    });
    expect(await commitChanges(c, 'Subject', { amend: false })).toBe(false);
    expect(toasts).toEqual([['danger', 'this repository signs with x509 — Velmor cannot sign that']]);
    expect(c.getState().changeSelection).toEqual({ file: 'a.txt', staged: true });
  });
});

describe('staging from the panel and the diff', () => {
  it('stages and unstages whole files without a toast, and asks before discarding', async () => {
    const { c, toasts, sent } = await opened({ stage: () => null, unstage: () => null });
    await stageFile(c, 'new.txt');
    await unstageFile(c, 'old.txt');
    expect(sent('stage')).toEqual([{ path: '/work/r/', file: 'new.txt' }]);
    expect(sent('unstage')).toEqual([{ path: '/work/r/', file: 'old.txt' }]);
    discardFile(c, 'new.txt');
    expect(c.getState().dialog).toEqual({ kind: 'discard', file: 'new.txt' });
    expect(sent('discard')).toEqual([]);
    expect(toasts).toEqual([]);
  });

  it('sends a hunk by its header', async () => {
    const { c, sent, toasts } = await opened({ stage_hunk: () => null });
    await stageHunk(c, 'a.txt', '@@ -1,2 +1,3 @@ fn main()', false);
    expect(sent('stage_hunk')).toEqual([{ path: '/work/r/', file: 'a.txt', header: '@@ -1,2 +1,3 @@ fn main()', stage: false }]);
    expect(toasts).toEqual([]);
  });

  it.each([
    { lines: [3], stage: true, toast: 'Staged 1 line' },
    { lines: [5, 2], stage: true, toast: 'Staged 2 lines' },
    { lines: [4], stage: false, toast: 'Unstaged 1 line' },
    { lines: [7, 1, 4], stage: false, toast: 'Unstaged 3 lines' },
  ])('sends picked lines $lines in order and says "$toast"', async ({ lines, stage, toast }) => {
    const { c, sent, toasts } = await opened({ stage_lines: () => null });
    expect(await stageLines(c, 'a.txt', '@@ -1 +1 @@', lines, stage)).toBe(true);
    expect(sent('stage_lines')).toEqual([{ path: '/work/r/', file: 'a.txt', header: '@@ -1 +1 @@', lines: [...lines].sort((a, b) => a - b), stage }]);
    expect(toasts).toEqual([['success', toast]]);
  });

  it('never sends an empty pick', async () => {
    const { c, sent } = await opened({ stage_lines: () => null });
    expect(await stageLines(c, 'a.txt', '@@ -1 +1 @@', [], true)).toBe(false);
    expect(sent('stage_lines')).toEqual([]);
  });
});
