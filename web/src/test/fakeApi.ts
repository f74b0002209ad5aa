// A scripted stand-in for the command wrappers: every call is recorded, and a
// test answers each command with a value, a function, or a deferred promise.
import type { Api } from '../api';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Deferred<T = unknown> {
  promise: Promise<T>;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/**
 * A commit id made from a label, as the native side would take it: a label of
 * hexadecimal digits starts the id (so `id.slice(0, 2)` of row('a1') is "a1"),
 * any other is spelled by its characters' codes; then "f" and zeros.
 */
export function hexId(label: string): string {
  const hex = /^[0-9a-f]*$/.test(label)
    ? label
    : Array.from(label, (ch) => ch.charCodeAt(0).toString(16).padStart(2, '0')).join('');
  return `${hex}f`.padEnd(40, '0').slice(0, 40);
}

export const row = (id: string, lane = 0, extra: Record<string, unknown> = {}) => ({
  id: hexId(id),
  short: hexId(id).slice(0, 7),
  summary: `commit ${id}`,
  author: 'Ada Lovelace',
  email: 'ada@example.com',
  time: 1_700_000_000,
  lane,
  connections: [],
  refs: [],
  ...extra,
});

export function repoInfo(path: string, head: string | null = 'main') {
  const p = path.endsWith('/') ? path : `${path}/`;
  const name = p.split('/').filter(Boolean).pop() ?? p;
  return { path: p, name, head, detached: false };
}

/** Answers of an ordinary small repository. */
export function defaultHandlers(): Record<string, Handler> {
  return {
    open_repository: (a) => repoInfo(String(a.path)),
    commit_graph: () => ({ rows: [row('a1'), row('b2')], laneCount: 1, tookMs: 3, cut: false }),
    working_tree: () => [],
    stashes: () => [],
    remotes: () => [],
    remote_branches: () => [],
    tags: () => [],
    tracking_all: () => [],
    submodules: () => [],
    identity: () => ({ name: 'Ada', email: 'ada@example.com', source: 'inherited' }),
    commit_detail: (a) => ({
      id: String(a.id), short: String(a.id).slice(0, 7), summary: `summary of ${a.id}`, body: '', author: 'Ada', email: 'ada@example.com',
      time: 1_700_000_000, parents: [], files: [], additions: 0, deletions: 0, notes: [],
    }),
    undoable: () => null,
    signing: () => 'none',
    worktrees: () => [],
    head_description: () => null,
    conflicts: () => ({ operation: 'none', oursLabel: 'your changes', theirsLabel: 'the incoming changes', files: [] }),
    stacks: () => ({ trunk: 'main', branches: [] }),
    tracking: () => null,
    watch_repository: () => null,
    unwatch_repository: () => null,
    startup_view: () => null,
    startup_paths: () => [],
    read_session: () => ({}),
    write_session: () => null,
  };
}

/**
 * The native side's refusal of a commit id given to `commit_detail`, in its
 * words, or null: it takes "HEAD" and ids of 4 to 40 hexadecimal digits.
 */
export function commitIdRefusal(id: string): string | null {
  if (id === 'HEAD') return null;
  if (id === '' || id.length > 40 || !/^[0-9a-fA-F]+$/.test(id)) return `'${id}' is not a commit id`;
  if (id.length < 4) return `'${id}' is too short to name an object`;
  return null;
}

// Arguments the native side refuses whatever a test answers.
const refusals: Record<string, (args: Record<string, unknown>) => string | null> = {
  commit_detail: (a) => commitIdRefusal(String(a.id)),
};

/** The native side's refusal of a command's arguments, in its words, or null. */
export function nativeRefusal(name: string, args: Record<string, unknown>): string | null {
  return refusals[name]?.(args) ?? null;
}

export interface FakeApi {
  api: Api;
  calls: [string, Record<string, unknown>][];
  handlers: Record<string, Handler>;
  count(name: string): number;
}

export function fakeApi(overrides: Record<string, Handler> = {}): FakeApi {
  const handlers: Record<string, Handler> = { ...defaultHandlers(), ...overrides };
  const calls: [string, Record<string, unknown>][] = [];
  const api = new Proxy(
    {},
    {
      get: (_t, name: string) => (args: Record<string, unknown> = {}) => {
        calls.push([name, args]);
        const h = handlers[name];
        if (!h) return Promise.reject(`Command ${name} not found`);
        const refused = nativeRefusal(name, args);
        if (refused) return Promise.reject(refused);
        try {
          return Promise.resolve(h(args));
        } catch (e) {
          return Promise.reject(e);
        }
      },
    },
  ) as Api;
  return { api, calls, handlers, count: (n) => calls.filter((c) => c[0] === n).length };
}

/** Lets every pending promise callback run. */
export async function settle(rounds = 40): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
