// Ignores a file by a chosen pattern and destination, with a live preview.
export interface IgnoreDialogProps {
  path: string;
  file: string;
  busy: boolean;
  onConfirm: (pattern: string, destination: string) => void;
  onClose: () => void;
}

export function IgnoreDialog(_: IgnoreDialogProps) {
  return null;
}
