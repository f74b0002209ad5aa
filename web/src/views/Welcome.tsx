// The welcome screen, shown while no repository is open.
import type { RecentRepo } from '../state/session';
import { AppMark } from '../ui/icons';
import { StartCut } from '../ui/primitives';
import { KanaBackground } from './kana/KanaBackground';

interface Props {
  busy: boolean;
  recents: RecentRepo[];
  onOpen: () => void;
  onClone: () => void;
  onOpenRecent: (path: string) => void;
  onTogglePin: (path: string) => void;
  onForget: (path: string) => void;
  /** The animated background is on. */
  texture?: boolean;
  children?: React.ReactNode;
}

export function Welcome({ busy, recents, onOpen, onClone, onOpenRecent, onTogglePin, onForget, texture, children }: Props) {
  return (
    <div className="welcome">
      {texture && <KanaBackground />}
      <span className="welcome-mark">
        <AppMark size={56} />
      </span>
      <h1>Velmor</h1>
      <p>Open a repository and start working — branches, history, conflicts and remotes, with nothing to set up first.</p>
      <div className="welcome-actions">
        <button type="button" className="button button-primary" disabled={busy} onClick={onOpen}>
          {busy ? 'Opening…' : 'Open a repository'}
        </button>
        <button type="button" className="button" disabled={busy} onClick={onClone}>
          Clone…
        </button>
      </div>
      {recents.length > 0 && (
        <section className="recents">
          <h2>Recent</h2>
          {recents.map((r) => (
            <div key={r.path} className="recent-row">
              <button type="button" className="recent" title={r.path} disabled={busy} onClick={() => onOpenRecent(r.path)}>
                <span className="recent-name">{r.name}</span>
                <StartCut className="recent-path mono" text={r.path} />
              </button>
              <button
                type="button"
                className={r.pinned ? 'pin on' : 'pin'}
                title={r.pinned ? 'Unpin' : 'Pin to the top'}
                aria-label={r.pinned ? `Unpin ${r.name}` : `Pin ${r.name}`}
                onClick={() => onTogglePin(r.path)}
              >
                ★
              </button>
              <button type="button" className="pin forget" title="Forget this one" aria-label={`Forget ${r.name}`} onClick={() => onForget(r.path)}>
                ×
              </button>
            </div>
          ))}
        </section>
      )}
      {children}
    </div>
  );
}
