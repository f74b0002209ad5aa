// A branch's own commits as an editable plan: reorder, reword, drop, squash, fix up.
import { useEffect, useRef, useState } from 'react';
import type { RewriteStepDto, RewriteStepInput } from '../../generated/commands';
import { Dialog } from '../../ui/primitives';
import {
  blankReword,
  fieldText,
  firstFolds,
  fromPlan,
  move,
  remaining,
  rewriteVerbs,
  setMessage,
  setVerb,
  toInputs,
  type EditStep,
  type Verb,
} from '../rewrite/plan';
import '../rewrite/rewrite.css';

export interface RewriteDialogProps {
  steps: RewriteStepDto[];
  busy: boolean;
  /** Runs the edited plan; the dialog is closed by its caller when that succeeded. */
  onApply: (steps: RewriteStepInput[]) => void;
  onCancel: () => void;
}

function MessageField({ step, onChange }: { step: EditStep; onChange: (text: string) => void }) {
  const field = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    field.current?.focus();
  }, []);
  const text = fieldText(step);
  return (
    <textarea
      ref={field}
      className="rewrite-message"
      aria-label={`Message of ${step.short}`}
      value={text}
      rows={Math.min(8, Math.max(2, text.split('\n').length))}
      spellCheck
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

export function RewriteDialog({ steps: initial, busy, onApply, onCancel }: RewriteDialogProps) {
  const [steps, setSteps] = useState<EditStep[]>(() => fromPlan(initial));
  const n = remaining(steps);
  const folding = firstFolds(steps);
  const blank = blankReword(steps);
  return (
    <Dialog title="Rewrite this branch" onClose={onCancel} wide>
      <p className="dialog-body">
        Oldest first — the order they will be replayed in, which is upside down from the history pane. Folding goes{' '}
        <strong>into the one above</strong>.
      </p>
      <ol className="rewrite-list">
        {steps.map((s, i) => {
          const verb = rewriteVerbs.find((v) => v.verb === s.verb) ?? rewriteVerbs[0];
          return (
            <li key={s.commit} className={`rewrite-step ${s.verb}`}>
              <div className="rewrite-move">
                <button type="button" aria-label="Move up" disabled={i === 0} onClick={() => setSteps((p) => move(p, i, -1))}>
                  ↑
                </button>
                <button
                  type="button"
                  aria-label="Move down"
                  disabled={i === steps.length - 1}
                  onClick={() => setSteps((p) => move(p, i, 1))}
                >
                  ↓
                </button>
              </div>
              <select
                className="rewrite-verb"
                aria-label={`What to do with ${s.short}`}
                title={verb.hint}
                value={verb.verb}
                onChange={(e) => setSteps((p) => setVerb(p, i, e.target.value as Verb))}
              >
                {rewriteVerbs.map((v) => (
                  <option key={v.verb} value={v.verb}>
                    {v.label}
                  </option>
                ))}
              </select>
              <div className="rewrite-body">
                {s.verb === 'reword' ? (
                  <MessageField step={s} onChange={(text) => setSteps((p) => setMessage(p, i, text))} />
                ) : (
                  <span className="rewrite-summary">{s.summary}</span>
                )}
                <span className="rewrite-meta">
                  <span className="sha">{s.short}</span> {s.author}
                </span>
              </div>
            </li>
          );
        })}
      </ol>
      {folding && <p className="rewrite-warning">The first commit has nothing above it to fold into.</p>}
      {blank && <p className="rewrite-warning">A reworded commit needs a message.</p>}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          className="button button-primary"
          disabled={busy || folding || blank}
          onClick={() => onApply(toInputs(steps))}
        >
          {n === 1 ? 'Rewrite to 1 commit' : `Rewrite to ${n} commits`}
        </button>
      </div>
    </Dialog>
  );
}
