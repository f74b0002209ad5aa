// The falling-kana texture: columns of half-width katakana in two layers,
// ticked at most 24 times a second and drawn onto a canvas.

export const GLYPHS: string[] = Array.from({ length: 0xff9d - 0xff71 + 1 }, (_, i) => String.fromCharCode(0xff71 + i));
export const TICK_MS = 1000 / 24;
export const RESPAWN = 0.014;
export const MUTATION = 0.018;
export const SPARKLE_CHANCE = 0.05;
export const SPARKLE_LIFE = 11;
export const FALLBACK_GLYPH = 'ｱ';

/** Layer definitions in drawing order: the small cells first, the large ones over them. */
export const LAYERS = [
  { cell: 13, base: 0.04, spread: 0.06, weight: 0.5 },
  { cell: 20, base: 0.07, spread: 0.11, weight: 1 },
] as const;

export type Random = () => number;

export interface Column {
  head: number;
  speed: number;
  length: number;
  glyphs: string[];
  tint: string | null;
}

export interface Layer {
  cell: number;
  base: number;
  spread: number;
  weight: number;
  columns: Column[];
}

export interface Sparkle {
  x: number;
  y: number;
  glyph: string;
  life: number;
  tint: string;
}

export interface Palette {
  foreground: string;
  primary: string;
  lanes: string[];
  mono: string;
}

export interface World {
  width: number;
  height: number;
  layers: Layer[];
  sparkles: Sparkle[];
  palette: Palette;
  /** Base opacity. */
  v: number;
}

/** The base opacity for the form and theme. */
export function baseOpacity(quiet: boolean, light: boolean): number {
  if (quiet) return light ? 0.55 : 0.42;
  return light ? 0.085 : 0.18;
}

const whole = (rnd: Random, below: number) => Math.floor(rnd() * below);
export const randomGlyph = (rnd: Random) => GLYPHS[whole(rnd, GLYPHS.length)];

export function newColumn(layer: Pick<Layer, 'cell' | 'base' | 'spread'>, height: number, above: boolean, lanes: string[], rnd: Random): Column {
  const rows = Math.ceil(height / layer.cell);
  const length = 6 + whole(rnd, 14);
  const head = above ? -rnd() * rows : rnd() * rows;
  const speed = layer.base + rnd() * layer.spread;
  const glyphs = Array.from({ length: rows + length + 2 }, () => randomGlyph(rnd));
  const tint = lanes.length > 0 && rnd() < 0.08 ? lanes[whole(rnd, lanes.length)] : null;
  return { head, speed, length, glyphs, tint };
}

/** Builds every layer afresh for a canvas size and drops the sparkles. */
export function makeWorld(width: number, height: number, palette: Palette, v: number, rnd: Random): World {
  const layers = LAYERS.map((def) => ({
    ...def,
    columns: Array.from({ length: Math.ceil(width / def.cell) }, () => newColumn(def, height, false, palette.lanes, rnd)),
  }));
  return { width, height, layers, sparkles: [], palette, v };
}

export function tick(w: World, rnd: Random): void {
  for (const layer of w.layers) {
    const rows = Math.ceil(w.height / layer.cell);
    for (let i = 0; i < layer.columns.length; i++) {
      const col = layer.columns[i];
      col.head += col.speed;
      if (col.head - col.length > rows && rnd() < RESPAWN) {
        layer.columns[i] = newColumn(layer, w.height, true, w.palette.lanes, rnd);
        continue;
      }
      const lo = Math.max(0, Math.floor(col.head) - col.length);
      const hi = Math.min(col.glyphs.length - 1, Math.floor(col.head));
      if (hi > lo) {
        const n = Math.ceil((hi - lo) * MUTATION);
        for (let k = 0; k < n; k++) col.glyphs[lo + whole(rnd, Math.max(1, hi - lo))] = randomGlyph(rnd);
      }
    }
  }
  const big = w.layers.find((l) => l.cell === 20);
  if (big && big.columns.length > 0 && rnd() < SPARKLE_CHANCE * big.columns.length * 0.1) {
    const ci = whole(rnd, big.columns.length);
    const col = big.columns[ci];
    const row = Math.floor(col.head) - whole(rnd, col.length);
    if (row >= 0 && row * 20 < w.height) {
      const lanes = w.palette.lanes;
      const tint = lanes.length === 0 || rnd() < 0.5 ? w.palette.primary : lanes[whole(rnd, lanes.length)];
      w.sparkles.push({ x: ci * 20, y: row * 20, glyph: randomGlyph(rnd), life: SPARKLE_LIFE, tint });
    }
  }
  // In place: a tick allocates only for a new column or sparkle.
  let kept = 0;
  for (const s of w.sparkles) {
    s.life -= 1;
    if (s.life > 0) w.sparkles[kept++] = s;
  }
  w.sparkles.length = kept;
}

/** The drawing calls the texture needs (a canvas 2D context has them all). */
export interface Pen {
  font: string;
  fillStyle: string | CanvasGradient | CanvasPattern;
  globalAlpha: number;
  clearRect(x: number, y: number, w: number, h: number): void;
  fillText(text: string, x: number, y: number): void;
}

export function draw(pen: Pen, w: World): void {
  pen.clearRect(0, 0, w.width, w.height);
  const { palette, v } = w;
  for (const layer of w.layers) {
    const cell = layer.cell;
    pen.font = `${cell - 4}px ${palette.mono}`;
    layer.columns.forEach((col, i) => {
      const x = i * cell;
      const top = Math.floor(col.head);
      const f = col.head - top;
      for (let k = 0; k < col.length; k++) {
        const row = top - k;
        const y = (row + f) * cell;
        if (y < -cell || y > w.height) continue;
        const t = 1 - k / col.length;
        const alpha = t * t * v * layer.weight;
        if (alpha < 0.004) continue;
        if (k === 0) {
          pen.fillStyle = palette.primary;
          pen.globalAlpha = Math.min(1, 1.6 * alpha);
        } else {
          pen.fillStyle = col.tint ?? palette.foreground;
          pen.globalAlpha = alpha;
        }
        pen.fillText(col.glyphs[row] ?? FALLBACK_GLYPH, x, y);
      }
    });
  }
  pen.font = `16px ${palette.mono}`;
  for (const s of w.sparkles) {
    const l = s.life / SPARKLE_LIFE;
    pen.fillStyle = s.tint;
    pen.globalAlpha = Math.min(1, v * 3.4 * l * l);
    pen.fillText(s.glyph, s.x, s.y);
  }
  pen.globalAlpha = 1;
}

/** The drawing buffer for a displayed size: times the pixel ratio, rounded down, at least 1 by 1. */
export function bufferSize(width: number, height: number, ratio: number | undefined): { width: number; height: number; ratio: number } {
  const r = ratio && ratio > 0 ? ratio : 1;
  return { width: Math.max(1, Math.floor(width * r)), height: Math.max(1, Math.floor(height * r)), ratio: r };
}

/** The colours and font of the texture, from the document's tokens. */
export function readPalette(style: Pick<CSSStyleDeclaration, 'getPropertyValue'>): Palette {
  const get = (name: string) => style.getPropertyValue(name).trim();
  const lanes: string[] = [];
  for (let i = 0; i < 8; i++) {
    const lane = get(`--lane-${i}`);
    if (lane) lanes.push(lane);
  }
  return { foreground: get('--foreground') || '#222', primary: get('--primary') || '#c2410c', lanes, mono: get('--mono') || 'monospace' };
}

/** Light when forced light, or when not forced and the desktop does not prefer dark. */
export function isLightTheme(dataTheme: string | null, prefersDark: boolean): boolean {
  return dataTheme === 'light' || (dataTheme === null && !prefersDark);
}
