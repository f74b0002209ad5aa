// The form that signs a host in: kind, address, username and a token that is
// checked or saved through git's credential store and kept nowhere else.
import { useState } from 'react';
import { errorText } from '../../shell';
import { addressAfterKindChange, forgeKinds, kindOf } from './forges';
import { apiOf, type PaneDeps } from './deps';

interface Props extends PaneDeps {
  path: string | null;
  onClose: () => void;
  onAdded: () => void;
}

export function AddAccountPane({ path, onClose, onAdded, ...deps }: Props) {
  const api = apiOf(deps);
  const [kind, setKind] = useState('github');
  const [address, setAddress] = useState(kindOf('github')?.address ?? '');
  const [username, setUsername] = useState('');
  const [token, setToken] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirmed, setConfirmed] = useState<string | null>(null);
  const blocked = busy || address === '' || token === '';

  const check = async () => {
    setBusy(true);
    setError(null);
    try {
      setConfirmed(await api.check_account({ host: address, kind, username, secret: token }));
    } catch (e) {
      setConfirmed(null);
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      await api.connect_account({ path: path ?? '', host: address, kind, username, secret: token });
      setBusy(false);
      onAdded();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  return (
    <div className="settings-pane">
      <p className="settings-lead">
        A token rather than a password: every one of these hosts has stopped accepting passwords over https. Velmor stores it with{' '}
        <span className="mono">git credential</span> and never keeps a copy.
      </p>
      {error !== null && <p className="settings-error">{error}</p>}
      <label className="field-label">
        Host
        <select
          value={kind}
          onChange={(e) => {
            const next = e.target.value;
            setAddress(addressAfterKindChange(address, kind, next));
            setKind(next);
            setConfirmed(null);
            setError(null);
          }}
        >
          {forgeKinds.map((k) => (
            <option key={k.id} value={k.id}>
              {k.label}
            </option>
          ))}
        </select>
      </label>
      <label className="field-label">
        Address
        <input
          type="text"
          value={address}
          placeholder="git.example.com"
          spellCheck={false}
          onChange={(e) => {
            setAddress(e.target.value);
            setConfirmed(null);
          }}
        />
      </label>
      <label className="field-label">
        Username
        <input
          type="text"
          value={username}
          placeholder="your account name on that host"
          spellCheck={false}
          onChange={(e) => {
            setUsername(e.target.value);
            setConfirmed(null);
          }}
        />
      </label>
      <label className="field-label">
        {kindOf(kind)?.secretLabel ?? 'Token'}
        <input
          type="password"
          value={token}
          placeholder="pasted from the host"
          autoComplete="off"
          spellCheck={false}
          onChange={(e) => {
            setToken(e.target.value);
            setConfirmed(null);
          }}
        />
      </label>
      {confirmed !== null && (
        <p className="settings-ok">
          {address} says this token belongs to <strong>{confirmed}</strong>.
        </p>
      )}
      <div className="settings-actions">
        <button type="button" className="button" onClick={onClose}>
          Back
        </button>
        <button type="button" className="button" disabled={blocked} onClick={() => void check()}>
          Check it
        </button>
        <button type="button" className="button button-primary" disabled={blocked} onClick={() => void save()}>
          Save
        </button>
      </div>
    </div>
  );
}
