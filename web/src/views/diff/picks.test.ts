import { describe, expect, it } from 'vitest';
import { canPick, hunkRequest, linesRequest, picksOf, stageHunkArgs, stageHunkLabel, stageLinesArgs, stageLinesLabel, togglePick, type Picks } from './picks';

const A = '@@ -1,7 +1,7 @@ fn main()';
const B = '@@ -40,6 +40,8 @@';

describe('togglePick', () => {
  it.each<{ name: string; clicks: [string, number][]; picks: Picks | null }>([
    { name: 'a first click starts picks', clicks: [[A, 3]], picks: { header: A, lines: [3] } },
    { name: 'lines of one hunk gather in the order picked', clicks: [[A, 5], [A, 2]], picks: { header: A, lines: [5, 2] } },
    { name: 'a second click takes a line out', clicks: [[A, 2], [A, 5], [A, 2]], picks: { header: A, lines: [5] } },
    { name: 'taking out the last line leaves none', clicks: [[A, 2], [A, 2]], picks: null },
    { name: 'a line of another hunk starts over', clicks: [[A, 2], [A, 5], [B, 1]], picks: { header: B, lines: [1] } },
    { name: 'and back again starts over too', clicks: [[A, 2], [B, 1], [A, 4]], picks: { header: A, lines: [4] } },
    { name: 'the same index in another hunk is another line', clicks: [[A, 2], [B, 2]], picks: { header: B, lines: [2] } },
  ])('$name', ({ clicks, picks }) => {
    let p: Picks | null = null;
    for (const [header, index] of clicks) p = togglePick(p, header, index);
    expect(p).toEqual(picks);
  });

  it('leaves the picks it was given alone', () => {
    const before: Picks = { header: A, lines: [1, 2] };
    togglePick(before, A, 2);
    togglePick(before, A, 3);
    expect(before).toEqual({ header: A, lines: [1, 2] });
  });
});

describe('picksOf', () => {
  it.each([
    [null, A, []],
    [{ header: A, lines: [4, 1] }, A, [4, 1]],
    [{ header: A, lines: [4, 1] }, B, []],
    [{ header: A, lines: [4] }, A + ' ', []],
  ])('picks %j shown on %j: %j', (picks, header, shown) => expect(picksOf(picks, header)).toEqual(shown));
});

describe('canPick', () => {
  it.each([
    ['+', 'unified', true],
    ['-', 'unified', true],
    [' ', 'unified', false],
    ['=', 'unified', false],
    ['<', 'unified', false],
    ['>', 'unified', false],
    ['-', 'left', true],
    ['+', 'left', false],
    [' ', 'left', false],
    ['+', 'right', true],
    ['-', 'right', false],
    [' ', 'right', false],
    ['>', 'right', false],
  ] as const)('origin %j in the %s place: %s', (origin, place, can) => expect(canPick(origin, place)).toBe(can));
});

describe('staging requests', () => {
  it.each([
    { staged: false, n: 1, lines: 'Stage 1 line', hunk: 'Stage this hunk' },
    { staged: false, n: 3, lines: 'Stage 3 lines', hunk: 'Stage this hunk' },
    { staged: true, n: 2, lines: 'Unstage 2 lines', hunk: 'Unstage this hunk' },
  ])('labels when staged=$staged with $n picked', ({ staged, n, lines, hunk }) => {
    expect(stageLinesLabel(staged, n)).toBe(lines);
    expect(stageHunkLabel(staged)).toBe(hunk);
  });

  it('sends a hunk by its header exactly, staging an unstaged diff and unstaging a staged one', () => {
    const header = '@@ -3,4 +3,5 @@ class Foo:';
    expect(hunkRequest(header, false)).toEqual({ header, stage: true });
    expect(hunkRequest(header, true)).toEqual({ header, stage: false });
    expect(stageHunkArgs('/repo', 'src/a.py', header, true)).toEqual({ path: '/repo', file: 'src/a.py', header, stage: true });
  });

  it('sends picked lines in ascending order, whatever order they were picked in', () => {
    let p: Picks | null = null;
    for (const k of [5, 2, 11, 7]) p = togglePick(p, A, k);
    expect(linesRequest(p, true)).toEqual({ header: A, lines: [2, 5, 7, 11], stage: false });
    expect(linesRequest(p, false)).toEqual({ header: A, lines: [2, 5, 7, 11], stage: true });
    expect(p?.lines).toEqual([5, 2, 11, 7]);
  });

  it('sends nothing without picks', () => {
    expect(linesRequest(null, false)).toBeNull();
    expect(linesRequest({ header: A, lines: [] }, false)).toBeNull();
    expect(stageLinesArgs('/repo', 'a.txt', A, [], true)).toBeNull();
  });

  it('gives stage_lines its arguments with the lines sorted', () => {
    expect(stageLinesArgs('/repo', 'dir/a b.txt', A, [10, 9, 1], true)).toEqual({
      path: '/repo',
      file: 'dir/a b.txt',
      header: A,
      lines: [1, 9, 10],
      stage: true,
    });
  });
});
