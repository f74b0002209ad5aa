// The session object: the page's one persistent state, read once at start and
// written whole (one write in flight, one queued) after every change.
import { lastPathComponent } from '../lib/format';

export type SessionState = Record<string, unknown>;

export interface SessionBackend {
  read_session(): Promise<Record<string, unknown>>;
  write_session(args: { state: Record<string, unknown> }): Promise<unknown>;
}

export const OPEN_REPOS = 'velmor.openRepos';
export const RECENT_REPOS = 'velmor.recentRepos';
export const THEME = 'velmor.theme';
export const TEXTURE = 'velmor.texture';
export const DIFF = 'velmor.diff';
export const GROUPING = 'velmor.tree.grouping';
export const PANE = 'velmor.pane.';

/** Keys that older builds kept in the page's local storage. */
const TAKEN_OVER = [OPEN_REPOS, RECENT_REPOS, THEME];

export class Session {
  private map: SessionState = {};
  private loaded = false;
  private inFlight: Promise<void> | null = null;
  private again = false;

  constructor(private readonly backend: SessionBackend, private readonly storage: Storage | null = safeLocalStorage()) {}

  async load(): Promise<void> {
    let state: unknown = null;
    try {
      state = await this.backend.read_session();
    } catch {
      state = null;
    }
    this.map = state && typeof state === 'object' && !Array.isArray(state) ? { ...(state as SessionState) } : {};
    let took = false;
    for (const key of TAKEN_OVER) {
      if (key in this.map) continue;
      try {
        const raw = this.storage?.getItem(key);
        if (raw === null || raw === undefined) continue;
        let value: unknown;
        try {
          value = JSON.parse(raw);
        } catch {
          value = raw;
        }
        this.map[key] = value;
        took = true;
      } catch {
        // a broken local storage entry is skipped
      }
    }
    this.loaded = true;
    if (took) void this.save();
  }

  get isLoaded(): boolean {
    return this.loaded;
  }

  get<T>(key: string, fallback: T): unknown | T {
    return key in this.map ? this.map[key] : fallback;
  }

  set(key: string, value: unknown): void {
    this.map[key] = value;
    if (this.loaded) void this.save();
  }

  /** The whole object as it is now (a copy). */
  snapshot(): SessionState {
    return { ...this.map };
  }

  save(): Promise<void> {
    if (this.inFlight) {
      this.again = true;
      return this.inFlight;
    }
    const run = async () => {
      do {
        this.again = false;
        try {
          await this.backend.write_session({ state: { ...this.map } });
        } catch {
          // a failed write is not shown; the next change writes everything again
        }
      } while (this.again);
      this.inFlight = null;
    };
    this.inFlight = run();
    return this.inFlight;
  }

  removeLocal(key: string): void {
    try {
      this.storage?.removeItem(key);
    } catch {
      // ignored
    }
  }
}

function safeLocalStorage(): Storage | null {
  try {
    return typeof window !== 'undefined' ? window.localStorage : null;
  } catch {
    return null;
  }
}

// ---------------------------------------------------------------- recents

export interface RecentRepo {
  path: string;
  name: string;
  at: number;
  pinned: boolean;
}

export const MAX_UNPINNED = 20;

function sortRecents(list: RecentRepo[]): RecentRepo[] {
  return [...list].sort((a, b) => (a.pinned !== b.pinned ? (a.pinned ? -1 : 1) : b.at - a.at));
}

export function readRecents(session: Session): RecentRepo[] {
  const stored = session.get(RECENT_REPOS, []);
  if (!Array.isArray(stored)) return [];
  const list: RecentRepo[] = [];
  for (const e of stored) {
    if (!e || typeof e !== 'object' || typeof (e as { path?: unknown }).path !== 'string') continue;
    const r = e as Record<string, unknown>;
    const path = r.path as string;
    list.push({
      path,
      name: typeof r.name === 'string' && r.name ? r.name : lastPathComponent(path),
      at: typeof r.at === 'number' && Number.isFinite(r.at) ? r.at : 0,
      pinned: r.pinned === true,
    });
  }
  return sortRecents(list);
}

export function saveRecents(session: Session, list: RecentRepo[]): RecentRepo[] {
  const sorted = sortRecents(list);
  let unpinned = 0;
  const kept = sorted.filter((r) => r.pinned || ++unpinned <= MAX_UNPINNED);
  const result = sortRecents(kept);
  session.set(RECENT_REPOS, result);
  return result;
}

export function touchRecent(session: Session, path: string, now: number = Date.now()): RecentRepo[] {
  const list = readRecents(session);
  const old = list.find((r) => r.path === path);
  const rest = list.filter((r) => r.path !== path);
  rest.push({ path, name: lastPathComponent(path), at: now, pinned: old?.pinned ?? false });
  return saveRecents(session, rest);
}

export function forgetRecent(session: Session, path: string): RecentRepo[] {
  return saveRecents(session, readRecents(session).filter((r) => r.path !== path));
}

export function togglePin(session: Session, path: string): RecentRepo[] {
  return saveRecents(
    session,
    readRecents(session).map((r) => (r.path === path ? { ...r, pinned: !r.pinned } : r)),
  );
}

// ---------------------------------------------------------------- preferences

export type Theme = 'light' | 'dark' | 'system';
export const THEMES: Theme[] = ['light', 'dark', 'system'];

export function readTheme(session: Session): Theme {
  const t = session.get(THEME, 'system');
  return THEMES.includes(t as Theme) ? (t as Theme) : 'system';
}

/** light → dark → system → light. */
export function nextTheme(t: Theme): Theme {
  return t === 'light' ? 'dark' : t === 'dark' ? 'system' : 'light';
}

/** Sets the document's colour scheme and stores the theme. */
export function applyTheme(session: Session, theme: Theme, root: HTMLElement = document.documentElement): void {
  if (theme === 'system') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', theme);
  session.set(THEME, theme);
}

export function readTexture(session: Session): boolean {
  return session.get(TEXTURE, true) !== false;
}

export interface DiffOptions {
  mode: 'unified' | 'split';
  wrap: boolean;
  ignoreWhitespace: boolean;
}
export const DEFAULT_DIFF: DiffOptions = { mode: 'unified', wrap: false, ignoreWhitespace: false };

export function readDiffOptions(session: Session): DiffOptions {
  const stored = session.get(DIFF, null);
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return { ...DEFAULT_DIFF };
  return { ...DEFAULT_DIFF, ...(stored as Partial<DiffOptions>) };
}

export type Grouping = string;
export function readGrouping(session: Session): Grouping {
  const g = session.get(GROUPING, undefined);
  return g === undefined || g === null ? 'stack' : (g as Grouping);
}

/** A stored pane size, or undefined when missing or not above 0. */
export function readPaneSize(session: Session, name: string): number | undefined {
  const v = session.get(PANE + name, undefined);
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : NaN;
  return Number.isFinite(n) && n > 0 ? n : undefined;
}

export function readOpenRepos(session: Session): string[] {
  const v = session.get(OPEN_REPOS, []);
  return Array.isArray(v) ? v.filter((p): p is string => typeof p === 'string') : [];
}
