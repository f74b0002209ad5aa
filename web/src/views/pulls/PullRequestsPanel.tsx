// The open change requests of the repository's forge, each with its review,
// check-out and web page.
import type { PullDto, RemoteDto } from '../../generated/commands';
import { EmptyState } from '../../ui/primitives';
import { plural } from './pulls';

export interface PullRequestsPanelProps {
  pulls: PullDto[];
  remote: RemoteDto | null;
  localBranches: string[];
  error: string | null;
  busy: boolean;
  onOpen: (url: string) => void;
  onCheckout: (branch: string) => void;
  onReview: (pull: PullDto) => void;
  onRefresh: () => void;
}

export function PullRequestsPanel({ pulls, remote, localBranches, error, busy, onOpen, onCheckout, onReview, onRefresh }: PullRequestsPanelProps) {
  const word = remote?.changeRequest || 'change request';
  const local = new Set(localBranches);
  return (
    <section className="panel pulls-panel">
      <div className="panel-head">
        <span>
          Open {word}
          {plural(pulls.length)}
        </span>
        <span className="num">{pulls.length}</span>
      </div>
      <div className="panel-scroll">
        {error !== null ? (
          <EmptyState title={`Could not read ${word}s`} body={error} centred />
        ) : pulls.length === 0 ? (
          <EmptyState title={`No open ${word}s`} body="Nothing is waiting on review here." centred />
        ) : (
          pulls.map((p) => (
            <article key={p.number} className="pull">
              <div className="pull-head">
                <span className="pull-number mono">#{p.number}</span>
                <span className="pull-title">{p.title}</span>
                {p.draft && <span className="pull-draft">draft</span>}
              </div>
              <div className="pull-meta">
                <span>{p.author}</span>
                <span className="pull-branches mono">
                  {p.source} → {p.target}
                </span>
                {p.comments > 0 && (
                  <span>
                    {p.comments} {p.comments === 1 ? 'comment' : 'comments'}
                  </span>
                )}
              </div>
              <div className="pull-actions">
                <button type="button" className="button button-small button-primary" onClick={() => onReview(p)}>
                  Review
                </button>
                {local.has(p.source) ? (
                  <button type="button" className="button button-small" disabled={busy} onClick={() => onCheckout(p.source)}>
                    Check out
                  </button>
                ) : (
                  <span className="pull-hint">fetch to get {p.source}</span>
                )}
                <button type="button" className="button button-small" onClick={() => onOpen(p.url)}>
                  Open on the web
                </button>
              </div>
            </article>
          ))
        )}
      </div>
      <div className="conflict-actions">
        <button type="button" className="button button-small" disabled={busy} onClick={onRefresh}>
          Refresh
        </button>
      </div>
    </section>
  );
}
