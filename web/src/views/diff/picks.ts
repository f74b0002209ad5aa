// Picking lines of a diff for staging, and the staging requests the page
// sends for a hunk or for picked lines.
import type { CommandArgs } from '../../generated/commands';
import { counted } from '../../lib/format';

/** One hunk's picked line indices, in the order picked; the hunk is named by its header text. */
export interface Picks {
  header: string;
  lines: number[];
}

export type DiffLayout = 'unified' | 'split';

/** Where a line is drawn: the one column of the unified layout, or a side of a split row. */
export type LinePlace = 'unified' | 'left' | 'right';

/**
 * Whether a line can be picked where it is drawn. Only added and removed
 * lines carry anything staging uses; in a split row only the removed line on
 * the left and the added line on the right.
 */
export function canPick(origin: string, place: LinePlace): boolean {
  if (place === 'left') return origin === '-';
  if (place === 'right') return origin === '+';
  return origin === '-' || origin === '+';
}

/**
 * The picks after a click on a line's marker: a line of another hunk starts
 * new picks; in the same hunk the line is added, or taken out when present.
 * Taking out the last line leaves no picks.
 */
export function togglePick(picks: Picks | null, header: string, index: number): Picks | null {
  if (!picks || picks.header !== header) return { header, lines: [index] };
  if (picks.lines.includes(index)) {
    const lines = picks.lines.filter((k) => k !== index);
    return lines.length > 0 ? { header, lines } : null;
  }
  return { header, lines: [...picks.lines, index] };
}

/** The picked indices of the hunk with this header; empty when the picks are another hunk's. */
export function picksOf(picks: Picks | null, header: string): readonly number[] {
  return picks && picks.header === header ? picks.lines : [];
}

export function stageVerb(staged: boolean): 'Stage' | 'Unstage' {
  return staged ? 'Unstage' : 'Stage';
}

/** "Stage 1 line", "Unstage 3 lines". */
export function stageLinesLabel(staged: boolean, n: number): string {
  return `${stageVerb(staged)} ${counted(n, 'line')}`;
}

export function stageHunkLabel(staged: boolean): string {
  return `${stageVerb(staged)} this hunk`;
}

/** The request for a whole hunk: its header as received; a staged diff unstages. */
export function hunkRequest(header: string, staged: boolean): { header: string; stage: boolean } {
  return { header, stage: !staged };
}

/** The request for picked lines, sorted ascending; null when nothing is picked. */
export function linesRequest(picks: Picks | null, staged: boolean): { header: string; lines: number[]; stage: boolean } | null {
  if (!picks || picks.lines.length === 0) return null;
  const lines = [...new Set(picks.lines)].sort((a, b) => a - b);
  return { header: picks.header, lines, stage: !staged };
}

/** The arguments of `stage_hunk` for a file of the repository at `path`. */
export function stageHunkArgs(path: string, file: string, header: string, stage: boolean): CommandArgs['stage_hunk'] {
  return { path, file, header, stage };
}

/** The arguments of `stage_lines`; null for an empty list, which is never sent. */
export function stageLinesArgs(path: string, file: string, header: string, lines: readonly number[], stage: boolean): CommandArgs['stage_lines'] | null {
  if (lines.length === 0) return null;
  return { path, file, header, lines: [...new Set(lines)].sort((a, b) => a - b), stage };
}
