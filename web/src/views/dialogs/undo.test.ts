import { describe, expect, it } from 'vitest';
import type { UndoableDto } from '../../api';
import { describeReflogAction, undoDiskText, undoneText, undoNoLongerFits, undoTooltip } from './undo';

describe('describeReflogAction', () => {
  it.each([
    ['commit (amend): fix typo', 'amending the last commit'],
    ['commit (merge): Merge branch topic', 'committing a merge'],
    ['commit (initial): first', 'the last commit'],
    ['commit: Add the parser', 'the last commit'],
    ['rebase (finish): returning to refs/heads/topic', 'a rebase'],
    ['rebase -i (finish): refs/heads/x onto 1234567', 'a rebase'],
    ['reset: moving to HEAD~1', 'a reset'],
    ['merge topic: Fast-forward', 'a merge'],
    ['cherry-pick: Fix it', 'a cherry-pick'],
    ['revert: Revert "x"', 'a revert'],
    ['pull: fast-forward', 'a pull'],
    ['checkout: moving from main to topic', 'a checkout'],
    ['rewrite', 'rewrite'],
    ['absorb', 'absorb'],
    ['Commit: odd case', 'Commit: odd case'],
    ['branch: Created from HEAD', 'branch: Created from HEAD'],
    ['a change', 'a change'],
    ['', ''],
  ])('%j reads %j', (message, phrase) => expect(describeReflogAction(message)).toBe(phrase));
});

const move: UndoableDto = {
  branch: 'topic',
  what: 'commit (amend): fix typo',
  from: 'a'.repeat(40),
  to: '0123456789abcdef0123456789abcdef01234567',
  dirty: false,
};

describe('undo texts', () => {
  it('names the move on the toolbar and the new tip in the toast', () => {
    expect(undoTooltip(move)).toEqual({ label: 'Undo amending the last commit', detail: 'Keeps your uncommitted changes' });
    expect(undoneText(move)).toBe('topic is back at 0123456');
  });

  it('tells what stays on disk by whether there were changes', () => {
    expect(undoDiskText(true)).toMatch(/along with the edits you already had/);
    expect(undoDiskText(false)).toMatch(/or discard it too/);
  });
});

describe('undoNoLongerFits', () => {
  it.each<{ name: string; now: UndoableDto | null; keep: boolean; stops: boolean }>([
    { name: 'nothing changed, discarding', now: move, keep: false, stops: false },
    { name: 'nothing changed, keeping', now: move, keep: true, stops: false },
    { name: 'nothing to undo any more', now: null, keep: true, stops: true },
    { name: 'another branch', now: { ...move, branch: 'main' }, keep: true, stops: true },
    { name: 'the tip moved', now: { ...move, from: 'b'.repeat(40) }, keep: true, stops: true },
    { name: 'another target', now: { ...move, to: 'c'.repeat(40) }, keep: true, stops: true },
    { name: 'changes appeared while discarding', now: { ...move, dirty: true }, keep: false, stops: true },
    { name: 'changes appeared while keeping them', now: { ...move, dirty: true }, keep: true, stops: false },
  ])('$name: stops $stops', ({ now, keep, stops }) => {
    const why = undoNoLongerFits(move, now, keep);
    if (stops) expect(why).toMatch(/nothing was undone/);
    else expect(why).toBeNull();
  });
});
