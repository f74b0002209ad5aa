// The commit graph's geometry and painting, as pure functions over the rows
// and a 2D drawing context.
import type { RowDto } from '../../api';
import { MASK, SHIFT, type GraphLines } from '../../lib/graphText';

export const LANE = 13;
export const OVERSCAN = 12;
export const DOT = 3.5;
export const DOT_SELECTED = 5;
export const LINE = 1.6;
export const LINE_HOVER = 2.4;
export const LANDING_LINE = 1.2;
export const DIM = 0.22;

export const laneX = (lane: number): number => LANE + LANE * lane;
export const lanesWidth = (laneCount: number): number => 2 * LANE + LANE * laneCount;

/** The largest share of the list's width the lanes column takes. */
export const LANES_SHARE = 0.15;

/**
 * The lanes column actually given to the lanes in a list `listWidth` wide:
 * the full column, bounded to a share of the list (never less than one lane's
 * column) so that a history of many lanes still leaves the row texts their
 * room; lanes beyond it are clipped. An unmeasured list (width 0) bounds nothing.
 */
export function laneColumn(laneCount: number, listWidth: number): number {
  const full = lanesWidth(laneCount);
  if (!(listWidth > 0)) return full;
  return Math.min(full, Math.max(lanesWidth(1), Math.floor(listWidth * LANES_SHARE)));
}
/** Row i's centre on a canvas whose top edge lies `top` px down the list. */
export const rowY = (i: number, rowHeight: number, top: number): number => i * rowHeight + rowHeight / 2 - top;

/** The rows laid out and painted around the viewport: `first` up to, not including, `end`. */
export interface Band {
  first: number;
  end: number;
}

/** Rows kept beyond the viewport on each side of a band: a viewport's worth, at least OVERSCAN. */
export const bandMargin = (viewportHeight: number, rowHeight: number): number =>
  Math.max(OVERSCAN, Math.ceil(viewportHeight / rowHeight));

/** The band for a viewport: the rows in view and a margin above and below them. */
export function bandAround(scrollTop: number, viewportHeight: number, rowHeight: number, rowCount: number): Band {
  const margin = bandMargin(viewportHeight, rowHeight);
  const first = Math.max(0, Math.min(rowCount, Math.floor(scrollTop / rowHeight)) - margin);
  const end = Math.min(rowCount, Math.ceil((scrollTop + viewportHeight) / rowHeight) + margin);
  return { first, end: Math.max(first, end) };
}

/**
 * Whether a band still serves the viewport: it lies within the list, and the
 * rows in view with half a margin on each side (short of the list's ends) are
 * in it. The slack lets a band renewed a frame after the scroll still cover
 * the view; until then the scroll moves what is laid out and painted as it is.
 */
export function bandHolds(band: Band, scrollTop: number, viewportHeight: number, rowHeight: number, rowCount: number): boolean {
  if (band.end > rowCount) return false;
  const slack = Math.ceil(bandMargin(viewportHeight, rowHeight) / 2);
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - slack);
  const end = Math.min(rowCount, Math.ceil((scrollTop + viewportHeight) / rowHeight) + slack);
  return band.first <= first && band.end >= end;
}

/** The band to keep for a viewport: the one given while it holds, else a new one around the viewport. */
export const followBand = (band: Band, scrollTop: number, viewportHeight: number, rowHeight: number, rowCount: number): Band =>
  bandHolds(band, scrollTop, viewportHeight, rowHeight, rowCount) ? band : bandAround(scrollTop, viewportHeight, rowHeight, rowCount);

export function laneColour(palette: string[], lane: number): string {
  return palette.length ? palette[((lane % palette.length) + palette.length) % palette.length] : '#888';
}

/** The lane colours `--lane-0` to `--lane-7` of the document element. */
export function readPalette(root: Element = document.documentElement): string[] {
  const style = getComputedStyle(root);
  return Array.from({ length: 8 }, (_, i) => style.getPropertyValue(`--lane-${i}`).trim() || '#888');
}

export function readRowHeight(root: Element = document.documentElement): number {
  const v = parseFloat(getComputedStyle(root).getPropertyValue('--row-height'));
  return Number.isFinite(v) && v > 0 ? v : 26;
}

export interface LaneHover {
  lane: number;
  name: string;
  y: number;
}

const REF_ORDER = ['head', 'branch', 'remote', 'tag'];

/** The lane under the pointer and the name of the nearest ref above it on that lane. */
export function laneAt(
  x: number,
  y: number,
  scrollTop: number,
  rowHeight: number,
  rows: RowDto[],
  laneCount: number,
  column = lanesWidth(laneCount),
): LaneHover | null {
  if (x > LANE + LANE * laneCount || x > column) return null;
  const lane = Math.round((x - LANE) / LANE);
  const r = Math.floor((y + scrollTop) / rowHeight);
  if (lane < 0 || lane > laneCount - 1 || r < 0 || r >= rows.length) return null;
  for (let i = r; i >= 0; i--) {
    const row = rows[i];
    if (row.lane !== lane || row.refs.length === 0) continue;
    for (const kind of REF_ORDER) {
      const ref = row.refs.find((f) => f.kind === kind);
      if (ref) return { lane, name: ref.name, y: r * rowHeight - scrollTop + rowHeight / 2 };
    }
  }
  return null;
}

export function sameHover(a: LaneHover | null, b: LaneHover | null): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  return a.lane === b.lane && a.name === b.name && a.y === b.y;
}

/** The drawing calls the painter makes (a subset of CanvasRenderingContext2D). */
export interface Painter {
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void;
  clearRect(x: number, y: number, w: number, h: number): void;
  beginPath(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  bezierCurveTo(c1x: number, c1y: number, c2x: number, c2y: number, x: number, y: number): void;
  arc(x: number, y: number, r: number, a0: number, a1: number): void;
  stroke(): void;
  fill(): void;
  lineWidth: number;
  lineCap: CanvasLineCap;
  strokeStyle: string | CanvasGradient | CanvasPattern;
  fillStyle: string | CanvasGradient | CanvasPattern;
  globalAlpha: number;
  globalCompositeOperation: GlobalCompositeOperation;
}

export interface PaintInput {
  rows: RowDto[];
  /** The rows' history lines as typed arrays; without them each row's connections are read. */
  lines?: GraphLines;
  /** Row index by commit id, built once per graph. */
  index: Map<string, number>;
  /** The rows painted: their dots, and the lines from them and from the row above them. */
  first: number;
  end: number;
  /** How far down the list the canvas's top edge lies, in px. */
  top: number;
  rowHeight: number;
  width: number;
  height: number;
  ratio: number;
  selected: string | null;
  palette: string[];
  landings: { from: string; to: string }[];
  hover: LaneHover | null;
}

function curve(ctx: Painter, x0: number, y0: number, x1: number, y1: number): void {
  const d = (y1 - y0) / 2;
  ctx.bezierCurveTo(x0, y0 + d, x1, y1 - d, x1, y1);
}

export function paintGraph(ctx: Painter, p: PaintInput): void {
  const { rows, rowHeight: rh } = p;
  const y = (i: number) => rowY(i, rh, p.top);
  ctx.setTransform(p.ratio, 0, 0, p.ratio, 0, 0);
  ctx.clearRect(0, 0, p.width, p.height);
  ctx.lineWidth = LINE;
  ctx.lineCap = 'round';
  ctx.globalAlpha = 1;
  ctx.globalCompositeOperation = 'source-over';
  const hover = p.hover;

  // History lines: one path per colour (the lane under the pointer its own,
  // drawn last), lines wholly right of the column left out. The row above the
  // first one's lines end at the first row: their lower half is on the canvas.
  const paths: number[][] = [];
  const hovered: number[] = [];
  const right = p.width + LINE_HOVER;
  const colours = p.palette.length || 1;
  const add = (i: number, from: number, to: number, lane: number) => {
    if (laneX(Math.min(from, to)) > right) return;
    const list = hover && lane === hover.lane ? hovered : (paths[((lane % colours) + colours) % colours] ??= []);
    list.push(i, from, to);
  };
  const lines = p.lines;
  const from = Math.max(0, p.first - 1);
  if (lines) {
    const blocks = lines.blocks;
    for (let i = from; i < p.end; i++) {
      for (let k = lines.offsets[i], e = lines.offsets[i + 1]; k < e; k++) {
        const b = blocks[k >>> SHIFT];
        const j = (k & MASK) * 3;
        add(i, b[j], b[j + 1], b[j + 2]);
      }
    }
  } else {
    for (let i = from; i < p.end; i++) for (const c of rows[i].connections) add(i, c.from, c.to, c.lane);
  }
  const strokeAll = (list: number[]) => {
    ctx.beginPath();
    for (let k = 0; k < list.length; k += 3) {
      const i = list[k];
      const x0 = laneX(list[k + 1]);
      const x1 = laneX(list[k + 2]);
      const y0 = y(i);
      const y1 = y(i + 1);
      ctx.moveTo(x0, y0);
      if (x0 === x1) ctx.lineTo(x1, y1);
      else curve(ctx, x0, y0, x1, y1);
    }
    ctx.stroke();
  };
  ctx.lineWidth = LINE;
  ctx.globalAlpha = hover ? DIM : 1;
  paths.forEach((list, colour) => {
    ctx.strokeStyle = laneColour(p.palette, colour);
    strokeAll(list);
  });
  if (hover && hovered.length) {
    ctx.globalAlpha = 1;
    ctx.lineWidth = LINE_HOVER;
    ctx.strokeStyle = laneColour(p.palette, hover.lane);
    strokeAll(hovered);
  }

  // Landing connectors.
  if (p.landings.length) {
    ctx.globalAlpha = 1;
    ctx.lineWidth = LANDING_LINE;
    ctx.globalAlpha = 0.5;
    for (const l of p.landings) {
      const fi = p.index.get(l.from);
      const ti = p.index.get(l.to);
      if (fi === undefined || ti === undefined) continue;
      if ((fi > p.end && ti > p.end) || (fi < p.first && ti < p.first)) continue;
      const from = rows[fi];
      const to = rows[ti];
      ctx.strokeStyle = laneColour(p.palette, from.lane);
      const x0 = laneX(from.lane);
      const y0 = y(fi);
      const x1 = laneX(to.lane);
      const y1 = y(ti);
      const dy = y1 - y0;
      ctx.beginPath();
      ctx.moveTo(x0, y0);
      if (Math.abs(dy) > rh) {
        const ym = y1 - Math.sign(dy) * rh;
        ctx.lineTo(x0, ym);
        curve(ctx, x0, ym, x1, y1);
      } else {
        curve(ctx, x0, y0, x1, y1);
      }
      ctx.stroke();
    }
  }

  // Dots.
  for (let i = p.first; i < p.end; i++) {
    const row = rows[i];
    const r = row.id === p.selected ? DOT_SELECTED : DOT;
    const cx = laneX(row.lane);
    const cy = y(i);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = 'destination-out';
    ctx.beginPath();
    ctx.arc(cx, cy, r, 0, Math.PI * 2);
    ctx.fill();
    ctx.globalCompositeOperation = 'source-over';
    ctx.fillStyle = laneColour(p.palette, row.lane);
    ctx.globalAlpha = hover && hover.lane !== row.lane ? DIM : 1;
    ctx.beginPath();
    ctx.arc(cx, cy, r, 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.globalAlpha = 1;
}

/** Sets the canvas's backing size when it differs; answers whether it changed. */
export function sizeCanvas(
  canvas: { width: number; height: number; style: { width: string; height: string } },
  width: number,
  height: number,
  ratio: number,
): boolean {
  const w = Math.round(width * ratio);
  const h = Math.round(height * ratio);
  if (canvas.width === w && canvas.height === h) return false;
  canvas.width = w;
  canvas.height = h;
  canvas.style.width = `${width}px`;
  canvas.style.height = `${height}px`;
  return true;
}

export type KeyMove = { index: number } | { open: number } | null;

/** What a key does to the selected row index `s` (-1: none). */
export function keyMove(key: string, s: number, rowCount: number, page: number): KeyMove {
  if (rowCount === 0) return null;
  const clamp = (i: number) => ({ index: Math.max(0, Math.min(rowCount - 1, i)) });
  switch (key) {
    case 'ArrowDown':
    case 'j':
      return clamp(s < 0 ? 0 : s + 1);
    case 'ArrowUp':
    case 'k':
      return clamp(s < 0 ? 0 : s - 1);
    case 'PageDown':
      return clamp(s < 0 ? 0 : s + page);
    case 'PageUp':
      return clamp(s < 0 ? 0 : s - page);
    case 'Home':
      return clamp(0);
    case 'End':
      return clamp(rowCount - 1);
    case 'Enter':
      return s >= 0 ? { open: s } : null;
    default:
      return null;
  }
}

export const pageSize = (viewportHeight: number, rowHeight: number): number =>
  Math.max(1, Math.floor((viewportHeight > 0 ? viewportHeight : 10 * rowHeight) / rowHeight) - 1);
