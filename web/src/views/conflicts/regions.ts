// What a conflicted file's disagreements resolve to, and how the choices read.
import type { RegionDto } from '../../generated/commands';

export type RegionChoice = 'ours' | 'theirs' | 'both' | 'theirs-first';
/** The choice of each disagreement, by its position in the region list. */
export type Choices = Record<number, RegionChoice | undefined>;

export const choiceLabels: Record<RegionChoice | 'none', string> = {
  ours: 'Taking this side',
  theirs: 'Taking the other side',
  both: 'Taking both',
  'theirs-first': 'Taking both, other way round',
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
export function assemble(regions: RegionDto[], choices: Choices): string | null {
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
    else lines.push(...r.theirs, ...r.ours);
  }
  return `${lines.join('\n')}\n`;
}

/** A settled stretch as drawn: all of it, or its ends around a fold. */
export function foldSettled(lines: string[]): { head: string[]; hidden: number; tail: string[] } {
  if (lines.length <= 8) return { head: lines, hidden: 0, tail: [] };
  return { head: lines.slice(0, 4), hidden: lines.length - 8, tail: lines.slice(-4) };
}
