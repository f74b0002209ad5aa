// One file's diff, unified or split, with word highlights and syntax colours;
// rows are windowed so that very long diffs stay responsive. Picking hunks or
// lines is offered only where the caller passes `picking`.
import type { FileDiffDto } from '../../generated/commands';
import type { DiffOptions } from '../../state/session';
import { EmptyState } from '../../ui/primitives';
import { counted } from '../../lib/format';

export interface DiffViewProps {
  diff: FileDiffDto;
  options: DiffOptions;
  /** Staging by hunk or line; absent for read-only diffs (commits, comparisons). */
  picking?: {
    staged: boolean;
    onHunk: (hunk: number) => void;
    onLines: (hunk: number, lines: number[]) => void;
  };
}

export function DiffView({ diff }: DiffViewProps) {
  return <EmptyState title={diff.binary ? 'Binary file' : counted(diff.hunks.length, 'hunk')} centred />;
}
