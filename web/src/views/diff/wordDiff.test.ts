import { describe, expect, it } from 'vitest';
import { analyseHunk, mergeSegments, pairChangedLines, shownLines, shownRows, splitRows, wordDiff, wordTokens, type DiffLineDto, type SyntaxPiece } from './wordDiff';

describe('wordTokens', () => {
  it.each([
    ['', []],
    ['foo bar', ['foo', ' ', 'bar']],
    ['a_b$1+=x', ['a_b$1', '+', '=', 'x']],
    ['\t \r', ['\t \r']],
    ['  x\u00a0\u2003y', ['  ', 'x', '\u00a0\u2003', 'y']],
    ['café', ['caf', 'é']],
    ['日本', ['日', '本']],
    ['a😀b', ['a', '😀', 'b']],
    ['😀😀', ['😀', '😀']],
    ['x\u{1F468}\u200D\u{1F469}', ['x', '\u{1F468}', '\u200D', '\u{1F469}']],
  ])('%j splits into %j', (text, tokens) => expect(wordTokens(text)).toEqual(tokens));

  it('keeps every character, and no token holds half a surrogate pair', () => {
    const text = 'if (𝒳 == "😀") { return 𝔂; }\t// 🎉done';
    const tokens = wordTokens(text);
    expect(tokens.join('')).toBe(text);
    for (const t of tokens) {
      expect(/^[\uDC00-\uDFFF]/.test(t)).toBe(false);
      expect(/[\uD800-\uDBFF]$/.test(t)).toBe(false);
    }
  });
});

const seg = (text: string, changed: boolean) => ({ text, changed });

describe('wordDiff', () => {
  it.each([
    {
      name: 'one identifier differs',
      removed: 'let total = count + 1;',
      added: 'let total = amount + 1;',
      left: [seg('let total = ', false), seg('count', true), seg(' + 1;', false)],
      right: [seg('let total = ', false), seg('amount', true), seg(' + 1;', false)],
    },
    {
      name: 'a word added at the end',
      removed: 'a b',
      added: 'a b c',
      left: [seg('a b', false)],
      right: [seg('a b', false), seg(' c', true)],
    },
    {
      name: 'nothing in common',
      removed: 'x',
      added: 'y',
      left: [seg('x', true)],
      right: [seg('y', true)],
    },
    {
      name: 'an empty side',
      removed: '',
      added: 'new',
      left: [],
      right: [seg('new', true)],
    },
    {
      name: 'on a tie the removed token goes first',
      removed: 'a x b',
      added: 'a y b',
      left: [seg('a ', false), seg('x', true), seg(' b', false)],
      right: [seg('a ', false), seg('y', true), seg(' b', false)],
    },
    {
      name: 'an emoji changed for another keeps both whole',
      removed: 'ok 😀',
      added: 'ok 😎',
      left: [seg('ok ', false), seg('😀', true)],
      right: [seg('ok ', false), seg('😎', true)],
    },
  ])('$name', ({ removed, added, left, right }) => {
    expect(wordDiff(removed, added)).toEqual({ removed: left, added: right });
  });

  it('diffs lines of 400 tokens and shows longer ones wholly changed', () => {
    // "+" is a token of its own, so n characters of "+" make n tokens.
    const of = (n: number, last: string) => '+'.repeat(n - 1) + last;
    const at = wordDiff(of(400, 'x'), of(400, 'y'));
    expect(at.removed).toEqual([seg('+'.repeat(399), false), seg('x', true)]);
    const over = wordDiff(of(401, 'x'), 'short');
    expect(over).toEqual({ removed: [seg(of(401, 'x'), true)], added: [seg('short', true)] });
    const overOnTheRight = wordDiff('short', of(401, 'x'));
    expect(overOnTheRight).toEqual({ removed: [seg('short', true)], added: [seg(of(401, 'x'), true)] });
  });

  it('gives back each side whole, segments alternating', () => {
    const cases: [string, string][] = [
      ['foo(bar, baz)', 'foo(baz, bar, qux)'],
      ['  indented\tline', 'indented line  '],
      ['päivää 😀 maailma', 'hei 😀 maailma!'],
    ];
    for (const [removed, added] of cases) {
      const d = wordDiff(removed, added);
      expect(d.removed.map((s) => s.text).join('')).toBe(removed);
      expect(d.added.map((s) => s.text).join('')).toBe(added);
      for (const side of [d.removed, d.added]) {
        side.forEach((s, k) => k > 0 && expect(s.changed).not.toBe(side[k - 1].changed));
      }
    }
  });
});

/** Lines from a compact picture: one origin character per line. */
function lines(origins: string): DiffLineDto[] {
  return [...origins].map((origin, k) => ({ origin, oldLine: null, newLine: null, content: `line ${k}` }));
}

describe('pairChangedLines', () => {
  it.each([
    { name: 'one removed, one added', origins: '-+', pairs: [[0, 1]] },
    { name: 'three removed, two added', origins: ' ---++ ', pairs: [[1, 4], [2, 5]] },
    { name: 'two removed, three added', origins: '--+++', pairs: [[0, 2], [1, 3]] },
    { name: 'added after context is never paired', origins: '- +', pairs: [] },
    { name: 'added with nothing removed before', origins: '++ --', pairs: [] },
    { name: 'two separate runs', origins: '-+ --++', pairs: [[0, 1], [3, 5], [4, 6]] },
    { name: 'added then removed is not a pair', origins: '+-', pairs: [] },
    { name: 'the marker after a removed last line', origins: ' -<+', pairs: [[1, 3]] },
    { name: 'markers after both last lines', origins: '-<+>', pairs: [[0, 2]] },
    { name: 'a marker inside the removed run', origins: '--<++', pairs: [[0, 3], [1, 4]] },
    { name: 'a context marker ends nothing paired', origins: ' =', pairs: [] },
    { name: 'a marker alone is never a partner', origins: '<>', pairs: [] },
  ])('$name', ({ origins, pairs }) => {
    const expected = new Map<number, number>();
    for (const [a, b] of pairs) {
      expected.set(a, b);
      expected.set(b, a);
    }
    expect(pairChangedLines(lines(origins))).toEqual(expected);
  });
});

describe('analyseHunk', () => {
  const hunk = (rows: [string, string][]) => ({
    lines: rows.map(([origin, content]) => ({ origin, oldLine: null, newLine: null, content })),
  });

  it('gives word segments to paired lines only', () => {
    const a = analyseHunk(hunk([['-', 'a = 1'], ['-', 'b = 2'], ['-', 'c = 3'], ['+', 'a = 9'], ['+', 'b = 2;']]));
    expect([...a.segments.keys()].sort()).toEqual([0, 1, 3, 4]);
    expect(a.segments.get(0)).toEqual([seg('a = ', false), seg('1', true)]);
    expect(a.segments.get(4)).toEqual([seg('b = 2', false), seg(';', true)]);
  });

  it.each([
    { name: 'a reindent', removed: '  return x;', added: '\treturn x;', only: true },
    { name: 'spaces inside', removed: 'f(a,b)', added: 'f( a, b )', only: true },
    { name: 'a carriage return', removed: 'x\r', added: 'x', only: true },
    { name: 'a letter too', removed: '  return x;', added: '\treturn y;', only: false },
  ])('marks $name as white space only: $only', ({ removed, added, only }) => {
    const a = analyseHunk(hunk([[' ', 'ctx'], ['-', removed], ['+', added]]));
    expect([...a.whitespaceOnly].sort()).toEqual(only ? [1, 2] : []);
  });
});

describe('splitRows', () => {
  // Each row as "left|right", "." for an empty side.
  const picture = (origins: string) => {
    const l = lines(origins);
    return splitRows(l, pairChangedLines(l)).map((r) => `${r.left ?? '.'}|${r.right ?? '.'}`);
  };

  it.each([
    { name: 'context on both sides', origins: '  ', rows: ['0|0', '1|1'] },
    { name: 'three removed, two added', origins: ' ---++ ', rows: ['0|0', '1|4', '2|5', '3|.', '6|6'] },
    { name: 'more added than removed', origins: '-++', rows: ['0|1', '.|2'] },
    { name: 'added after context stays alone on the right', origins: '- +', rows: ['0|.', '1|1', '.|2'] },
    { name: 'end-of-file markers do not break a pair', origins: '-<+>', rows: ['0|2', '.|1', '.|3'] },
  ])('$name', ({ origins, rows }) => expect(picture(origins)).toEqual(rows));

  it('places every line exactly once, context lines on both sides', () => {
    const l = lines(' -+--+ +-<+>  -');
    const rows = splitRows(l, pairChangedLines(l));
    const seen = rows.flatMap((r) => (r.left === r.right ? [r.left] : [r.left, r.right])).filter((k) => k !== null);
    expect([...seen].sort((a, b) => a! - b!)).toEqual(l.map((_, k) => k));
  });
});

describe('mergeSegments', () => {
  const piece = (text: string, cls: string | null = null): SyntaxPiece => ({ text, cls });
  const drawn = (text: string, cls: string | null, changed: boolean) => ({ text, cls, changed });

  it.each([
    {
      name: 'without segments every piece is unchanged',
      pieces: [piece('let', 'kw'), piece(' x')],
      segments: null,
      out: [drawn('let', 'kw', false), drawn(' x', null, false)],
    },
    {
      name: 'a changed word inside one piece',
      pieces: [piece('let', 'kw'), piece(' count = 1', null)],
      segments: [seg('let ', false), seg('count', true), seg(' = 1', false)],
      out: [drawn('let', 'kw', false), drawn(' ', null, false), drawn('count', null, true), drawn(' = 1', null, false)],
    },
    {
      name: 'a segment over several pieces',
      pieces: [piece('"a', 'str'), piece('b"', 'str'), piece(';')],
      segments: [seg('"ab"', true), seg(';', false)],
      out: [drawn('"a', 'str', true), drawn('b"', 'str', true), drawn(';', null, false)],
    },
    {
      name: 'boundaries that meet',
      pieces: [piece('ab', 'x'), piece('cd', 'y')],
      segments: [seg('ab', true), seg('cd', false)],
      out: [drawn('ab', 'x', true), drawn('cd', 'y', false)],
    },
    {
      name: 'text past the segments is unchanged',
      pieces: [piece('abcdef', 'x')],
      segments: [seg('ab', true)],
      out: [drawn('ab', 'x', true), drawn('cdef', 'x', false)],
    },
    {
      name: 'an emoji stays whole',
      pieces: [piece('ok ', null), piece('😀!', 'str')],
      segments: [seg('ok ', false), seg('😀', true), seg('!', false)],
      out: [drawn('ok ', null, false), drawn('😀', 'str', true), drawn('!', 'str', false)],
    },
  ])('$name', ({ pieces, segments, out }) => expect(mergeSegments(pieces, segments)).toEqual(out));

  it('keeps a line whole with word diff segments over its pieces', () => {
    const { added } = wordDiff('const total = count + 1;', 'const total = amount + 12;');
    const pieces = [piece('const', 'kw'), piece(' total = '), piece('amount'), piece(' + '), piece('12', 'num'), piece(';')];
    const out = mergeSegments(pieces, added);
    expect(out.map((p) => p.text).join('')).toBe('const total = amount + 12;');
    expect(out.filter((p) => p.changed).map((p) => p.text)).toEqual(['amount', '12']);
  });
});

describe('hiding white-space-only changes', () => {
  const hunk = {
    lines: [
      [' ', 'def f():'],
      ['-', '  return 1'],
      ['-', '  x = 2'],
      ['+', '    return 1'],
      ['+', '    x = 3'],
      [' ', ''],
    ].map(([origin, content]) => ({ origin, oldLine: null, newLine: null, content })),
  };
  const a = analyseHunk(hunk);
  const rows = splitRows(hunk.lines, a.partner);

  it('keeps every line and row while the option is off', () => {
    expect(shownLines(6, a.whitespaceOnly, false)).toEqual([0, 1, 2, 3, 4, 5]);
    expect(shownRows(rows, a.whitespaceOnly, false)).toEqual(rows);
  });

  it('drops both lines of a reindented pair and keeps a pair that changes a letter too', () => {
    expect(shownLines(6, a.whitespaceOnly, true)).toEqual([0, 2, 4, 5]);
    expect(shownRows(rows, a.whitespaceOnly, true)).toEqual([
      { left: 0, right: 0 },
      { left: 2, right: 4 },
      { left: 5, right: 5 },
    ]);
  });
});
