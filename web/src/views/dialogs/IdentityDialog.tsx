// The repository's own commit identity: set it, or clear it back to the global one.
import type { IdentityDto } from '../../generated/commands';

export interface IdentityDialogProps {
  identity: IdentityDto | null;
  busy: boolean;
  onSave: (name: string, email: string) => void;
  onClear: () => void;
  onClose: () => void;
}

export function IdentityDialog(_: IdentityDialogProps) {
  return null;
}
