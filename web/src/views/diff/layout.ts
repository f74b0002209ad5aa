// What the diff view draws and where: the items of a diff in drawing order
// (hunk headers, unified lines or split rows), the per-hunk analysis worked
// out once for each hunk record, the word segments and drawn pieces worked
// out only for the lines that are shown, and the row heights behind the
// windowing (only the items near the visible part of the pane are drawn).
import type { FileDiffDto } from '../../generated/commands';
import { highlightLine } from './syntax';
import {
  isEndOfFileMarker,
  mergeSegments,
  pairChangedLines,
  splitRows,
  wordDiff,
  type DiffLineDto,
  type DrawnPiece,
  type HunkDto,
  type SplitRow,
  type WordSegment,
} from './wordDiff';

/** The pairing, the white-space-only marks and the split rows of one hunk. */
export interface HunkLayout {
  partner: Map<number, number>;
  whitespaceOnly: Set<number>;
  rows: SplitRow[];
}

const WHITE = /\s/gu;
const layouts = new WeakMap<HunkDto, HunkLayout>();

/**
 * The layout of a hunk, worked out once per hunk record. Only the cheap parts
 * are done here; the word diff of each pair waits until the pair is shown.
 */
export function hunkLayout(hunk: HunkDto): HunkLayout {
  let l = layouts.get(hunk);
  if (l) return l;
  const partner = pairChangedLines(hunk.lines);
  const whitespaceOnly = new Set<number>();
  for (const [from, to] of partner) {
    if (hunk.lines[from].origin !== '-') continue;
    if (hunk.lines[from].content.replace(WHITE, '') === hunk.lines[to].content.replace(WHITE, '')) {
      whitespaceOnly.add(from);
      whitespaceOnly.add(to);
    }
  }
  l = { partner, whitespaceOnly, rows: splitRows(hunk.lines, partner) };
  layouts.set(hunk, l);
  return l;
}

const segmentCache = new WeakMap<HunkDto, Map<number, WordSegment[]>>();

/** The word segments of a paired line (both sides are worked out together), or null for an unpaired one. */
export function segmentsOf(hunk: HunkDto, index: number): WordSegment[] | null {
  const other = hunkLayout(hunk).partner.get(index);
  if (other === undefined) return null;
  let cache = segmentCache.get(hunk);
  if (!cache) {
    cache = new Map();
    segmentCache.set(hunk, cache);
  }
  const known = cache.get(index);
  if (known) return known;
  const [removed, added] = hunk.lines[index].origin === '-' ? [index, other] : [other, index];
  const d = wordDiff(hunk.lines[removed].content, hunk.lines[added].content);
  cache.set(removed, d.removed);
  cache.set(added, d.added);
  return index === removed ? d.removed : d.added;
}

/** The text drawn for a line: an end-of-file marker shows git's note without the line breaks around it. */
export function lineText(line: Pick<DiffLineDto, 'origin' | 'content'>): string {
  if (!isEndOfFileMarker(line.origin)) return line.content;
  const note = line.content.replace(/^[\r\n]+|[\r\n]+$/g, '');
  return note || '\\ No newline at end of file';
}

const pieceCache = new WeakMap<DiffLineDto, { grammar: string | null; segments: WordSegment[] | null; pieces: DrawnPiece[] }>();

/** The drawn pieces of a shown line, kept until its grammar or its segments change. */
export function drawnPieces(line: DiffLineDto, grammar: string | null, segments: WordSegment[] | null): DrawnPiece[] {
  const known = pieceCache.get(line);
  if (known && known.grammar === grammar && known.segments === segments) return known.pieces;
  const marker = isEndOfFileMarker(line.origin);
  const pieces = mergeSegments(highlightLine(lineText(line), marker ? null : grammar), marker ? null : segments);
  pieceCache.set(line, { grammar, segments, pieces });
  return pieces;
}

/** One drawn item of the diff pane. */
export type DiffItem =
  | { kind: 'header'; hunk: number }
  | { kind: 'line'; hunk: number; line: number }
  | { kind: 'row'; hunk: number; left: number | null; right: number | null };

/** Where each hunk's items start and end in the item list, and where its header item is (or -1). */
export interface HunkSpan {
  start: number;
  end: number;
  header: number;
}

/**
 * The items of a diff in drawing order: for each hunk its header (when the
 * header text is not empty), then its lines (unified) or rows (split). With
 * white-space changes hidden, both lines of a white-space-only pair go, and
 * in the split layout that pair's row.
 */
export function diffItems(diff: FileDiffDto, mode: 'unified' | 'split', ignoreWhitespace: boolean): { items: DiffItem[]; spans: HunkSpan[] } {
  const items: DiffItem[] = [];
  const spans: HunkSpan[] = [];
  diff.hunks.forEach((hunk, h) => {
    const start = items.length;
    let header = -1;
    if (hunk.header !== '') {
      header = items.length;
      items.push({ kind: 'header', hunk: h });
    }
    const l = hunkLayout(hunk);
    const hidden = ignoreWhitespace ? l.whitespaceOnly : null;
    if (mode === 'unified') {
      for (let k = 0; k < hunk.lines.length; k++) if (!hidden?.has(k)) items.push({ kind: 'line', hunk: h, line: k });
    } else {
      for (const r of l.rows) {
        if (hidden && r.left !== null && r.right !== null && r.left !== r.right && hidden.has(r.left)) continue;
        items.push({ kind: 'row', hunk: h, left: r.left, right: r.right });
      }
    }
    spans.push({ start, end: items.length, header });
  });
  return { items, spans };
}

/** The index of the hunk an item belongs to, by binary search over the spans. */
export function hunkAt(spans: readonly HunkSpan[], index: number): number {
  let lo = 0;
  let hi = spans.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (spans[mid].start <= index) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/**
 * Heights of the items: an estimate for each until it has been drawn and
 * measured. Offsets are prefix sums, so finding the item at a scroll
 * position is a binary search.
 */
export class ItemHeights {
  private heights: Float64Array;
  private offsets: Float64Array;
  private dirty = true;

  constructor(estimates: readonly number[]) {
    this.heights = Float64Array.from(estimates);
    this.offsets = new Float64Array(estimates.length + 1);
  }

  get count(): number {
    return this.heights.length;
  }

  /** Records a measured height; true when it differs from what was known. */
  measure(index: number, height: number): boolean {
    if (index < 0 || index >= this.heights.length || !(height > 0)) return false;
    if (Math.abs(this.heights[index] - height) < 0.5) return false;
    this.heights[index] = height;
    this.dirty = true;
    return true;
  }

  private update(): void {
    if (!this.dirty) return;
    let y = 0;
    for (let i = 0; i < this.heights.length; i++) {
      this.offsets[i] = y;
      y += this.heights[i];
    }
    this.offsets[this.heights.length] = y;
    this.dirty = false;
  }

  offset(index: number): number {
    this.update();
    return this.offsets[Math.max(0, Math.min(index, this.heights.length))];
  }

  height(index: number): number {
    return this.heights[index];
  }

  total(): number {
    return this.offset(this.heights.length);
  }

  /** The item covering vertical position y (the last item for y past the end; 0 for an empty list). */
  indexAt(y: number): number {
    this.update();
    const n = this.heights.length;
    if (n === 0) return 0;
    let lo = 0;
    let hi = n - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.offsets[mid] <= y) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  /** The items to draw for a viewport, with `overscan` items more on each side: [first, end). */
  range(scrollTop: number, viewport: number, overscan: number): [number, number] {
    const n = this.heights.length;
    if (n === 0) return [0, 0];
    const first = Math.max(0, this.indexAt(scrollTop) - overscan);
    const end = Math.min(n, this.indexAt(scrollTop + Math.max(viewport, 1)) + 1 + overscan);
    return [first, end];
  }
}
