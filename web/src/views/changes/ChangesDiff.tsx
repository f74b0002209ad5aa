// The diff cell of the changes mode: the selected file's diff with its
// staging controls, or a placeholder saying why there is none.
import type { FileDiffDto, StatusEntry } from '../../api';
import type { DiffOptions } from '../../state/session';
import { EmptyState } from '../../ui/primitives';
import { DiffControls } from '../diff/DiffControls';
import { DiffView } from '../diff/DiffView';
import type { ChangeSelection } from './ChangesPanel';

export interface ChangesDiffProps {
  fileDiff: FileDiffDto | null;
  fileDiffError: string | null;
  selection: ChangeSelection | null;
  entries: StatusEntry[];
  options: DiffOptions;
  busy: boolean;
  onOptions: (options: DiffOptions) => void;
  onStageHunk: (file: string, header: string, stage: boolean) => void;
  onStageLines: (file: string, header: string, lines: number[], stage: boolean) => void;
}

export function ChangesDiff({ fileDiff, fileDiffError, selection, entries, options, busy, onOptions, onStageHunk, onStageLines }: ChangesDiffProps) {
  if (fileDiff) {
    const staged = selection?.staged ?? false;
    const file = fileDiff.path;
    return (
      <>
        <div className="diff-head panel-head">
          <span className="mono">{file}</span>
          <span className="tag">{staged ? 'staged' : 'unstaged'}</span>
          <DiffControls options={options} onChange={onOptions} />
        </div>
        <DiffView
          diff={fileDiff}
          options={options}
          busy={busy}
          picking={{
            staged,
            onHunk: (header, stage) => onStageHunk(file, header, stage),
            onLines: (header, lines, stage) => onStageLines(file, header, lines, stage),
          }}
        />
      </>
    );
  }
  if (fileDiffError) return <EmptyState title="Could not read that diff" body={fileDiffError} centred />;
  if (selection) return <EmptyState title={`Reading ${selection.file}…`} centred />;
  if (entries.length === 0) {
    return (
      <EmptyState
        title="Nothing to commit"
        body="Every tracked file matches the last commit. Changes you make here or in a terminal appear in this list on their own."
        centred
      />
    );
  }
  return <EmptyState title="Pick a file to see what changed" centred />;
}
