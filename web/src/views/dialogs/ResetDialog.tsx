// Moves a branch to a revision, keeping or discarding what lies between.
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

export function ResetDialog(_: ResetDialogProps) {
  return null;
}
