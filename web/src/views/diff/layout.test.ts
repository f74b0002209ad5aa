import { describe, expect, it } from 'vitest';
import { diffItems, drawnPieces, hunkAt, ItemHeights, lineText, segmentsOf } from './layout';
import { wordDiff, type DiffLineDto } from './wordDiff';

const line = (origin: string, content: string): DiffLineDto => ({ origin, oldLine: null, newLine: null, content });
const hunk = (header: string, picture: [string, string][]) => ({ header, lines: picture.map(([o, c]) => line(o, c)) });

describe('diffItems', () => {
  const diff = {
    path: 'a.py',
    binary: false,
    hunks: [
      hunk('@@ -1,3 +1,3 @@', [[' ', 'def f():'], ['-', '  return 1'], ['+', '    return 1']]),
      hunk('', [['-', 'x = 1'], ['-', 'y = 2'], ['+', 'x = 2']]),
    ],
  };
  // Each item as text: "H0" a header, "0:1" a unified line, "0:1|2" a split row ("." an empty side).
  const picture = (mode: 'unified' | 'split', ignore: boolean) =>
    diffItems(diff, mode, ignore).items.map((it) =>
      it.kind === 'header' ? `H${it.hunk}` : it.kind === 'line' ? `${it.hunk}:${it.line}` : `${it.hunk}:${it.left ?? '.'}|${it.right ?? '.'}`,
    );

  it.each([
    { mode: 'unified' as const, ignore: false, items: ['H0', '0:0', '0:1', '0:2', '1:0', '1:1', '1:2'] },
    { mode: 'unified' as const, ignore: true, items: ['H0', '0:0', '1:0', '1:1', '1:2'] },
    { mode: 'split' as const, ignore: false, items: ['H0', '0:0|0', '0:1|2', '1:0|2', '1:1|.'] },
    { mode: 'split' as const, ignore: true, items: ['H0', '0:0|0', '1:0|2', '1:1|.'] },
  ])('$mode, white space hidden: $ignore', ({ mode, ignore, items }) => expect(picture(mode, ignore)).toEqual(items));

  it('gives each hunk its span, a header-less hunk none', () => {
    const { spans } = diffItems(diff, 'unified', false);
    expect(spans).toEqual([{ start: 0, end: 4, header: 0 }, { start: 4, end: 7, header: -1 }]);
    expect([0, 3, 4, 6].map((i) => hunkAt(spans, i))).toEqual([0, 0, 1, 1]);
  });
});

describe('segmentsOf', () => {
  it('works out a pair once, on demand, the same as the word diff', () => {
    const h = hunk('@@', [['-', 'let a = count;'], ['+', 'let a = amount;'], ['+', 'extra']]);
    const added = segmentsOf(h, 1);
    expect(added).toEqual(wordDiff('let a = count;', 'let a = amount;').added);
    expect(segmentsOf(h, 0)).toEqual(wordDiff('let a = count;', 'let a = amount;').removed);
    expect(segmentsOf(h, 1)).toBe(added);
    expect(segmentsOf(h, 2)).toBeNull();
  });
});

describe('end-of-file markers', () => {
  it.each([
    ['<', '\n\\ No newline at end of file', '\\ No newline at end of file'],
    ['>', '\\ No newline at end of file', '\\ No newline at end of file'],
    ['=', '', '\\ No newline at end of file'],
    ['+', '\\ a real line', '\\ a real line'],
  ])('origin %j with content %j draws %j', (origin, content, text) => expect(lineText({ origin, content })).toBe(text));

  it('are drawn without colours or word marks', () => {
    const l = line('>', '\n\\ No newline at end of file');
    expect(drawnPieces(l, 'python', [{ text: 'x', changed: true }])).toEqual([{ text: '\\ No newline at end of file', cls: null, changed: false }]);
  });
});

describe('ItemHeights', () => {
  it('finds items by position and keeps offsets after a measurement', () => {
    const h = new ItemHeights([30, 20, 20, 20, 30, 20]);
    expect(h.total()).toBe(140);
    expect([0, 29, 30, 49, 50, 139, 500].map((y) => h.indexAt(y))).toEqual([0, 0, 1, 1, 2, 5, 5]);
    expect(h.measure(1, 60)).toBe(true);
    expect(h.measure(1, 60)).toBe(false);
    expect(h.measure(2, 0)).toBe(false); // not laid out: nothing learnt
    expect(h.offset(2)).toBe(90);
    expect(h.total()).toBe(180);
    expect(h.indexAt(89)).toBe(1);
  });

  it('draws the viewport and the overscan, bounded at both ends', () => {
    const h = new ItemHeights(Array(1000).fill(20));
    expect(h.range(0, 200, 5)).toEqual([0, 16]);
    expect(h.range(10000, 200, 5)).toEqual([495, 516]);
    expect(h.range(20000 - 200, 200, 5)).toEqual([985, 1000]);
    expect(new ItemHeights([]).range(0, 200, 5)).toEqual([0, 0]);
  });
});
