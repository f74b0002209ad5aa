// Deletes the branches whose work is already on the trunk, together.
import type { BranchDto } from '../../generated/commands';

export interface FinishedDialogProps {
  branches: BranchDto[];
  busy: boolean;
  onConfirm: (chosen: BranchDto[]) => void;
  onClose: () => void;
}

export function FinishedDialog(_: FinishedDialogProps) {
  return null;
}
