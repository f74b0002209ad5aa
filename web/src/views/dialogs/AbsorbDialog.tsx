// Uncommitted hunks absorbed as fixup commits into the commits they belong to.
import type { AbsorbPlanDto } from '../../generated/commands';

export interface AbsorbDialogProps {
  plan: AbsorbPlanDto;
  busy: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function AbsorbDialog(_: AbsorbDialogProps) {
  return null;
}
