// The page's typed command wrappers: the generated `CommandApi` for every
// listed command, and for the few this page reads that the list does not hold
// yet, wrappers of the same form over the shell's invoke (their result types
// in expected.ts).
import { CommandApi, type Records } from './generated/commands';
import { invoke } from './shell';
import { streamCommitGraph } from './lib/graphStream';
import type * as X from './expected';

type Rec<K extends string, Fallback> = K extends keyof Records ? Records[K] : Fallback;

export type RepoInfo = Rec<'RepoInfo', X.RepoInfo>;
export type GraphDto = Rec<'GraphDto', X.GraphDto>;
export type RowDto = Rec<'RowDto', X.RowDto>;
export type RefDto = Rec<'RefDto', X.RefDto>;
export type ConnectionDto = Rec<'ConnectionDto', X.ConnectionDto>;
export type StacksDto = Rec<'StacksDto', X.StacksDto>;
export type BranchDto = Rec<'BranchDto', X.BranchDto>;
export type CommitDetail = Rec<'CommitDetail', X.CommitDetail>;
export type FileChange = Rec<'FileChange', X.FileChange>;
export type StatusEntry = Rec<'StatusEntry', X.StatusEntry>;
export type FileDiffDto = Rec<'FileDiffDto', X.FileDiffDto>;
export type FileChangeDto = Rec<'FileChangeDto', X.FileChangeDto>;
export type HeadDto = Records['HeadDto'];
export type StashDto = Records['StashDto'];
export type IdentityDto = Rec<'IdentityDto', X.IdentityDto>;
export type ConflictStateDto = Rec<'ConflictStateDto', X.ConflictStateDto>;
export type UndoableDto = Rec<'UndoableDto', X.UndoableDto>;
export type WorktreeDto = Rec<'WorktreeDto', X.WorktreeDto>;
export type SubmoduleDto = Rec<'SubmoduleDto', X.SubmoduleDto>;
export type RemoteDto = Rec<'RemoteDto', X.RemoteDto>;
export type TrackingDto = Rec<'TrackingDto', X.TrackingDto>;
export type TrackedDto = Rec<'TrackedDto', X.TrackedDto>;
export type RemoteBranchDto = Rec<'RemoteBranchDto', X.RemoteBranchDto>;
export type TagDto = Rec<'TagDto', X.TagDto>;
export type BlameRunDto = Rec<'BlameRunDto', X.BlameRunDto>;
export type TouchDto = Rec<'TouchDto', X.TouchDto>;
export type PullDto = Rec<'PullDto', X.PullDto>;
export type SwitchedDto = Records['SwitchedDto'];

const call = <T>(name: string, args: object) => invoke(name, args) as Promise<T>;
type P = { path: string };

const fallback = {
  open_repository: (a: P) => call<X.RepoInfo>('open_repository', { path: a.path }),
  stacks: (a: P & { trunk?: string | null }) => call<X.StacksDto>('stacks', { path: a.path, trunk: a.trunk ?? null }),
  commit_graph: (a: P & { limit?: number | null }) => call<X.GraphDto>('commit_graph', { path: a.path, limit: a.limit ?? null }),
  commit_detail: (a: P & { id: string }) => call<X.CommitDetail>('commit_detail', { path: a.path, id: a.id }),
  file_history: (a: P & { file: string; limit?: number | null }) =>
    call<X.TouchDto[]>('file_history', { path: a.path, file: a.file, limit: a.limit ?? null }),
  blame: (a: P & { file: string }) => call<X.BlameRunDto[]>('blame', { path: a.path, file: a.file }),
  compare: (a: P & { from: string; to: string }) => call<X.FileChangeDto[]>('compare', { path: a.path, from: a.from, to: a.to }),
  compare_file: (a: P & { from: string; to: string; file: string }) =>
    call<X.FileDiffDto>('compare_file', { path: a.path, from: a.from, to: a.to, file: a.file }),
  tags: (a: P) => call<X.TagDto[]>('tags', { path: a.path }),
  working_tree: (a: P) => call<X.StatusEntry[]>('working_tree', { path: a.path }),
  file_diff: (a: P & { file: string; staged: boolean }) =>
    call<X.FileDiffDto>('file_diff', { path: a.path, file: a.file, staged: a.staged }),
  undoable: (a: P) => call<X.UndoableDto | null>('undoable', { path: a.path }),
  signing: (a: P) => call<string>('signing', { path: a.path }),
  identity: (a: P) => call<X.IdentityDto>('identity', { path: a.path }),
  worktrees: (a: P) => call<X.WorktreeDto[]>('worktrees', { path: a.path }),
  submodules: (a: P) => call<X.SubmoduleDto[]>('submodules', { path: a.path }),
  conflicts: (a: P) => call<X.ConflictStateDto>('conflicts', { path: a.path }),
  remotes: (a: P) => call<X.RemoteDto[]>('remotes', { path: a.path }),
  tracking: (a: P & { branch: string }) => call<X.TrackingDto | null>('tracking', { path: a.path, branch: a.branch }),
  tracking_all: (a: P) => call<X.TrackedDto[]>('tracking_all', { path: a.path }),
  remote_branches: (a: P) => call<X.RemoteBranchDto[]>('remote_branches', { path: a.path }),
  pull_requests: (a: P) => call<X.PullDto[]>('pull_requests', { path: a.path }),
  pull_request: (a: P & { number: number }) => call<X.PullDto>('pull_request', { path: a.path, number: a.number }),
  startup_paths: () => call<string[]>('startup_paths', {}),
  startup_view: () => call<string | null>('startup_view', {}),
  read_session: () => call<Record<string, unknown>>('read_session', {}),
  write_session: (a: { state: Record<string, unknown> }) => call<null>('write_session', { state: a.state }),
  watch_repository: (a: P) => call<null>('watch_repository', { path: a.path }),
  unwatch_repository: () => call<null>('unwatch_repository', {}),
};

// The graph's reply is read as it arrives; `onRows` gets the first rows early.
const streamed = {
  commit_graph: (a: P & { limit?: number | null }, onRows?: (graph: GraphDto) => boolean | void): Promise<GraphDto> =>
    streamCommitGraph(a, (b) => (CommandApi.commit_graph ?? fallback.commit_graph)(b) as Promise<GraphDto>, onRows),
};

type Generated = typeof CommandApi;
export type Api = Omit<typeof fallback, keyof Generated | keyof typeof streamed> & Omit<Generated, keyof typeof streamed> & typeof streamed;

export const api: Api = { ...fallback, ...CommandApi, ...streamed } as Api;
