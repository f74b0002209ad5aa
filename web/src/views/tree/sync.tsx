// How a local branch stands against its upstream: a state, a sentence, and a
// small badge with a glyph and the counts.
import type { TrackedDto } from '../../api';

export type SyncKind = 'level' | 'ahead' | 'behind' | 'diverged' | 'untracked' | 'gone';

export interface SyncState {
  kind: SyncKind;
  ahead: number;
  behind: number;
}

export function syncState(t: TrackedDto | null | undefined): SyncState {
  const none = { ahead: 0, behind: 0 };
  if (!t) return { kind: 'untracked', ...none };
  if (t.gone) return { kind: 'gone', ...none };
  if (!t.upstream) return { kind: 'untracked', ...none };
  const { ahead, behind } = t;
  if (ahead > 0 && behind > 0) return { kind: 'diverged', ahead, behind };
  if (ahead > 0) return { kind: 'ahead', ahead, behind: 0 };
  if (behind > 0) return { kind: 'behind', ahead: 0, behind };
  return { kind: 'level', ...none };
}

export function syncText(s: SyncState, branch: string, upstream?: string | null): string {
  const u = upstream || 'its upstream';
  switch (s.kind) {
    case 'level':
      return `In step with ${u}`;
    case 'ahead':
      return `${s.ahead} to push to ${u}`;
    case 'behind':
      return `${s.behind} to pull from ${u}`;
    case 'diverged':
      return `Diverged from ${u} — ${s.ahead} to push, ${s.behind} to pull`;
    case 'untracked':
      return `${branch} is not on any remote yet — nothing to compare against`;
    case 'gone':
      return `${u} no longer exists — the branch was probably merged and tidied up`;
  }
}

const head = (d: string) => <path d={d} strokeLinecap="round" strokeLinejoin="round" />;
const discs = (
  <>
    <circle cx={3} cy={5} r={2.5} fill="currentColor" stroke="none" />
    <circle cx={15} cy={5} r={2.5} fill="currentColor" stroke="none" />
  </>
);
const mutedDisc = <circle cx={3} cy={5} r={2.5} fill="var(--muted-foreground, currentColor)" stroke="none" />;

const DRAWINGS: Record<SyncKind, JSX.Element> = {
  untracked: (
    <>
      {mutedDisc}
      <circle cx={15} cy={5} r={2} strokeWidth={1} strokeOpacity={0.45} />
    </>
  ),
  gone: (
    <>
      {mutedDisc}
      <path d="M12.4 2.4 17.6 7.6M17.6 2.4 12.4 7.6" />
    </>
  ),
  level: (
    <>
      {discs}
      <path d="M6 5h6" />
    </>
  ),
  ahead: (
    <>
      {discs}
      <path d="M6 5h6" />
      {head('M9.8 3.2 12 5 9.8 6.8')}
    </>
  ),
  behind: (
    <>
      {discs}
      <path d="M12 5H6" />
      {head('M8.2 3.2 6 5 8.2 6.8')}
    </>
  ),
  diverged: (
    <>
      {discs}
      <path d="M6 3h6" />
      {head('M10 1.4 12 3 10 4.6')}
      <path d="M6 7h6" />
      {head('M8 5.4 6 7 8 8.6')}
    </>
  ),
};

export function SyncGlyph({ kind }: { kind: SyncKind }) {
  return (
    <svg width={18} height={10} viewBox="0 0 18 10" fill="none" stroke="currentColor" strokeWidth={1.2} aria-hidden="true" focusable="false">
      {DRAWINGS[kind]}
    </svg>
  );
}

export function SyncBadge({ tracking, branch }: { tracking: TrackedDto | null | undefined; branch: string }) {
  const s = syncState(tracking);
  return (
    <span className={`sync sync-${s.kind}`} title={syncText(s, branch, tracking?.upstream)}>
      <SyncGlyph kind={s.kind} />
      {(s.kind === 'ahead' || s.kind === 'diverged') && <span className="sync-n ahead">{s.ahead}</span>}
      {(s.kind === 'behind' || s.kind === 'diverged') && <span className="sync-n behind">{s.behind}</span>}
    </span>
  );
}
