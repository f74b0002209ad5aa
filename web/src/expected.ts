// The shapes of the command results this page reads, as the native side
// answers them. Used only for commands the command list does not hold yet;
// once a command is listed, its generated types win (see api.ts).

export interface RepoInfo { path: string; name: string; head: string | null; detached: boolean }
export interface ConnectionDto { from: number; to: number; lane: number }
export interface RefDto { name: string; kind: string }
export interface RowDto {
  id: string; short: string; summary: string; author: string; email: string; time: number;
  lane: number; connections: ConnectionDto[]; refs: RefDto[];
}
export interface GraphDto { rows: RowDto[]; laneCount: number; tookMs: number }
export interface BranchDto {
  name: string; tip: string; parent: string | null; commitsAhead: number; rebaseFrom: string | null;
  state: string; isTrunk: boolean; landedIn: string | null;
}
export interface StacksDto { trunk: string; branches: BranchDto[] }
export interface FileChange { path: string; status: string; additions: number; deletions: number }
export interface NoteDto { namespace: string; message: string }
export interface CommitDetail {
  id: string; short: string; summary: string; body: string; author: string; email: string; time: number;
  parents: string[]; files: FileChange[]; additions: number; deletions: number; notes: NoteDto[];
}
export interface StatusEntry { path: string; staged: string | null; unstaged: string | null; conflicted: boolean }
export interface DiffLineDto { origin: string; oldLine: number | null; newLine: number | null; content: string }
export interface HunkDto { header: string; lines: DiffLineDto[] }
export interface FileDiffDto { path: string; hunks: HunkDto[]; binary: boolean }
export interface FileChangeDto { path: string; status: string; additions: number; deletions: number }
export interface IdentityDto { name: string | null; email: string | null; source: string }
export interface ConflictDto { path: string; kind: string; hasBase: boolean; hasOurs: boolean; hasTheirs: boolean; exactName: boolean }
export interface ConflictStateDto { operation: string; oursLabel: string; theirsLabel: string; files: ConflictDto[]; mergeMessage: string | null }
export interface UndoableDto { branch: string; what: string; from: string; to: string; dirty: boolean }
export interface WorktreeDto { name: string; path: string; branch: string | null; isMain: boolean; isCurrent: boolean; missing: boolean }
export interface SubmoduleDto {
  name: string; path: string; url: string | null; recorded: string | null; checkedOut: string | null;
  initialised: boolean; modified: boolean;
}
export interface RemoteDto { name: string; url: string; kind: string; changeRequest: string; webUrl: string | null }
export interface TrackingDto { ahead: number; behind: number }
export interface TrackedDto { branch: string; upstream: string | null; ahead: number; behind: number; gone: boolean }
export interface RemoteBranchDto {
  remote: string; name: string; full: string; tip: string; hasLocal: boolean; isHead: boolean; landed: string;
}
export interface TagDto { name: string; target: string; message: string | null; annotated: boolean }
export interface BlameRunDto {
  commit: string; short: string; author: string; time: number; summary: string; start: number; end: number; lines: string[];
}
export interface TouchDto {
  commit: string; short: string; summary: string; author: string; time: number; additions: number; deletions: number;
}
export interface PullDto {
  number: number; title: string; author: string; source: string; target: string; draft: boolean; url: string; comments: number;
}
