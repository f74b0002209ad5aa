// Moves a branch to a revision, keeping or discarding what lies between.
import { useState } from 'react';
import { Dialog } from '../../ui/primitives';

export type ResetMode = 'soft' | 'mixed' | 'hard';

export interface ResetDialogProps {
  branch: string;
  rev: string;
  busy: boolean;
  /** Uncommitted files a hard reset would wipe. */
  changed: number;
  onReset: (mode: ResetMode) => void;
  onClose: () => void;
}

export const resetModes: { mode: ResetMode; label: string; what: string }[] = [
  { mode: 'soft', label: 'Keep it staged', what: 'Everything since stays staged, ready to be committed again differently.' },
  { mode: 'mixed', label: 'Keep it as changes', what: 'Everything since becomes uncommitted changes in the working tree.' },
  {
    mode: 'hard',
    label: 'Throw it away',
    what: 'Everything since is gone from the working tree. This is the one thing here with no reflog entry to find it in again.',
  },
];

/** What a hard reset does to the uncommitted work as well, or null when there is none. */
export function wipeNote(changed: number): string | null {
  if (changed <= 0) return null;
  return `It also wipes the uncommitted changes in ${changed === 1 ? '1 file' : `${changed} files`} — they are in no commit, so nothing can bring them back.`;
}

export function ResetDialog({ branch, rev, busy, changed, onReset, onClose }: ResetDialogProps) {
  const [mode, setMode] = useState<ResetMode>('mixed');
  const hard = mode === 'hard';
  const wipe = hard ? wipeNote(changed) : null;
  return (
    <Dialog title="Reset this branch?" onClose={onClose}>
      <p className="dialog-body">
        {branch} will point at <span className="mono">{rev.slice(0, 8)}</span>. The commits after it stay in the reflog, so
        the move itself is recoverable — but anybody who has already pulled them has history you no longer have.
      </p>
      <div className="choices" role="radiogroup" aria-label="What happens to the work">
        {resetModes.map((m) => (
          <label
            key={m.mode}
            className={`choice${mode === m.mode ? ' on' : ''}${m.mode === 'hard' ? ' choice-danger' : ''}`}
          >
            <input type="radio" name="reset-mode" value={m.mode} checked={mode === m.mode} onChange={() => setMode(m.mode)} />
            <span className="choice-text">
              <span className="choice-label">{m.label}</span>
              <span className="choice-what">{m.what}</span>
            </span>
          </label>
        ))}
      </div>
      {wipe && <p className="dialog-note reset-wipe">{wipe}</p>}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          className={hard ? 'button button-danger' : 'button button-primary'}
          disabled={busy}
          onClick={() => {
            onReset(mode);
            onClose();
          }}
        >
          {hard ? 'Reset and discard' : 'Reset'}
        </button>
      </div>
    </Dialog>
  );
}
