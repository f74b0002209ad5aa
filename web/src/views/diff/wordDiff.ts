// The text analysis behind the diff view: word tokens, the word-level
// difference of a removed line and the added line paired with it, and the
// pairing of a hunk's removed and added lines.
import type { FileDiffDto } from '../../api';

export type HunkDto = FileDiffDto['hunks'][number];
export type DiffLineDto = HunkDto['lines'][number];

/** A run of a line that the word diff marks as changed or unchanged. */
export interface WordSegment {
  text: string;
  changed: boolean;
}

/** Lines of more tokens than this are shown wholly changed instead of diffed. */
export const WORD_DIFF_LIMIT = 400;

// White space; a run of ASCII word characters; any other single character.
// The `u` flag makes "any character" a whole code point, so a surrogate pair
// is never cut in two.
const TOKEN = /\s+|[A-Za-z0-9_$]+|[^]/gu;

export function wordTokens(text: string): string[] {
  return text.match(TOKEN) ?? [];
}

function push(side: WordSegment[], text: string, changed: boolean): void {
  const last = side[side.length - 1];
  if (last && last.changed === changed) last.text += text;
  else side.push({ text, changed });
}

/** The word-level difference of a removed text and an added text. */
export function wordDiff(removed: string, added: string): { removed: WordSegment[]; added: WordSegment[] } {
  const a = wordTokens(removed);
  const b = wordTokens(added);
  if (a.length > WORD_DIFF_LIMIT || b.length > WORD_DIFF_LIMIT) {
    return {
      removed: removed ? [{ text: removed, changed: true }] : [],
      added: added ? [{ text: added, changed: true }] : [],
    };
  }
  const n = a.length;
  const m = b.length;
  const w = m + 1;
  // Longest common subsequence, filled from the end; row n and column m stay 0.
  const table = new Uint16Array((n + 1) * w);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      table[i * w + j] = a[i] === b[j] ? table[(i + 1) * w + j + 1] + 1 : Math.max(table[(i + 1) * w + j], table[i * w + j + 1]);
    }
  }
  const left: WordSegment[] = [];
  const right: WordSegment[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      push(left, a[i++], false);
      push(right, b[j++], false);
    } else if (table[(i + 1) * w + j] >= table[i * w + j + 1]) {
      push(left, a[i++], true);
    } else {
      push(right, b[j++], true);
    }
  }
  while (i < n) push(left, a[i++], true);
  while (j < m) push(right, b[j++], true);
  return { removed: left, added: right };
}

/** Marks a missing newline at the end of the file; drawn like context. */
export function isEndOfFileMarker(origin: string): boolean {
  return origin === '=' || origin === '>' || origin === '<';
}

/**
 * Pairs each run of removed lines with the run of added lines right after it,
 * first with first, up to the shorter run. The end-of-file markers git puts
 * after a last line without a newline sit inside those runs and do not break
 * them. Answers each paired line index mapped to its partner's, both ways.
 */
export function pairChangedLines(lines: readonly Pick<DiffLineDto, 'origin'>[]): Map<number, number> {
  const pairs = new Map<number, number>();
  let k = 0;
  while (k < lines.length) {
    if (lines[k].origin !== '-') {
      k++;
      continue;
    }
    const removed: number[] = [];
    while (k < lines.length && (lines[k].origin === '-' || isEndOfFileMarker(lines[k].origin))) {
      if (lines[k].origin === '-') removed.push(k);
      k++;
    }
    const added: number[] = [];
    while (k < lines.length && (lines[k].origin === '+' || isEndOfFileMarker(lines[k].origin))) {
      if (lines[k].origin === '+') added.push(k);
      k++;
    }
    for (let p = 0; p < Math.min(removed.length, added.length); p++) {
      pairs.set(removed[p], added[p]);
      pairs.set(added[p], removed[p]);
    }
  }
  return pairs;
}

/** What the view works out once per hunk record. */
export interface HunkAnalysis {
  partner: Map<number, number>;
  /** Word segments of every paired line, by line index. */
  segments: Map<number, WordSegment[]>;
  /** Line indices of pairs that differ only in white space. */
  whitespaceOnly: Set<number>;
}

const WHITE = /\s/gu;

export function analyseHunk(hunk: Pick<HunkDto, 'lines'>): HunkAnalysis {
  const partner = pairChangedLines(hunk.lines);
  const segments = new Map<number, WordSegment[]>();
  const whitespaceOnly = new Set<number>();
  for (const [from, to] of partner) {
    if (hunk.lines[from].origin !== '-') continue;
    const before = hunk.lines[from].content;
    const after = hunk.lines[to].content;
    const diff = wordDiff(before, after);
    segments.set(from, diff.removed);
    segments.set(to, diff.added);
    if (before.replace(WHITE, '') === after.replace(WHITE, '')) {
      whitespaceOnly.add(from);
      whitespaceOnly.add(to);
    }
  }
  return { partner, segments, whitespaceOnly };
}

/** One row of the split layout: a line index on either side, or none. */
export interface SplitRow {
  left: number | null;
  right: number | null;
}

/**
 * The rows of the split layout: a context line on both sides, a paired
 * removed line beside its added partner, any other line alone on its side
 * (removed lines on the left, the rest on the right).
 */
export function splitRows(lines: readonly Pick<DiffLineDto, 'origin'>[], partner: ReadonlyMap<number, number>): SplitRow[] {
  const rows: SplitRow[] = [];
  const placed = new Set<number>();
  lines.forEach((line, k) => {
    if (placed.has(k)) return;
    const other = partner.get(k);
    if (line.origin === ' ') rows.push({ left: k, right: k });
    else if (other !== undefined && !placed.has(other)) {
      rows.push(line.origin === '-' ? { left: k, right: other } : { left: other, right: k });
      placed.add(other);
    } else if (line.origin === '-') rows.push({ left: k, right: null });
    else rows.push({ left: null, right: k });
    placed.add(k);
  });
  return rows;
}

/** A run of a line as the highlighter coloured it. */
export interface SyntaxPiece {
  text: string;
  cls: string | null;
}

/** A run drawn with one syntax class and one changed flag. */
export interface DrawnPiece extends SyntaxPiece {
  changed: boolean;
}

/**
 * Cuts the syntax pieces and the word segments of one line at each other's
 * boundaries. Without segments every piece is drawn unchanged.
 */
export function mergeSegments(pieces: readonly SyntaxPiece[], segments: readonly WordSegment[] | null | undefined): DrawnPiece[] {
  if (!segments || segments.length === 0) return pieces.map((p) => ({ text: p.text, cls: p.cls, changed: false }));
  const out: DrawnPiece[] = [];
  let s = 0;
  let inSegment = 0; // characters of segment s already used
  for (const piece of pieces) {
    let at = 0;
    while (at < piece.text.length) {
      if (s >= segments.length) {
        out.push({ text: piece.text.slice(at), cls: piece.cls, changed: false });
        break;
      }
      const seg = segments[s];
      const take = Math.min(piece.text.length - at, seg.text.length - inSegment);
      if (take > 0) out.push({ text: piece.text.slice(at, at + take), cls: piece.cls, changed: seg.changed });
      at += take;
      inSegment += take;
      if (inSegment >= seg.text.length) {
        s++;
        inSegment = 0;
      }
    }
  }
  return out;
}

/**
 * The line indices the unified layout draws: all of them, or with white-space
 * changes hidden, all but both lines of each white-space-only pair.
 */
export function shownLines(count: number, whitespaceOnly: ReadonlySet<number>, ignoreWhitespace: boolean): number[] {
  const all = Array.from({ length: count }, (_, k) => k);
  return ignoreWhitespace ? all.filter((k) => !whitespaceOnly.has(k)) : all;
}

/** The split rows drawn: with white-space changes hidden, a white-space-only pair's row goes. */
export function shownRows(rows: readonly SplitRow[], whitespaceOnly: ReadonlySet<number>, ignoreWhitespace: boolean): SplitRow[] {
  if (!ignoreWhitespace) return [...rows];
  return rows.filter((r) => !(r.left !== null && r.right !== null && r.left !== r.right && whitespaceOnly.has(r.left)));
}
