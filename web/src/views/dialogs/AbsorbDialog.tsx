// Uncommitted hunks absorbed as fixup commits into the commits they belong to.
import type { AbsorbPlanDto } from '../../generated/commands';
import { Dialog, StartCut } from '../../ui/primitives';
import '../rewrite/rewrite.css';

export interface AbsorbDialogProps {
  plan: AbsorbPlanDto;
  busy: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function AbsorbDialog({ plan, busy, onConfirm, onCancel }: AbsorbDialogProps) {
  const targets = plan.targets.length;
  const hunks = plan.targets.reduce((sum, t) => sum + t.hunks.length, 0);
  return (
    <Dialog title="Absorb changes" onClose={onCancel}>
      {targets === 0 ? (
        <p className="dialog-body">Nothing here belongs to a commit on this branch.</p>
      ) : (
        <>
          <p className="dialog-body">
            {plural(hunks, 'change', 'changes')} into {plural(targets, 'commit', 'commits')}, as <code>fixup!</code> commits on top.
            Nothing is rewritten until you fold them in.
          </p>
          <ul className="absorb-list">
            {plan.targets.map((t) => (
              <li key={t.commit} className="absorb-target">
                <div className="absorb-head">
                  <span className="sha">{t.short}</span>
                  <span className="absorb-summary">{t.summary}</span>
                </div>
                {t.hunks.map((h, i) => (
                  <div key={i} className="absorb-hunk">
                    <StartCut className="path" text={h.path} />
                    <span className="add">+{h.added}</span>
                    <span className="del">−{h.removed}</span>
                  </div>
                ))}
              </li>
            ))}
          </ul>
        </>
      )}
      {plan.unplaced.length > 0 && (
        <>
          <p className="absorb-aside">Left alone — these need you to decide:</p>
          <ul className="absorb-list">
            {plan.unplaced.map((u, i) => (
              <li key={i} className="absorb-hunk">
                <StartCut className="path" text={u.path} />
                <span className="absorb-reason">{u.reason}</span>
              </li>
            ))}
          </ul>
        </>
      )}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="button button-primary" disabled={busy || targets === 0} onClick={onConfirm}>
          {targets === 1 ? 'Write 1 fixup' : `Write ${targets} fixups`}
        </button>
      </div>
    </Dialog>
  );
}
