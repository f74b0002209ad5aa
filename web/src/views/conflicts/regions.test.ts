import { describe, expect, it } from 'vitest';
import type { RegionDto } from '../../generated/commands';
import { assemble, foldSettled, undecided, type Choices } from './regions';

const regions: RegionDto[] = [
  { kind: 'settled', lines: ['top'] },
  { kind: 'hunk', ours: ['a'], theirs: ['b'], base: ['o'] },
  { kind: 'settled', lines: ['', 'middle'] },
  { kind: 'hunk', ours: [], theirs: ['t1', 't2'], base: null },
];

describe('assembling a resolved file', () => {
  it.each<[string, Choices, string]>([
    ['ours everywhere', { 1: 'ours', 3: 'ours' }, 'top\na\n\nmiddle\n'],
    ['theirs everywhere', { 1: 'theirs', 3: 'theirs' }, 'top\nb\n\nmiddle\nt1\nt2\n'],
    ['both, ours first', { 1: 'both', 3: 'both' }, 'top\na\nb\n\nmiddle\nt1\nt2\n'],
    ['both, theirs first', { 1: 'theirs-first', 3: 'theirs-first' }, 'top\nb\na\n\nmiddle\nt1\nt2\n'],
  ])('%s', (_, choices, text) => {
    expect(assemble(regions, choices)).toBe(text);
    expect(undecided(regions, choices)).toBe(0);
  });

  it.each<[string, string | undefined, string]>([
    ['an untouched edit takes both sides', undefined, 'top\na\nb\n\nmiddle\n'],
    ['a rewritten edit takes its own lines', 'mine\nand more', 'top\nmine\nand more\n\nmiddle\n'],
    ['an emptied edit takes nothing', '', 'top\n\nmiddle\n'],
    ['an edit keeps a blank line it holds', 'x\n\ny\n', 'top\nx\n\ny\n\nmiddle\n'],
  ])('%s', (_, edit, text) => {
    expect(assemble(regions, { 1: 'edited', 3: 'ours' }, { 1: edit })).toBe(text);
  });

  it('the common ancestor never goes in, and nothing is assembled while a disagreement is open', () => {
    expect(assemble(regions, { 1: 'ours' })).toBeNull();
    expect(undecided(regions, { 1: 'ours' })).toBe(1);
    expect(undecided(regions, {})).toBe(2);
    expect(assemble(regions, { 1: 'ours', 3: 'theirs' })).not.toContain('o\n');
  });

  it('ends with exactly one line feed, even when everything taken is empty', () => {
    expect(assemble([{ kind: 'hunk', ours: [], theirs: [], base: null }], { 0: 'ours' })).toBe('\n');
    expect(assemble([{ kind: 'settled', lines: ['x'] }, { kind: 'hunk', ours: ['y'], theirs: [], base: null }], { 1: 'ours' })).toBe('x\ny\n');
  });
});

describe('folding a settled stretch', () => {
  const lines = (n: number) => Array.from({ length: n }, (_, i) => `l${i + 1}`);
  it.each([
    [8, 8, 0, 0],
    [9, 4, 1, 4],
    [20, 4, 12, 4],
  ])('%i lines show %i, fold %i and show %i', (n, head, hidden, tail) => {
    const f = foldSettled(lines(n));
    expect([f.head.length, f.hidden, f.tail.length]).toEqual([head, hidden, tail]);
    if (hidden) expect(f.tail[3]).toBe(`l${n}`);
  });
});
