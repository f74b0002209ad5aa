// The commit message editor at the foot of the changes panel.
import { useState, type FormEvent, type KeyboardEvent } from 'react';
import type { IdentityDto } from '../../api';
import { Tooltip } from '../../ui/primitives';
import {
  amendFields,
  commitAllowed,
  commitMessage,
  identityComplete,
  subjectState,
  SUBJECT_MAX,
  submitLabel,
  submitTooltip,
  type HeadMessage,
} from './commitBox';

export interface CommitBoxProps {
  stagedCount: number;
  busy: boolean;
  identity: IdentityDto | null;
  headMessage: HeadMessage | null;
  signing: string | null;
  /**
   * Sends the message; answers whether the commit was written. The fields
   * are emptied only then, so a refused commit keeps what was typed.
   */
  onCommit: (message: string, opts: { amend: boolean }) => Promise<boolean> | boolean | void;
  onFixIdentity: () => void;
}

function IdentityLine({ identity, onFix }: { identity: IdentityDto | null; onFix: () => void }) {
  if (!identity) return null;
  if (identity.source === 'unset') {
    return (
      <button type="button" className="identity unset" onClick={onFix}>
        No name or email set — committing will fail. Set one.
      </button>
    );
  }
  if (!identity.email) return null;
  const local = identity.source === 'local';
  return (
    <Tooltip label={local ? 'Set on this repository' : 'Inherited from your global config — click to set one for this repository'}>
      <button type="button" className="identity" onClick={onFix}>
        <span className="who">{identity.name || identity.email}</span>
        <span className="where">{local ? 'this repo' : 'global'}</span>
      </button>
    </Tooltip>
  );
}

function SigningNote({ signing }: { signing: string | null }) {
  if (!signing || signing === 'none') return null;
  if (signing === 'x509') {
    return (
      <Tooltip label="This repository signs with x509, which Velmor cannot drive — the commit will be refused rather than written unsigned.">
        <span className="signing-note cannot" tabIndex={0}>cannot sign</span>
      </Tooltip>
    );
  }
  const tip = signing === 'ssh'
    ? 'Every commit is signed with your ssh key. If it cannot be signed, it is not written.'
    : 'Every commit is signed with gpg. If it cannot be signed, it is not written.';
  return (
    <Tooltip label={tip}>
      <span className="signing-note" tabIndex={0}>signed</span>
    </Tooltip>
  );
}

export function CommitBox({ stagedCount, busy, identity, headMessage, signing, onCommit, onFixIdentity }: CommitBoxProps) {
  const [subject, setSubject] = useState('');
  const [body, setBody] = useState('');
  const [amend, setAmend] = useState(false);
  const [signOff, setSignOff] = useState(false);
  const [sending, setSending] = useState(false);

  const complete = identityComplete(identity);
  const allowed = commitAllowed(subject, amend, stagedCount);
  const state = subjectState(subject);
  const tip = submitTooltip(subject, amend, stagedCount);

  const send = async () => {
    if (!allowed || busy || sending) return;
    const sent = { subject, body };
    setSending(true);
    let ok: boolean;
    try {
      ok = (await onCommit(commitMessage(subject, body, signOff, identity), { amend })) !== false;
    } catch {
      ok = false;
    } finally {
      setSending(false);
    }
    if (!ok) return;
    // Only what was sent is emptied: text typed while the commit ran stays.
    setSubject((s) => (s === sent.subject ? '' : s));
    setBody((b) => (b === sent.body ? '' : b));
    setAmend(false);
  };

  const onSubmit = (e: FormEvent) => {
    e.preventDefault();
    void send();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
      e.preventDefault();
      void send();
    }
  };

  const toggleAmend = (on: boolean) => {
    const next = amendFields(on, { subject, body }, headMessage);
    setSubject(next.subject);
    setBody(next.body);
    setAmend(on);
  };

  const subjectClass = state.mark ? `subject ${state.mark}` : 'subject';
  const button = (
    <button type="submit" className="button button-primary primary commit-submit" disabled={busy || sending || !allowed}>
      {submitLabel(amend, stagedCount)}
    </button>
  );

  return (
    <form className="commit-box" onSubmit={onSubmit}>
      <IdentityLine identity={identity} onFix={onFixIdentity} />
      <div className="subject-row">
        <input
          className={subjectClass}
          type="text"
          aria-label="Commit subject"
          placeholder={amend ? 'Amended subject' : 'Summary of the change'}
          maxLength={SUBJECT_MAX}
          value={subject}
          onChange={(e) => setSubject(e.target.value.slice(0, SUBJECT_MAX))}
          onKeyDown={onKeyDown}
        />
        {state.counterTip && (
          <Tooltip label={state.counterTip}>
            <span className={state.mark === 'over' ? 'counter over' : 'counter'}>{subject.length}</span>
          </Tooltip>
        )}
      </div>
      <textarea
        className="body"
        rows={3}
        aria-label="Commit body"
        placeholder="Why, if it is not obvious"
        value={body}
        onChange={(e) => setBody(e.target.value)}
        onKeyDown={onKeyDown}
      />
      <div className="commit-actions">
        <Tooltip label="Replace the last commit instead of adding one">
          <span className="check-host"><label className="check">
            <input type="checkbox" checked={amend} disabled={!headMessage} onChange={(e) => toggleAmend(e.target.checked)} />
            Amend
          </label></span>
        </Tooltip>
        <Tooltip label={complete ? 'Add a Signed-off-by line' : 'Needs a name and email — set an identity first'}>
          <span className="check-host"><label className="check">
            <input type="checkbox" checked={signOff && complete} disabled={!complete} onChange={(e) => setSignOff(e.target.checked)} />
            Sign off
          </label></span>
        </Tooltip>
        <SigningNote signing={signing} />
        <span className="spacer" />
        {tip ? <Tooltip label={tip}><span className="submit-host">{button}</span></Tooltip> : button}
      </div>
    </form>
  );
}
