// One file of the selected commit in place of the graph: its change in that
// commit, the blame of the file, or the commits that changed it.
import type { ReactNode } from 'react';
import type { BlameRunDto, FileDiffDto, TouchDto } from '../../api';
import type { FilePane } from '../../state/app';
import type { DiffOptions } from '../../state/session';
import { EmptyState, Tooltip } from '../../ui/primitives';
import { DiffView } from '../diff/DiffView';
import { BlameView } from './BlameView';
import { FileHistoryView } from './FileHistoryView';
import './history.css';

const FACES: { face: FilePane; label: string; tip: string }[] = [
  { face: 'diff', label: 'Diff', tip: "This file's change in this commit" },
  { face: 'blame', label: 'Blame', tip: 'Who last touched each line' },
  { face: 'history', label: 'Commits', tip: 'Every commit that changed this file' },
];

export interface CommitFilePaneProps {
  file: string;
  face: FilePane;
  /** Short id of the commit whose change the Diff face shows. */
  commitShort: string;
  selectedCommit: string | null;
  diff: FileDiffDto | null;
  diffError: string | null;
  blameRuns: BlameRunDto[] | null;
  fileHistory: TouchDto[] | null;
  paneError: string | null;
  diffOptions: DiffOptions;
  /** The diff display controls shown in the Diff face's head. */
  diffControls?: ReactNode;
  onFace: (face: FilePane) => void;
  onClose: () => void;
  /** From the blame: closes the pane and selects the commit. */
  onBlameCommit: (id: string) => void;
  /** From the file's commits: selects the commit (which closes the pane). */
  onHistoryCommit: (id: string) => void;
}

export function CommitFilePane(p: CommitFilePaneProps) {
  return (
    <div className="file-pane">
      <div className="diff-head panel-head">
        <Tooltip label="Back to the graph (Esc)">
          <button type="button" className="back" aria-label="Back to the graph" onClick={p.onClose}>
            ←
          </button>
        </Tooltip>
        <span className="mono file-path" title={p.file}>
          {p.file}
        </span>
        {p.face === 'diff' && (
          <>
            <span className="tag">{p.commitShort}</span>
            {p.diffControls}
          </>
        )}
        <span className="pane-pick">
          {FACES.map((f) => (
            <Tooltip key={f.face} label={f.tip}>
              <button
                type="button"
                className={f.face === p.face ? 'selected' : undefined}
                aria-label={f.label}
                aria-pressed={f.face === p.face}
                onClick={() => p.onFace(f.face)}
              >
                {f.label}
              </button>
            </Tooltip>
          ))}
        </span>
      </div>
      <div className="diff-scroll">{body(p)}</div>
    </div>
  );
}

function body(p: CommitFilePaneProps): ReactNode {
  if (p.face !== 'diff' && p.paneError) {
    return (
      <EmptyState title={`Could not read that file's ${p.face === 'blame' ? 'blame' : 'history'}`} body={p.paneError} centred />
    );
  }
  if (p.face === 'blame') {
    if (!p.blameRuns) {
      return (
        <EmptyState
          title={`Blaming ${p.file}…`}
          body="A blame is a diff per commit until every line is accounted for, so this takes longer on an old file than on a new one."
          centred
        />
      );
    }
    if (p.blameRuns.length === 0) {
      return (
        <EmptyState
          title="Nothing to blame"
          body="This file is empty, or it is not in the working tree — a file deleted in this commit has no lines left to attribute."
          centred
        />
      );
    }
    return <BlameView runs={p.blameRuns} onSelectCommit={p.onBlameCommit} />;
  }
  if (p.face === 'history') {
    if (!p.fileHistory) return <EmptyState title={`Reading the history of ${p.file}…`} centred />;
    if (p.fileHistory.length === 0) {
      return (
        <EmptyState
          title="No commits found for this path"
          body="A rename is the usual reason: the file's past is under the name it had then."
          centred
        />
      );
    }
    return <FileHistoryView touches={p.fileHistory} selected={p.selectedCommit} onSelectCommit={p.onHistoryCommit} />;
  }
  if (p.diffError) return <EmptyState title="Could not read that diff" body={p.diffError} centred />;
  if (p.diff) return <DiffView diff={p.diff} options={p.diffOptions} />;
  return <EmptyState title={`Reading ${p.file}…`} centred />;
}
