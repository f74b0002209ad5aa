// Sits beside the App in the root: checks for a newer release at start and
// every 6 hours until one is found, answers the menu's "check-updates", and
// shows the notice while an update is known and not dismissed.
import { useEffect, useRef, useState } from 'react';
import { listen } from '../../shell';
import { Tooltip, useToast } from '../../ui/primitives';
import { CHECK_EVERY_MS, DOWNLOAD_PAGE, checkForUpdate, installUpdate, realShell, type UpdateShell } from './update';
import './update.css';

export interface KnownUpdate {
  version: string;
  update?: number;
}

type NoticeState = 'offered' | 'installing' | 'failed';

export const MANAGED_HINT =
  'Velmor was installed by your package manager, which owns these files — update it there. This link is for if you would rather have the standalone build.';

export function UpdateWatcher({ shell = realShell }: { shell?: UpdateShell }) {
  const push = useToast();
  const [known, setKnown] = useState<KnownUpdate | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const knownRef = useRef<KnownUpdate | null>(null);
  knownRef.current = known;

  // Background checks while no update is known.
  useEffect(() => {
    if (known) return;
    let stopped = false;
    const run = () =>
      void checkForUpdate(shell).then((r) => {
        if (!stopped && r.kind === 'available' && !knownRef.current) setKnown({ version: r.version, update: r.update });
      });
    run();
    const timer = window.setInterval(run, CHECK_EVERY_MS);
    return () => {
      stopped = true;
      window.clearInterval(timer);
    };
  }, [known, shell]);

  // The menu's check.
  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    listen<string>('menu', (id) => {
      if (String(id) !== 'check-updates') return;
      void checkForUpdate(shell).then((r) => {
        if (gone) return;
        if (r.kind === 'available') {
          setKnown({ version: r.version, update: r.update });
          setDismissed(false);
        } else if (r.kind === 'current') push('success', 'Velmor is up to date.');
        else push('danger', 'Could not check for updates.');
      });
    }).then(
      (stop) => (gone ? stop() : (off = stop)),
      () => {},
    );
    return () => {
      gone = true;
      off?.();
    };
  }, [shell, push]);

  if (!known || dismissed) return null;
  return <UpdateNotice key={`${known.version}:${known.update ?? ''}`} update={known} shell={shell} onLater={() => setDismissed(true)} />;
}

export function UpdateNotice({ update, shell, onLater }: { update: KnownUpdate; shell: UpdateShell; onLater: () => void }) {
  const [state, setState] = useState<NoticeState>('offered');
  const installable = update.update !== undefined && state !== 'failed';
  const install = () => {
    if (update.update === undefined) return;
    setState('installing');
    installUpdate(shell, update.update).catch(() => setState('failed'));
  };
  return (
    <div className="update-notice" role="status" aria-live="polite">
      <div className="update-text">
        <strong>Velmor {update.version} is available</strong>
        {state === 'failed' && <div>That did not install. Download it instead.</div>}
      </div>
      <div className="update-buttons">
        {installable ? (
          <button type="button" className="button button-primary" disabled={state === 'installing'} onClick={install}>
            {state === 'installing' ? 'Updating…' : 'Update'}
          </button>
        ) : (
          <Tooltip label={MANAGED_HINT}>
            <button type="button" className="button" aria-label="How to update" onClick={() => void shell.openUrl(DOWNLOAD_PAGE).catch(() => {})}>
              How to update
            </button>
          </Tooltip>
        )}
        <button type="button" className="button" onClick={onLater}>
          Later
        </button>
      </div>
    </div>
  );
}
