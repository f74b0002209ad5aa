// What a conflicted file's disagreements resolve to, and how the choices read.
import type { RegionDto } from '../../generated/commands';

/** "edited" takes the text the user wrote for the disagreement. */
export type RegionChoice = 'ours' | 'theirs' | 'both' | 'theirs-first' | 'edited';
/** The choice of each disagreement, by its position in the region list. */
export type Choices = Record<number, RegionChoice | undefined>;
/** The user's own text of each disagreement, by position, once written. */
export type Edits = Record<number, string | undefined>;

export const choiceLabels: Record<RegionChoice | 'none', string> = {
  ours: 'Taking this side',
  theirs: 'Taking the other side',
  both: 'Taking both',
  'theirs-first': 'Taking both, other way round',
  edited: 'Taking your own version',
  none: 'Not decided',
};

/** Positions of the disagreements in the region list. */
export function hunkPositions(regions: RegionDto[]): number[] {
  const out: number[] = [];
  regions.forEach((r, i) => {
    if (r.kind === 'hunk') out.push(i);
  });
  return out;
}

/** How many disagreements are still without a choice. */
export function undecided(regions: RegionDto[], choices: Choices): number {
  return hunkPositions(regions).filter((i) => !choices[i]).length;
}

/**
 * The resolved text: settled lines as they are, each disagreement's lines by
 * its choice, joined with line feeds and ended with one. The native side
 * writes it back with the file's own line endings and final-line state.
 * Null while a disagreement is undecided.
 */
export function assemble(regions: RegionDto[], choices: Choices, edits: Edits = {}): string | null {
  const lines: string[] = [];
  for (let i = 0; i < regions.length; i++) {
    const r = regions[i];
    if (r.kind === 'settled') {
      lines.push(...r.lines);
      continue;
    }
    const choice = choices[i];
    if (!choice) return null;
    if (choice === 'ours') lines.push(...r.ours);
    else if (choice === 'theirs') lines.push(...r.theirs);
    else if (choice === 'both') lines.push(...r.ours, ...r.theirs);
    else if (choice === 'theirs-first') lines.push(...r.theirs, ...r.ours);
    else lines.push(...editLines(edits[i] ?? startingEdit(r)));
  }
  return `${lines.join('\n')}\n`;
}

/** What an edit of a disagreement starts from: both sides, ours first. */
export const startingEdit = (r: { ours: string[]; theirs: string[] }) => [...r.ours, ...r.theirs].join('\n');

/** The lines of an edited text; an emptied edit contributes no line. */
function editLines(text: string): string[] {
  const body = text.replace(/\r\n?/g, '\n').replace(/\n$/, '');
  return body === '' && !text.includes('\n') ? [] : body.split('\n');
}

/** A settled stretch as drawn: all of it, or its ends around a fold. */
export function foldSettled(lines: string[]): { head: string[]; hidden: number; tail: string[] } {
  if (lines.length <= 8) return { head: lines, hidden: 0, tail: [] };
  return { head: lines.slice(0, 4), hidden: lines.length - 8, tail: lines.slice(-4) };
}
