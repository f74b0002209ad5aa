// The words of the undo dialog and the toolbar's undo button, and the check
// made right before an undo runs.
import type { UndoableDto } from '../../api';

// The first prefix the reflog message starts with names the move; order matters
// ("commit (amend)" before "commit"). Case-sensitive, as git writes them.
const PHRASES: readonly [string, string][] = [
  ['commit (amend)', 'amending the last commit'],
  ['commit (merge)', 'committing a merge'],
  ['commit', 'the last commit'],
  ['rebase', 'a rebase'],
  ['reset', 'a reset'],
  ['merge', 'a merge'],
  ['cherry-pick', 'a cherry-pick'],
  ['revert', 'a revert'],
  ['pull', 'a pull'],
  ['checkout', 'a checkout'],
];

/** A short phrase for a reflog message; the message itself when no known move matches. */
export function describeReflogAction(message: string): string {
  for (const [prefix, phrase] of PHRASES) if (message.startsWith(prefix)) return phrase;
  return message;
}

export function shortId(id: string): string {
  return id.slice(0, 7);
}

/** The toolbar button's tooltip for the last move. */
export function undoTooltip(u: Pick<UndoableDto, 'what'>): { label: string; detail: string } {
  return { label: `Undo ${describeReflogAction(u.what)}`, detail: 'Keeps your uncommitted changes' };
}

/** The toast after a successful undo. */
export function undoneText(u: Pick<UndoableDto, 'branch' | 'to'>): string {
  return `${u.branch} is back at ${shortId(u.to)}`;
}

export function undoDiskText(dirty: boolean): string {
  return dirty
    ? 'Whatever that change produced stays on disk as an uncommitted change, along with the edits you already had. Nothing is thrown away.'
    : 'Whatever that change produced stays on disk as an uncommitted change — or discard it too, since there is nothing else uncommitted to lose.';
}

/**
 * Read again right before the undo runs: null when the move shown in the
 * dialog is still the one to undo, else why it is not. Discarding is a hard
 * reset, so it also stops when uncommitted changes appeared meanwhile.
 */
export function undoNoLongerFits(shown: UndoableDto, now: UndoableDto | null, keepChanges: boolean): string | null {
  if (!now || now.branch !== shown.branch || now.from !== shown.from || now.to !== shown.to) {
    return 'nothing was undone: the branch moved since the dialog opened — look at it again';
  }
  if (!keepChanges && now.dirty) return 'nothing was undone: there are uncommitted changes now — undo again, keeping the changes';
  return null;
}
