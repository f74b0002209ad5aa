// Deletes the branches whose work is already on the trunk, together.
import { useState } from 'react';
import type { BranchDto } from '../../generated/commands';
import { Dialog } from '../../ui/primitives';

export interface FinishedDialogProps {
  branches: BranchDto[];
  busy: boolean;
  onConfirm: (chosen: BranchDto[]) => void;
  onClose: () => void;
}

/** The note for the ticked squash-merged branches, or null when there are none. */
export function squashNote(squashed: number): string | null {
  if (squashed === 0) return null;
  return (
    `${squashed === 1 ? 'One is' : `${squashed} are`} squash-merged, so git itself would refuse to delete ` +
    `${squashed === 1 ? 'it' : 'them'} — their commits are nowhere in the trunk's history, only their changes are. ` +
    'Velmor matched the changes, which is how it knows.'
  );
}

export function FinishedDialog({ branches, busy, onConfirm, onClose }: FinishedDialogProps) {
  const [unticked, setUnticked] = useState<ReadonlySet<string>>(new Set());
  const chosen = branches.filter((b) => !unticked.has(b.name));
  const note = squashNote(chosen.filter((b) => b.state === 'squashed').length);
  const n = chosen.length;
  const flip = (name: string) =>
    setUnticked((prev) => {
      const next = new Set(prev);
      if (next.has(name)) next.delete(name);
      else next.add(name);
      return next;
    });
  return (
    <Dialog title="Delete finished branches" onClose={onClose}>
      <p className="dialog-body">These have already landed in the trunk. Untick anything you want to keep.</p>
      <ul className="finished-list">
        {branches.map((b) => (
          <li key={b.name}>
            <label>
              <input type="checkbox" checked={!unticked.has(b.name)} onChange={() => flip(b.name)} />
              <span className="finished-name">{b.name}</span>
            </label>
            {b.state === 'squashed' ? (
              <span
                className="tag"
                title={
                  b.landedIn
                    ? `Its change is commit ${b.landedIn.slice(0, 7)} on the trunk`
                    : 'Found by matching the change, not the history'
                }
              >
                squashed
              </span>
            ) : (
              <span className="tag tag-quiet">merged</span>
            )}
          </li>
        ))}
      </ul>
      {note && <p className="dialog-note">{note}</p>}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="button button-danger" disabled={busy || n === 0} onClick={() => onConfirm(chosen)}>
          {`Delete ${n} branch${n === 1 ? '' : 'es'}`}
        </button>
      </div>
    </Dialog>
  );
}
