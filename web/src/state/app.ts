// The App's one store and the operations that change it: loading a
// repository (full and working-tree reloads), opening one, the action runner,
// the loads that follow the selection, tabs, start-up and the repository watch.
import type {
  Api,
  BranchDto,
  CommitDetail,
  ConflictStateDto,
  FileChangeDto,
  FileDiffDto,
  GraphDto,
  HeadDto,
  IdentityDto,
  PullDto,
  RemoteBranchDto,
  RemoteDto,
  RepoInfo,
  StacksDto,
  StashDto,
  StatusEntry,
  SubmoduleDto,
  TagDto,
  TouchDto,
  TrackedDto,
  TrackingDto,
  UndoableDto,
  WorktreeDto,
  BlameRunDto,
} from '../api';
import { errorText } from '../shell';
import { lastPathComponent } from '../lib/format';
import { FIRST_ROWS, shownFrames } from '../lib/graphStream';
import type { PushToast } from '../ui/primitives';
import {
  applyTheme,
  DIFF,
  GROUPING,
  nextTheme,
  OPEN_REPOS,
  readDiffOptions,
  readGrouping,
  readOpenRepos,
  readRecents,
  readTexture,
  readTheme,
  TEXTURE,
  touchRecent,
  forgetRecent,
  togglePin,
  type DiffOptions,
  type RecentRepo,
  type Session,
  type Theme,
} from './session';
import { closeTabAt, reorderTabs as reorderTabList, type Tab } from './tabs';
import { holdScope, type Scope } from './pending';

export type Mode = 'history' | 'changes' | 'compare' | 'pulls';
export type FilePane = 'diff' | 'blame' | 'history';

/** The one open dialog: its kind and that kind's fields. */
export type DialogState = { kind: string } & Record<string, unknown>;

export interface ChangeSelection {
  file: string;
  staged: boolean;
}

export interface HeadMessage {
  summary: string;
  body: string;
}

/**
 * Whether a read failed because the repository's folder is gone: libgit2
 * cannot resolve a path that no longer exists, and finds no repository in a
 * folder whose .git went away.
 */
export function repositoryGone(text: string): boolean {
  return /^failed to resolve path '.*': No such file or directory$/.test(text) || text.startsWith('could not find repository at');
}

export interface AppState {
  // repository data
  repo: RepoInfo | null;
  graph: GraphDto | null;
  /** The graph shown is the top of the history only, while the whole is read. */
  graphPartial: boolean;
  stackModel: StacksDto | null;
  entries: StatusEntry[];
  stashList: StashDto[];
  remoteList: RemoteDto[];
  remoteBranchList: RemoteBranchDto[];
  tagList: TagDto[];
  trackingList: TrackedDto[];
  submoduleList: SubmoduleDto[];
  worktreeList: WorktreeDto[];
  identityRecord: IdentityDto | null;
  headMessage: HeadMessage | null;
  undoRecord: UndoableDto | null;
  signingMode: string;
  headDescription: HeadDto | null;
  conflictState: ConflictStateDto | null;
  headTracking: TrackingDto | null;
  /** The error text of the last full load that failed for the shown repository. */
  loadError: string | null;
  /** The open repository's folder was deleted or moved away while it was open. */
  repoGone: boolean;
  /** The stacks read has answered for the shown repository (`stackModel` null then means it failed). */
  stacksRead: boolean;
  /** Whether the remotes and the current branch's upstream state have been read since the repository was opened. */
  syncRead: boolean;
  /** Counts finished reloads of any scope (the working-tree diff follows them). */
  reloads: number;

  // selection and view
  mode: Mode;
  selectedCommit: string | null;
  commitDetail: CommitDetail | null;
  selectedBranch: string | null;
  changeSelection: ChangeSelection | null;
  fileDiff: FileDiffDto | null;
  fileDiffError: string | null;
  openFile: string | null;
  filePane: FilePane;
  commitFileDiff: FileDiffDto | null;
  commitFileDiffError: string | null;
  blameRuns: BlameRunDto[] | null;
  fileHistory: TouchDto[] | null;
  filePaneError: string | null;
  compareFrom: string;
  compareTo: string;
  compareFiles: FileChangeDto[];
  compareFile: string | null;
  compareDiff: FileDiffDto | null;
  compareError: string | null;
  pullList: PullDto[];
  pullsError: string | null;
  openPull: PullDto | null;
  pendingPull: number | null;
  searchQuery: string | null;
  paletteOpen: boolean;
  dialog: DialogState | null;
  busy: boolean;
  pendingReload: Scope | null;

  // tabs and preferences
  tabs: Tab[];
  activeTab: number;
  /** The active tab's repository could not be opened: its path and the error. */
  tabError: { path: string; text: string } | null;
  recents: RecentRepo[];
  theme: Theme;
  texture: boolean;
  diffOptions: DiffOptions;
  grouping: string;
  started: boolean;
}

export function initialState(): AppState {
  return {
    ...emptyRepositoryData(),
    reloads: 0,
    mode: 'history',
    filePane: 'diff',
    commitFileDiff: null,
    commitFileDiffError: null,
    blameRuns: null,
    fileHistory: null,
    filePaneError: null,
    compareFrom: '',
    compareTo: '',
    compareFiles: [],
    compareFile: null,
    compareDiff: null,
    compareError: null,
    pullList: [],
    pullsError: null,
    openPull: null,
    pendingPull: null,
    searchQuery: null,
    paletteOpen: false,
    dialog: null,
    busy: false,
    pendingReload: null,
    tabs: [],
    activeTab: 0,
    tabError: null,
    recents: [],
    theme: 'system',
    texture: true,
    diffOptions: { mode: 'unified', wrap: false, ignoreWhitespace: false },
    grouping: 'stack',
    started: false,
  };
}

/** The repository data a closed or unreadable repository leaves behind. */
function emptyRepositoryData() {
  return {
    repo: null,
    graph: null,
    graphPartial: false,
    stackModel: null,
    entries: [],
    stashList: [],
    remoteList: [],
    remoteBranchList: [],
    tagList: [],
    trackingList: [],
    submoduleList: [],
    worktreeList: [],
    identityRecord: null,
    headMessage: null,
    undoRecord: null,
    signingMode: 'none',
    headDescription: null,
    conflictState: null,
    headTracking: null,
    loadError: null,
    repoGone: false,
    stacksRead: false,
    syncRead: false,
    selectedCommit: null,
    commitDetail: null,
    selectedBranch: null,
    changeSelection: null,
    fileDiff: null,
    fileDiffError: null,
    openFile: null,
  } satisfies Partial<AppState>;
}

// ---------------------------------------------------------------- derived values

/** The branches whose work is in the trunk, offered for clean-up: never the one HEAD is on, which git cannot delete. */
export const finishedBranches = (m: StacksDto | null, head: string | null): BranchDto[] =>
  m ? m.branches.filter((b) => (b.state === 'landed' || b.state === 'squashed') && b.name !== head) : [];

export const staleBranches = (m: StacksDto | null): BranchDto[] =>
  m ? m.branches.filter((b) => b.state === 'needs-restack' && b.parent) : [];

export const activeBranches = (m: StacksDto | null): BranchDto[] =>
  m ? m.branches.filter((b) => !b.isTrunk && b.state !== 'landed' && b.state !== 'squashed') : [];

export function landings(m: StacksDto | null): { from: string; to: string }[] {
  if (!m) return [];
  return m.branches.filter((b) => b.landedIn && b.tip).map((b) => ({ from: b.tip, to: b.landedIn as string }));
}

export function trackingByBranch(list: TrackedDto[]): Map<string, TrackedDto> {
  return new Map(list.map((t) => [t.branch, t]));
}

export function revisionSuggestions(s: Pick<AppState, 'stackModel' | 'remoteBranchList' | 'tagList'>): string[] {
  const all = [
    'HEAD',
    ...(s.stackModel?.branches.map((b) => b.name) ?? []),
    ...s.remoteBranchList.filter((r) => !r.isHead).map((r) => r.full),
    ...s.tagList.map((t) => t.name),
  ];
  return [...new Set(all)];
}

/** Keeps a conflicts record only while something is in conflict or in progress. */
export function keptConflicts(c: ConflictStateDto | null): ConflictStateDto | null {
  if (!c) return null;
  return c.files.length > 0 || c.operation !== 'none' ? c : null;
}

export const EMPTY_TREE = '4b825dc642cb6eb9a060e54bf8d69288fbee4904';

// ---------------------------------------------------------------- the store

type Listener = () => void;
type Patch = Partial<AppState> | ((s: AppState) => Partial<AppState>);

export interface Deps {
  api: Api;
  session: Session;
  push: PushToast;
  /** Subscribes to a shell event; answers the unsubscriber. */
  listen?: (event: string, handler: (payload: unknown) => void) => Promise<() => void>;
  /** The shell's folder picker: a path, or null when cancelled. */
  pickFolder?: (title: string) => Promise<string | null>;
  now?: () => number;
  /** Delay before the compare list is read (ms). */
  compareDelay?: number;
  root?: HTMLElement;
}

const quiet = async <T>(p: () => Promise<T>, fallback: T): Promise<T> => {
  try {
    return await p();
  } catch {
    return fallback;
  }
};

export class AppController {
  private state: AppState = initialState();
  private listeners = new Set<Listener>();
  private tokens = new Map<string, number>();
  /** Per repository: how many rows of history to read, once the user asked for more than the default. */
  private historyLimits = new Map<string, number>();
  private compareTimer: ReturnType<typeof setTimeout> | undefined;
  private unlistenRepo: (() => void) | null = null;
  private repoListenGeneration = 0;
  /** The text of the failed watch last shown, until a watch succeeds. */
  private watchFailure: string | null = null;
  private tabPersistence = false;
  private reacting = false;
  private queuedPrev: AppState | null = null;

  constructor(private deps: Deps) {}

  get api(): Api {
    return this.deps.api;
  }

  get session(): Session {
    return this.deps.session;
  }

  setPush(push: PushToast): void {
    this.deps = { ...this.deps, push };
  }

  private toast: PushToast = (kind, text) => this.deps.push(kind, text);

  /** Shows a toast through the toast host. */
  push: PushToast = (kind, text) => this.deps.push(kind, text);

  getState = (): AppState => this.state;

  subscribe = (l: Listener): (() => void) => {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  };

  set = (patch: Patch): void => {
    const prev = this.state;
    const change = typeof patch === 'function' ? patch(prev) : patch;
    let changed = false;
    for (const k of Object.keys(change) as (keyof AppState)[]) {
      if (change[k] !== prev[k]) {
        changed = true;
        break;
      }
    }
    if (!changed) return;
    this.state = { ...prev, ...change };
    if (this.reacting) {
      if (!this.queuedPrev) this.queuedPrev = prev;
    } else {
      this.reacting = true;
      try {
        let before: AppState | null = prev;
        while (before) {
          this.queuedPrev = null;
          this.react(before, this.state);
          before = this.queuedPrev;
        }
      } finally {
        this.reacting = false;
      }
    }
    this.listeners.forEach((l) => l());
  };

  /** Starts a keyed load; the answer of a superseded start is dropped. */
  private begin(key: string): () => boolean {
    const token = (this.tokens.get(key) ?? 0) + 1;
    this.tokens.set(key, token);
    return () => this.tokens.get(key) === token;
  }

  // ------------------------------------------------------------ preferences

  /** Reads the preferences from the session (after it is loaded). */
  readPreferences(): void {
    const s = this.session;
    this.set({
      theme: readTheme(s),
      texture: readTexture(s),
      diffOptions: readDiffOptions(s),
      grouping: readGrouping(s),
      recents: readRecents(s),
    });
  }

  setTheme = (theme: Theme): void => {
    // The document's scheme first, so views that read colours see the new ones.
    applyTheme(this.session, theme, this.deps.root);
    this.set({ theme });
  };

  cycleTheme = (): void => this.setTheme(nextTheme(this.state.theme));

  setTexture = (texture: boolean): void => {
    this.session.set(TEXTURE, texture);
    this.set({ texture });
  };

  setDiffOptions = (diffOptions: DiffOptions): void => {
    this.set({ diffOptions });
    this.session.set(DIFF, diffOptions);
  };

  setGrouping = (grouping: string): void => {
    this.set({ grouping });
    this.session.set(GROUPING, grouping);
  };

  // ------------------------------------------------------------ loading

  /** Reads the repository; "all" answers the graph, "worktree" nothing. */
  async reload(path: string, scope: Scope = 'all'): Promise<GraphDto | null> {
    const api = this.api;
    if (scope === 'worktree') {
      // The undo record says whether tracked files are changed: an edit made
      // since the last full read must reach the undo dialog's choices.
      const unread = Symbol('unread');
      const [entries, conflicts, undo] = await Promise.all([
        quiet(() => api.working_tree({ path }), [] as StatusEntry[]),
        quiet(() => api.conflicts({ path }), null as ConflictStateDto | null),
        quiet<UndoableDto | null | typeof unread>(() => api.undoable({ path }), unread),
      ]);
      if (this.state.repo?.path !== path) return null;
      this.set((s) => ({
        entries,
        conflictState: keptConflicts(conflicts),
        reloads: s.reloads + 1,
        ...(undo === unread ? {} : { undoRecord: undo }),
      }));
      return null;
    }

    let graphError: unknown = null;
    let early: GraphDto | null = null;
    // Commands run one after another in the order they are sent: the graph
    // goes first, and the other reads follow once its first rows came (or it
    // ended), so that none of them stands before the first rows.
    let firstRowsCame = () => {};
    const firstRows = new Promise<void>((resolve) => (firstRowsCame = resolve));
    if (!this.state.graph && this.state.repo?.path === path) {
      // Nothing of this history is shown yet: the window's first rows are
      // read on their own first. The whole read holds the program while its
      // reply is written, and the window shows no new frame meanwhile, so
      // rows that came with it would stay unseen until it ends.
      const top = await quiet(() => api.commit_graph({ path, limit: FIRST_ROWS + 1 }), null as GraphDto | null);
      if (top && top.rows.length > 0 && this.state.repo?.path === path && !this.state.graph) {
        // Without its last row when the history goes on: that row's lines
        // downwards are cut off there.
        early = { ...top, rows: top.cut ? top.rows.slice(0, FIRST_ROWS) : top.rows };
        this.set({ graph: early, graphPartial: true });
        await shownFrames();
      }
    }
    // Every full reload renews the watch: a watch whose folders vanished (the
    // repository deleted and cloned again) is rebuilt, a healthy one answers
    // at once. (After the first rows: what changes meanwhile is in the whole
    // read, which starts after the watch.)
    void this.watch(path);
    const graphRead = api
      .commit_graph({ path, limit: this.historyLimits.get(path) ?? null }, (first) => {
        firstRowsCame();
        if (this.state.repo?.path !== path || this.state.graph) return false;
        early = first;
        this.set({ graph: first, graphPartial: true });
        return true;
      })
      .catch((e: unknown) => {
        graphError = e;
        // Rows of a read that failed are not left shown.
        if (early && this.state.graph === early) this.set({ graph: null, graphPartial: false });
        return null;
      })
      .finally(firstRowsCame);
    await firstRows;
    const [entries, graph, stashList, remoteList, tagList, trackingList, submoduleList, identityRecord, head, undoRecord, signingMode] =
      await Promise.all([
        quiet(() => api.working_tree({ path }), [] as StatusEntry[]),
        graphRead,
        quiet(() => api.stashes({ path }), [] as StashDto[]),
        quiet(() => api.remotes({ path }), [] as RemoteDto[]),
        quiet(() => api.tags({ path }), [] as TagDto[]),
        quiet(() => api.tracking_all({ path }), [] as TrackedDto[]),
        quiet(() => api.submodules({ path }), [] as SubmoduleDto[]),
        quiet(() => api.identity({ path }), null as IdentityDto | null),
        quiet(() => api.commit_detail({ path, id: 'HEAD' }), null as CommitDetail | null),
        quiet(() => api.undoable({ path }), null as UndoableDto | null),
        quiet(() => api.signing({ path }), 'none'),
      ]);
    if (!graph) throw errorText(graphError);
    const current = () => this.state.repo?.path === path;
    if (current()) {
      this.set({
        entries,
        graph,
        graphPartial: false,
        stashList,
        remoteList,
        tagList,
        trackingList,
        submoduleList,
        identityRecord,
        headMessage: head ? { summary: head.summary, body: head.body } : null,
        undoRecord,
        signingMode,
        loadError: null,
        repoGone: false,
      });
    }

    const worktreeList = await quiet(() => api.worktrees({ path }), [] as WorktreeDto[]);
    if (current()) this.set({ worktreeList });
    const headDescription = await quiet(() => api.head_description({ path }), null as HeadDto | null);
    if (current()) this.set({ headDescription });
    const conflicts = await quiet(() => api.conflicts({ path }), null as ConflictStateDto | null);
    if (current()) this.set({ conflictState: keptConflicts(conflicts) });
    const stackModel = await quiet(() => api.stacks({ path, trunk: null }), null as StacksDto | null);
    if (current()) this.set({ stackModel, stacksRead: true });
    const info = await quiet(() => api.open_repository({ path }), null as RepoInfo | null);
    if (info && current()) this.followHead(info);
    const headName = info?.head ?? null;
    const headTracking = headName
      ? await quiet(() => api.tracking({ path, branch: headName }), null as TrackingDto | null)
      : null;
    if (current()) this.set((s) => ({ headTracking, syncRead: true, reloads: s.reloads + 1 }));
    // Last: on a clone with hundreds of remote branches, working out which
    // of them landed takes seconds, and the reads above wait for nothing.
    const remoteBranchList = await quiet(() => api.remote_branches({ path }), [] as RemoteBranchDto[]);
    if (current()) this.set({ remoteBranchList });
    return graph;
  }

  /** Keeps the shown head and the active tab's branch on what is checked out. */
  private followHead(info: RepoInfo): void {
    const repo = this.state.repo;
    if (!repo) return;
    if (repo.head !== info.head || repo.detached !== info.detached) {
      this.set({ repo: { ...repo, head: info.head, detached: info.detached } });
    }
    this.set((s) => {
      const i = s.tabs.findIndex((t) => t.path === repo.path);
      if (i < 0) return {};
      const t = s.tabs[i];
      if (t.branch === info.head && t.detached === info.detached) return {};
      const tabs = [...s.tabs];
      tabs[i] = { ...t, branch: info.head, detached: info.detached };
      return { tabs };
    });
  }

  /** Opens a repository and loads it; null when it could not be opened or read. */
  openRepo = async (path: string): Promise<RepoInfo | null> => (await this.openRepoDetailed(path)).record;

  private async openRepoDetailed(path: string): Promise<{ record: RepoInfo | null; opened: boolean; error?: string }> {
    this.set({ busy: true });
    try {
      let rec: RepoInfo;
      try {
        rec = await this.api.open_repository({ path });
      } catch (e) {
        const text = errorText(e);
        this.toast('danger', text);
        return { record: null, opened: false, error: text };
      }
      const switching = this.state.repo?.path !== rec.path;
      this.set({
        repo: rec,
        selectedBranch: rec.head,
        changeSelection: null,
        fileDiff: null,
        tabError: null,
        // Data of another repository is not shown under this one's name.
        ...(switching ? { ...dataOfOtherRepository() } : {}),
      });
      let graph: GraphDto | null;
      try {
        graph = await this.reload(rec.path, 'all');
      } catch (e) {
        const text = errorText(e);
        this.toast('danger', text);
        if (this.state.repo === rec || this.state.repo?.path === rec.path) this.set({ loadError: text });
        return { record: null, opened: true, error: text };
      }
      this.set({ selectedCommit: graph?.rows[0]?.id ?? null });
      return { record: this.state.repo ?? rec, opened: true };
    } finally {
      this.set({ busy: false });
    }
  }

  /** Busy flag, the work, a full reload, a success toast; false on failure. */
  runAction = async (work: () => Promise<unknown>, success?: string): Promise<boolean> => {
    if (!this.state.repo) return false;
    this.set({ busy: true });
    try {
      await work();
      const repo = this.state.repo;
      if (repo) await this.reload(repo.path, 'all');
      if (success) this.toast('success', success);
      return true;
    } catch (e) {
      this.toast('danger', errorText(e));
      return false;
    } finally {
      this.set({ busy: false });
    }
  };

  refresh = async (): Promise<void> => {
    const repo = this.state.repo;
    if (!repo) return;
    try {
      await this.reload(repo.path, 'all');
    } catch (e) {
      // a failed refresh keeps what is shown, unless the repository is gone
      this.noteGone(repo.path, e);
    }
  };

  /**
   * Marks the open repository gone when a read failed because its folder no
   * longer exists or no longer holds a repository (deleted or moved while
   * open): what is shown of it is stale.
   */
  private noteGone(path: string, error: unknown): void {
    if (this.state.repo?.path !== path || !repositoryGone(errorText(error))) return;
    this.set({ repoGone: true });
  }

  /**
   * Reads twice as many rows of history when the graph shown is cut short of
   * the whole history (the user went past its last row).
   */
  readFurther = async (): Promise<void> => {
    const { repo, graph } = this.state;
    if (!repo || !graph?.cut || this.state.busy) return;
    this.historyLimits.set(repo.path, Math.max(graph.rows.length, 1) * 2);
    await this.refresh();
  };

  /** Re-reads the repository record after a branch switch. */
  afterSwitch = async (branch: string): Promise<void> => {
    const repo = this.state.repo;
    if (!repo) return;
    const rec = await this.api.open_repository({ path: repo.path });
    this.set((s) => {
      const tabs = [...s.tabs];
      const t = tabs[s.activeTab];
      if (t) tabs[s.activeTab] = { ...t, branch, detached: false };
      return { repo: rec, selectedBranch: branch, tabs };
    });
  };

  setMode = (mode: Mode): void => {
    if (mode === 'history') this.set({ openFile: null, searchQuery: null });
    this.set({ mode });
  };

  startCompare = (from: string, to: string): void => {
    this.set({ compareFrom: from, compareTo: to, compareFile: null, compareDiff: null, compareError: null, mode: 'compare' });
  };

  loadPulls = async (): Promise<void> => {
    const repo = this.state.repo;
    if (!repo) return;
    this.set({ busy: true, pullsError: null });
    try {
      const pullList = await this.api.pull_requests({ path: repo.path });
      this.set({ pullList });
    } catch (e) {
      this.set({ pullList: [], pullsError: errorText(e) });
    } finally {
      this.set({ busy: false });
    }
  };

  selectCommit = (id: string | null): void => this.set({ selectedCommit: id });

  openDialog = (dialog: DialogState | null): void => this.set({ dialog });

  // ------------------------------------------------------------ reactions

  private react(prev: AppState, next: AppState): void {
    const repoChanged = prev.repo !== next.repo;

    // The event subscription follows the record (the watch itself is renewed
    // by every full reload, which every new record is followed by).
    if (repoChanged && next.repo) this.subscribeRepoChanged();

    // Held reloads run once the window is free.
    if (prev.busy && !next.busy && next.pendingReload && next.repo) {
      const scope = next.pendingReload;
      const path = next.repo.path;
      this.set({ pendingReload: null });
      void this.reload(path, scope).catch(() => {});
    }

    // 1. Commit detail.
    if (repoChanged || prev.selectedCommit !== next.selectedCommit) {
      const current = this.begin('detail');
      if (!next.repo || !next.selectedCommit) {
        if (next.commitDetail !== null) this.set({ commitDetail: null });
      } else {
        const path = next.repo.path;
        const id = next.selectedCommit;
        this.api.commit_detail({ path, id }).then(
          (commitDetail) => current() && this.set({ commitDetail }),
          () => current() && this.set({ commitDetail: null }),
        );
      }
    }

    // 2. A new selection closes the open file; a new file starts on its diff.
    if (prev.selectedCommit !== next.selectedCommit && next.openFile !== null) this.set({ openFile: null });
    if (prev.openFile !== next.openFile) {
      this.set({ filePane: 'diff', blameRuns: null, fileHistory: null, filePaneError: null });
    }

    const s = next;
    // 3. Commit file diff.
    if (repoChanged || prev.commitDetail !== s.commitDetail || prev.openFile !== s.openFile) {
      const current = this.begin('commitFile');
      if (s.repo && s.commitDetail && s.openFile) {
        const detail = s.commitDetail;
        this.set({ commitFileDiff: null, commitFileDiffError: null });
        this.api
          .compare_file({ path: s.repo.path, from: detail.parents[0] ?? EMPTY_TREE, to: detail.id, file: s.openFile })
          .then(
            (commitFileDiff) => current() && this.set({ commitFileDiff }),
            (e) => current() && this.set({ commitFileDiffError: errorText(e) }),
          );
      } else if (s.commitFileDiff !== null || s.commitFileDiffError !== null) {
        this.set({ commitFileDiff: null, commitFileDiffError: null });
      }
    }

    // 4. Blame and file history.
    if (repoChanged || prev.openFile !== s.openFile || prev.filePane !== s.filePane) {
      const current = this.begin('filePane');
      if (s.repo && s.openFile && s.filePane !== 'diff') {
        const path = s.repo.path;
        const file = s.openFile;
        this.set({ filePaneError: null });
        if (s.filePane === 'blame') {
          this.api.blame({ path, file }).then(
            (blameRuns) => current() && this.set({ blameRuns }),
            (e) => current() && this.set({ filePaneError: errorText(e) }),
          );
        } else {
          this.api.file_history({ path, file, limit: null }).then(
            (fileHistory) => current() && this.set({ fileHistory }),
            (e) => current() && this.set({ filePaneError: errorText(e) }),
          );
        }
      }
    }

    // 5 and 6. Changes selection follows the entries.
    if (prev.entries !== s.entries || prev.changeSelection !== s.changeSelection || prev.mode !== s.mode) {
      const sel = s.changeSelection;
      if (sel) {
        const still = s.entries.some((e) => e.path === sel.file && (sel.staged ? e.staged : e.unstaged));
        if (!still) this.set({ changeSelection: null });
      }
      const t = next;
      if (t.mode === 'changes' && !t.changeSelection && t.entries.length > 0) {
        const staged = t.entries.find((e) => e.staged);
        const unstaged = t.entries.find((e) => e.unstaged);
        if (staged) this.set({ changeSelection: { file: staged.path, staged: true } });
        else if (unstaged) this.set({ changeSelection: { file: unstaged.path, staged: false } });
      }
    }

    const u = next;
    // 7. Working-tree file diff.
    if (repoChanged || prev.changeSelection !== u.changeSelection || prev.reloads !== u.reloads) {
      const current = this.begin('fileDiff');
      if (!u.repo || !u.changeSelection) {
        if (u.fileDiff !== null) this.set({ fileDiff: null });
      } else {
        const { file, staged } = u.changeSelection;
        this.set({ fileDiffError: null });
        this.api.file_diff({ path: u.repo.path, file, staged }).then(
          (fileDiff) => current() && this.set({ fileDiff }),
          (e) => current() && this.set({ fileDiff: null, fileDiffError: errorText(e) }),
        );
      }
    }

    // 8. Compare file list, after a pause.
    if (repoChanged || prev.mode !== u.mode || prev.compareFrom !== u.compareFrom || prev.compareTo !== u.compareTo) {
      clearTimeout(this.compareTimer);
      const current = this.begin('compare');
      const from = u.compareFrom.trim();
      const to = u.compareTo.trim();
      if (u.repo && u.mode === 'compare' && from && to) {
        const path = u.repo.path;
        this.compareTimer = setTimeout(() => {
          this.api.compare({ path, from, to }).then(
            (compareFiles) => current() && this.set({ compareFiles, compareError: null }),
            (e) => current() && this.set({ compareFiles: [], compareError: errorText(e) }),
          );
        }, this.deps.compareDelay ?? 250);
      }
    }

    // 9. Compare file diff.
    if (repoChanged || prev.mode !== u.mode || prev.compareFile !== u.compareFile || prev.compareFrom !== u.compareFrom || prev.compareTo !== u.compareTo) {
      const current = this.begin('compareDiff');
      if (!u.repo || u.mode !== 'compare' || !u.compareFile) {
        if (u.compareDiff !== null) this.set({ compareDiff: null });
      } else {
        this.set({ compareDiff: null });
        this.api
          .compare_file({ path: u.repo.path, from: u.compareFrom.trim(), to: u.compareTo.trim(), file: u.compareFile })
          .then(
            (compareDiff) => current() && this.set({ compareDiff }),
            () => current() && this.set({ compareDiff: null }),
          );
      }
    }

    // 10. Pull requests.
    if (u.mode === 'pulls' && (prev.mode !== u.mode || repoChanged) && u.repo) void this.loadPulls();

    // 11. A request named at start-up.
    const w = next;
    if ((prev.pullList !== w.pullList || prev.pendingPull !== w.pendingPull || repoChanged) && w.pendingPull !== null && w.repo) {
      const number = w.pendingPull;
      const found = w.pullList.find((p) => p.number === number);
      if (found) this.set({ openPull: found, pendingPull: null });
      else {
        this.set({ pendingPull: null });
        this.api.pull_request({ path: w.repo.path, number }).then(
          (openPull) => this.set({ openPull }),
          () => this.toast('danger', `Could not find request #${number}`),
        );
      }
    }

    // Tab persistence.
    if (this.tabPersistence && prev.tabs !== next.tabs) {
      const paths = next.tabs.map((t) => t.path);
      const old = prev.tabs.map((t) => t.path);
      if (paths.length !== old.length || paths.some((p, i) => p !== old[i])) this.session.set(OPEN_REPOS, paths);
    }
  }

  // ------------------------------------------------------------ events

  /**
   * Asks the native side to watch the repository. A failure is shown once as
   * a toast, so the user knows to refresh by hand; the same failure again
   * stays quiet until a watch succeeds.
   */
  private async watch(path: string): Promise<void> {
    try {
      await this.api.watch_repository({ path });
      this.watchFailure = null;
    } catch (e) {
      const text = errorText(e);
      if (this.state.repo?.path !== path || text === this.watchFailure) return;
      this.watchFailure = text;
      // A repository that went away is said so in the window, not in libgit2's words.
      if (repositoryGone(text)) this.set({ repoGone: true });
      else this.toast('danger', text);
    }
  }

  private subscribeRepoChanged(): void {
    const listen = this.deps.listen;
    if (!listen) return;
    const generation = ++this.repoListenGeneration;
    this.unlistenRepo?.();
    this.unlistenRepo = null;
    listen('repo-changed', (payload) => this.onRepoChanged(payload)).then(
      (off) => {
        if (generation === this.repoListenGeneration) this.unlistenRepo = off;
        else off();
      },
      () => {},
    );
  }

  private stopRepoEvents(): void {
    this.repoListenGeneration++;
    this.unlistenRepo?.();
    this.unlistenRepo = null;
  }

  onRepoChanged = (payload: unknown): void => {
    const p = payload as { path?: unknown; refs?: unknown } | null;
    const repo = this.state.repo;
    if (!p || !repo || p.path !== repo.path) return;
    const scope: Scope = p.refs === true ? 'all' : 'worktree';
    if (this.state.busy) {
      this.set((s) => ({ pendingReload: holdScope(s.pendingReload, scope) }));
      return;
    }
    void this.reload(repo.path, scope).catch((e) => this.noteGone(repo.path, e));
  };

  // ------------------------------------------------------------ tabs

  openInTab = async (path: string): Promise<void> => {
    // A repository that opened but whose history could not be read still gets
    // its tab: the tab strip always names the repository shown.
    const r = await this.openRepoDetailed(path);
    const rec = r.opened ? this.state.repo : null;
    if (!rec) return;
    const recents = touchRecent(this.session, rec.path, this.deps.now?.() ?? Date.now());
    this.set((s) => {
      const i = s.tabs.findIndex((t) => t.path === rec.path);
      if (i >= 0) {
        const tabs = [...s.tabs];
        tabs[i] = { ...tabs[i], branch: rec.head, detached: rec.detached };
        return { recents, tabs, activeTab: i };
      }
      const tabs = [...s.tabs, { path: rec.path, name: rec.name, branch: rec.head, detached: rec.detached }];
      return { recents, tabs, activeTab: tabs.length - 1 };
    });
  };

  switchTab = async (index: number): Promise<void> => {
    const tab = this.state.tabs[index];
    if (!tab) return;
    const previous = this.state.activeTab;
    const hadRepo = this.state.repo !== null;
    this.set({ activeTab: index });
    const r = await this.openRepoDetailed(tab.path);
    if (!r.opened) {
      // The repository shown stays the one of the previous tab.
      if (hadRepo) {
        const still = this.state.tabs.findIndex((t) => t.path === this.state.repo?.path);
        this.set({ activeTab: still >= 0 ? still : previous });
      } else {
        this.set({ tabError: { path: tab.path, text: r.error ?? '' } });
      }
    }
  };

  closeTab = async (index: number): Promise<void> => {
    const before = this.state;
    if (!before.tabs[index]) return;
    const next = closeTabAt(before, index);
    this.set({ tabs: next.tabs, activeTab: next.activeTab });
    if (next.tabs.length === 0) {
      this.stopRepoEvents();
      this.set({ ...emptyRepositoryData(), tabError: null });
      void quiet(() => this.api.unwatch_repository(), null);
      this.session.removeLocal(OPEN_REPOS);
      return;
    }
    const active = next.tabs[next.activeTab];
    const r = await this.openRepoDetailed(active.path);
    if (!r.opened) this.showTabError(active.path, r.error ?? '');
  };

  /** The active tab's repository cannot be opened: show its error, not another's data. */
  private showTabError(path: string, text: string): void {
    this.stopRepoEvents();
    this.set({ ...emptyRepositoryData(), tabError: { path, text } });
  }

  reorderTabs = (from: number, to: number): void => {
    const next = reorderTabList(this.state, from, to);
    this.set({ tabs: next.tabs, activeTab: next.activeTab });
  };

  chooseRepository = async (): Promise<void> => {
    const pick = this.deps.pickFolder;
    if (!pick) return;
    let path: string | null = null;
    try {
      path = await pick('Open a repository');
    } catch (e) {
      this.toast('danger', errorText(e));
      return;
    }
    if (path) await this.openInTab(path);
  };

  forgetRecent = (path: string): void => this.set({ recents: forgetRecent(this.session, path) });
  togglePin = (path: string): void => this.set({ recents: togglePin(this.session, path) });

  // ------------------------------------------------------------ start-up

  /** Once, when the App first shows. */
  startup = async (): Promise<void> => {
    if (this.state.started) return;
    this.set({ started: true });
    applyTheme(this.session, this.state.theme, this.deps.root);

    // Both asked at once: each answer is a moment's work, the way there and
    // back is not.
    const [view, paths] = await Promise.all([
      quiet(() => this.api.startup_view(), null as string | null),
      quiet(() => this.api.startup_paths(), [] as string[]),
    ]);
    if (view === 'changes' || view === 'history') this.set({ mode: view });
    else if (typeof view === 'string' && view.startsWith('pulls')) {
      const colon = view.indexOf(':');
      const n = colon >= 0 ? Number(view.slice(colon + 1)) : NaN;
      this.set({ mode: 'pulls', ...(colon >= 0 && view.slice(colon + 1).trim() !== '' && Number.isFinite(n) ? { pendingPull: n } : {}) });
    }

    if (Array.isArray(paths) && paths.length > 0) {
      this.tabPersistence = true;
      for (const p of paths) await this.openInTab(p);
      const first = this.state.tabs[0];
      if (first) {
        this.set({ activeTab: 0 });
        // With the first repository already shown (one path), reading it again
        // would only repeat the load.
        if (this.state.repo?.path !== first.path) await this.openRepo(first.path);
      }
      return;
    }

    const saved = readOpenRepos(this.session);
    this.tabPersistence = true;
    if (saved.length === 0) return;
    this.set({
      tabs: saved.map((p) => ({ path: p, name: lastPathComponent(p), branch: null, detached: false })),
      activeTab: 0,
    });
    const r = await this.openRepoDetailed(saved[0]);
    if (r.record) {
      const rec = r.record;
      this.set((s) => ({
        tabs: s.tabs.map((t) => (t.path === rec.path ? { ...t, name: rec.name, branch: rec.head, detached: rec.detached } : t)),
      }));
    } else if (!r.opened) {
      this.showTabError(saved[0], r.error ?? '');
    }
  };

  dispose(): void {
    clearTimeout(this.compareTimer);
    this.stopRepoEvents();
  }
}

/** The selection and data that belong to the repository being replaced. */
function dataOfOtherRepository(): Partial<AppState> {
  const e: Partial<AppState> = emptyRepositoryData();
  delete e.repo;
  delete e.changeSelection;
  delete e.fileDiff;
  delete e.selectedBranch;
  return e;
}
