// Settings: forge accounts, the repository's identity, and appearance.
import { useState } from 'react';
import type { IdentityDto } from '../../generated/commands';
import type { DiffOptions, Theme } from '../../state/session';
import { Dialog } from '../../ui/primitives';
import { AppearancePane } from '../AppearancePane';
import { AccountsPane } from '../settings/AccountsPane';
import { IdentityPane } from '../settings/IdentityPane';
import { settingsSections, type SectionId } from '../settings/forges';
import type { PaneDeps } from '../settings/deps';

export interface SettingsDialogProps extends PaneDeps {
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

export function SettingsDialog(props: SettingsDialogProps) {
  const { path, identity, busy, onClose, api, pickFolder } = props;
  const [section, setSection] = useState<SectionId>('accounts');
  return (
    <Dialog title="Settings" onClose={onClose} wide>
      <div className="settings">
        <nav className="settings-nav" aria-label="Settings sections">
          {settingsSections.map((s) => (
            <button
              key={s.id}
              type="button"
              className={s.id === section ? 'settings-tab on' : 'settings-tab'}
              aria-current={s.id === section ? 'true' : undefined}
              onClick={() => setSection(s.id)}
            >
              {s.label}
            </button>
          ))}
        </nav>
        {section === 'accounts' ? (
          <AccountsPane path={path} onOpened={props.onOpenRepository} api={api} pickFolder={pickFolder} />
        ) : section === 'identity' ? (
          <IdentityPane identity={identity} busy={busy} onSave={props.onSaveIdentity} onClear={props.onClearIdentity} />
        ) : (
          <AppearancePane
            theme={props.theme}
            diffOptions={props.diffOptions}
            texture={props.texture}
            onTheme={props.onTheme}
            onDiffOptions={props.onDiffOptions}
            onTexture={props.onTexture}
          />
        )}
      </div>
      <div className="dialog-actions">
        <button type="button" className="button button-primary" onClick={onClose}>
          Done
        </button>
      </div>
    </Dialog>
  );
}
