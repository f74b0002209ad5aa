// The repository's own commit identity: set it, or clear it back to the global one.
import { useState, type FormEvent } from 'react';
import type { IdentityDto } from '../../generated/commands';
import { Dialog } from '../../ui/primitives';
import { identityFields, identityLead, identityToSave } from '../settings/identity';

export interface IdentityDialogProps {
  identity: IdentityDto | null;
  busy: boolean;
  onSave: (name: string, email: string) => void;
  onClear: () => void;
  onClose: () => void;
}

export function IdentityDialog({ identity, busy, onSave, onClear, onClose }: IdentityDialogProps) {
  const [fields] = useState(() => identityFields(identity));
  const [name, setName] = useState(fields.name);
  const [email, setEmail] = useState(fields.email);
  const local = identity?.source === 'local';
  const ready = identityToSave(name, email);
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!ready || busy) return;
    onSave(ready.name, ready.email);
    onClose();
  };
  return (
    <Dialog title="Identity for this repository" onClose={onClose}>
      <form onSubmit={submit}>
        <p className="dialog-body">{identityLead(identity, 'dialog')}</p>
        <label className="field-label">
          Name
          <input
            type="text"
            value={name}
            placeholder={local ? undefined : identity?.name || 'Your name'}
            onChange={(e) => setName(e.target.value)}
          />
        </label>
        <label className="field-label">
          Email
          <input
            type="email"
            value={email}
            placeholder={local ? undefined : identity?.email || 'you@example.com'}
            onChange={(e) => setEmail(e.target.value)}
          />
        </label>
        <div className="dialog-actions">
          {local && (
            <button
              type="button"
              className="button"
              disabled={busy}
              onClick={() => {
                onClear();
                onClose();
              }}
            >
              Use my global identity
            </button>
          )}
          <button type="button" className="button" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="button button-primary" disabled={!ready || busy}>
            Set for this repository
          </button>
        </div>
      </form>
    </Dialog>
  );
}
