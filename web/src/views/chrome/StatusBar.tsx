// The status bar: branch, counts and sync state.
import type { TrackingDto } from '../../api';

interface Props {
  branch: string | null;
  detached: boolean;
  changed: number;
  staged: number;
  /** Branches in flight; null while the stacks are being read. */
  stacked: number | null;
  needsRestack: number;
  finished: number;
  /** Rows of the loaded graph; null while the history is being read. */
  commits: number | null;
  /** Whether the history has older commits than the rows read. */
  cut?: boolean;
  tookMs: number | null;
  hasRemote: boolean;
  /** The current branch's upstream state; null when it has none. */
  tracking: TrackingDto | null;
  /** False while the remotes and the upstream state are still being read: nothing is said of them yet. */
  syncRead?: boolean;
}

export function syncText(hasRemote: boolean, tracking: TrackingDto | null): { text: string; behind: string | null } {
  if (!hasRemote) return { text: 'no remote', behind: null };
  if (!tracking) return { text: 'not pushed yet', behind: null };
  if (tracking.ahead === 0 && tracking.behind === 0) return { text: 'up to date', behind: null };
  return { text: tracking.ahead > 0 ? `↑${tracking.ahead}` : '', behind: tracking.behind > 0 ? `↓${tracking.behind}` : null };
}

/** The count of the graph's rows; when the history goes on past them, it says so. */
export function commitsText(commits: number, cut: boolean): string {
  return cut ? `first ${commits.toLocaleString('en-US')} commits` : `${commits.toLocaleString()} commits`;
}

export function StatusBar(p: Props) {
  const sync = p.syncRead === false ? { text: '', behind: null } : syncText(p.hasRemote, p.tracking);
  return (
    <footer className="statusbar">
      <span className="status-branch">
        <span className={p.changed > 0 ? 'status-dot dirty' : 'status-dot'} aria-hidden="true" />
        <span className="status-branch-name" dir="auto" title={p.detached ? undefined : p.branch ?? undefined}>
          {p.detached ? 'detached HEAD' : p.branch ?? 'no commits'}
        </span>
      </span>
      <span>
        {p.changed === 0 ? 'clean' : `${p.changed} changed`}
        {p.staged > 0 && ` · ${p.staged} staged`}
      </span>
      {p.stacked !== null && (
        <span>
          {`${p.stacked} stacked`}
          {p.needsRestack > 0 && <span className="warn">{` · ${p.needsRestack} stale`}</span>}
        </span>
      )}
      {p.finished > 0 && <span>{`${p.finished} finished`}</span>}
      <span className="status-spacer" />
      <span className="status-sync">
        {sync.text}
        {sync.text && sync.behind && ' '}
        {sync.behind && <span className="warn">{sync.behind}</span>}
      </span>
      <span className="status-commits">
        {p.commits === null ? 'reading history…' : commitsText(p.commits, p.cut ?? false)}
        {p.commits !== null && p.tookMs !== null && ` · ${p.tookMs}ms`}
      </span>
    </footer>
  );
}
