// A branch's own commits as an editable plan: reorder, reword, drop, squash, fix up.
import type { RewriteStepDto, RewriteStepInput } from '../../generated/commands';

export interface RewriteDialogProps {
  steps: RewriteStepDto[];
  busy: boolean;
  /** Runs the edited plan; the dialog is closed by its caller when that succeeded. */
  onApply: (steps: RewriteStepInput[]) => void;
  onCancel: () => void;
}

export function RewriteDialog(_: RewriteDialogProps) {
  return null;
}
