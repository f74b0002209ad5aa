// Settings: appearance, diff options, identity and forge accounts.
import type { IdentityDto } from '../../generated/commands';
import type { DiffOptions, Theme } from '../../state/session';

export interface SettingsDialogProps {
  path: string | null;
  identity: IdentityDto | null;
  busy: boolean;
  theme: Theme;
  onTheme: (theme: Theme) => void;
  diffOptions: DiffOptions;
  onDiffOptions: (options: DiffOptions) => void;
  texture: boolean;
  onTexture: (on: boolean) => void;
  onSaveIdentity: (name: string, email: string) => void;
  onClearIdentity: () => void;
  /** Opens a repository (a fresh clone) in a new tab. */
  onOpenRepository: (path: string) => void;
  onClose: () => void;
}

export function SettingsDialog(_: SettingsDialogProps) {
  return null;
}
