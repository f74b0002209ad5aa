// The Identity section of the settings: this repository's commit identity.
import { useState } from 'react';
import type { IdentityDto } from '../../generated/commands';
import { identityFields, identityLead, identityToSave } from './identity';

interface Props {
  identity: IdentityDto | null;
  onSave: (name: string, email: string) => void;
  onClear: () => void;
  busy?: boolean;
}

export function IdentityPane({ identity, onSave, onClear, busy }: Props) {
  const [fields] = useState(() => identityFields(identity));
  const [name, setName] = useState(fields.name);
  const [email, setEmail] = useState(fields.email);
  const local = identity?.source === 'local';
  const ready = identityToSave(name, email);
  return (
    <div className="settings-pane">
      <p className="settings-lead">{identityLead(identity, 'pane')}</p>
      <label className="field-label">
        Name
        <input type="text" value={name} placeholder={local ? '' : (identity?.name ?? '')} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="field-label">
        Email
        <input type="email" value={email} placeholder={local ? '' : (identity?.email ?? '')} onChange={(e) => setEmail(e.target.value)} />
      </label>
      <div className="settings-actions">
        {local && (
          <button type="button" className="button button-danger" disabled={busy} onClick={onClear}>
            Use the global one
          </button>
        )}
        <button
          type="button"
          className="button button-primary"
          disabled={!ready || busy}
          onClick={() => ready && onSave(ready.name, ready.email)}
        >
          Set for this repository
        </button>
      </div>
    </div>
  );
}
