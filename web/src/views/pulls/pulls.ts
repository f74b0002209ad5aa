// The pulls mode's words and groupings, and the App work behind its buttons.
import type { CommentDto, RemoteDto } from '../../generated/commands';
import type { AppController, AppState } from '../../state/app';
import { openUrl } from '../../shell';

/** "pull request", "merge request" or "change" from the first remote; "change request" without one. */
export const requestWord = (remotes: RemoteDto[]): string => remotes[0]?.changeRequest || 'change request';

/** "s" unless the count is exactly one. */
export const plural = (n: number): string => (n === 1 ? '' : 's');

const knownStates = new Set(['approved', 'changes-requested', 'commented']);

/**
 * The badge class of a review state. The state comes from the forge, so it
 * only picks one of a fixed set of names; any other state is a plain pill.
 */
export function reviewStateClass(state: string): string {
  const word = state.replace(' ', '-');
  return `review-state ${knownStates.has(word) ? word : 'other'}`;
}

export interface CommentGroup {
  path: string | null;
  label: string;
  comments: CommentDto[];
}

/** Code comments grouped by file in order of first appearance; path-less ones under "elsewhere". */
export function groupByFile(comments: CommentDto[]): CommentGroup[] {
  const groups = new Map<string | null, CommentGroup>();
  for (const c of comments) {
    const key = c.path ?? null;
    let g = groups.get(key);
    if (!g) {
      g = { path: key, label: key ?? 'elsewhere', comments: [] };
      groups.set(key, g);
    }
    g.comments.push(c);
  }
  return [...groups.values()];
}

/** Opens a request's page; when the desktop cannot, its address shows so it can be copied. */
export async function openRequestPage(c: AppController, url: string, open: (url: string) => Promise<void> = openUrl): Promise<void> {
  try {
    await open(url);
  } catch {
    c.push('info', url);
  }
}

/**
 * What changes when the App's repository changes: a request opened in one
 * repository is not shown over another's. The App runs this on every new
 * repository record; `watchOpenPull` does the same from outside the store.
 */
export function pullsOnRepoChange(prev: Pick<AppState, 'repo'>, next: Pick<AppState, 'repo' | 'openPull'>): Partial<AppState> {
  const from = prev.repo?.path ?? null;
  const to = next.repo?.path ?? null;
  return from !== null && from !== to && next.openPull !== null ? { openPull: null } : {};
}

const watched = new WeakSet<AppController>();

/** Clears the open request whenever the controller's repository changes (once per controller). */
export function watchOpenPull(c: AppController): void {
  if (watched.has(c)) return;
  watched.add(c);
  let seen: Pick<AppState, 'repo'> = { repo: c.getState().repo };
  c.subscribe(() => {
    const s = c.getState();
    if (s.repo?.path === seen.repo?.path) return;
    const prev = seen;
    seen = { repo: s.repo };
    const patch = pullsOnRepoChange(prev, s);
    if (Object.keys(patch).length > 0) c.set(patch);
  });
}

