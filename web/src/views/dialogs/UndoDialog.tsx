// Takes the current branch back to where it was before its last move.
import type { UndoableDto } from '../../api';
import { Dialog } from '../../ui/primitives';
import { describeReflogAction, shortId, undoDiskText } from './undo';

export interface UndoDialogProps {
  undoable: UndoableDto;
  busy: boolean;
  onClose: () => void;
  /** Called with whether to keep the changes the move produced. */
  onUndo: (keepChanges: boolean) => void;
}

export function UndoDialog({ undoable: u, busy, onClose, onUndo }: UndoDialogProps) {
  return (
    <Dialog title="Undo" onClose={onClose}>
      <div className="dialog-body">
        <p>
          Move <strong>{u.branch}</strong> back to where it was before <span className="mono">{describeReflogAction(u.what)}</span>.
        </p>
        <p className="undo-move mono">
          <span className="from">{shortId(u.from)}</span> <span aria-hidden="true">→</span> <span className="to">{shortId(u.to)}</span>
        </p>
        <p>{undoDiskText(u.dirty)}</p>
      </div>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        {!u.dirty && (
          <button type="button" className="button button-danger" disabled={busy} onClick={() => onUndo(false)}>
            Undo and discard
          </button>
        )}
        <button type="button" className="button button-primary" disabled={busy} onClick={() => onUndo(true)}>
          Undo, keeping the changes
        </button>
      </div>
    </Dialog>
  );
}
