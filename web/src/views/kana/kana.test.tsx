import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from '@testing-library/react';
import {
  baseOpacity, bufferSize, draw, GLYPHS, isLightTheme, makeWorld, newColumn, readPalette, tick,
  type Palette, type Pen, type World,
} from './kana';
import { KanaBackground } from './KanaBackground';

/** A repeatable random source. */
function seeded(seed = 7): () => number {
  let s = seed >>> 0;
  return () => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}
const fixed = (...values: number[]) => {
  let i = 0;
  return () => values[i++ % values.length];
};

const palette = (lanes: string[] = ['#a', '#b']): Palette => ({ foreground: '#fg', primary: '#pr', lanes, mono: 'Mono' });

function recorder() {
  const calls: { text: string; x: number; y: number; fill: string; alpha: number; font: string }[] = [];
  const pen: Pen & { cleared: number } = {
    font: '', fillStyle: '', globalAlpha: 1, cleared: 0,
    clearRect() { pen.cleared++; },
    fillText(text, x, y) { calls.push({ text, x, y, fill: String(pen.fillStyle), alpha: pen.globalAlpha, font: pen.font }); },
  };
  return { pen, calls };
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('kana texture', () => {
  it('draws from the 45 half-width katakana', () => {
    expect(GLYPHS.length).toBe(45);
    expect([GLYPHS[0], GLYPHS[44]]).toEqual(['ｱ', 'ﾝ']);
  });

  it('builds columns to the sizes of the canvas', () => {
    const w = makeWorld(101, 95, palette(), 0.5, seeded());
    expect(w.layers.map((l) => [l.cell, l.columns.length])).toEqual([[13, 8], [20, 6]]);
    for (const l of w.layers) {
      const rows = Math.ceil(95 / l.cell);
      for (const c of l.columns) {
        expect(c.length).toBeGreaterThanOrEqual(6);
        expect(c.length).toBeLessThanOrEqual(19);
        expect(c.glyphs.length).toBe(rows + c.length + 2);
        expect(c.head).toBeGreaterThanOrEqual(0);
        expect(c.head).toBeLessThan(rows);
        expect(c.speed).toBeGreaterThanOrEqual(l.base);
        expect(c.speed).toBeLessThan(l.base + l.spread);
      }
    }
    const above = newColumn({ cell: 20, base: 0.07, spread: 0.11 }, 100, true, [], fixed(0.99));
    expect([above.length, above.head <= 0, above.head > -5, above.tint]).toEqual([19, true, true, null]);
    const rnd = seeded(3);
    const tints = Array.from({ length: 1000 }, () => newColumn({ cell: 20, base: 0.07, spread: 0.11 }, 100, false, ['#a', '#b'], rnd).tint);
    const tinted = tints.filter((t) => t !== null);
    expect(new Set(tinted)).toEqual(new Set(['#a', '#b']));
    expect(tinted.length).toBeGreaterThan(40);
    expect(tinted.length).toBeLessThan(130);
  });

  it('keeps a fallen column falling until its respawn chance brings it back above the top', () => {
    const w: World = makeWorld(20, 40, palette([]), 0.5, seeded());
    const col = w.layers[1].columns[0];
    Object.assign(col, { head: 30, speed: 1, length: 6 });
    tick(w, fixed(0.5));
    expect(w.layers[1].columns[0]).toBe(col);
    expect(col.head).toBe(31);
    tick(w, fixed(0.01));
    const fresh = w.layers[1].columns[0];
    expect(fresh).not.toBe(col);
    expect(fresh.head).toBeLessThanOrEqual(0);
  });

  it('lets sparkles live for ten frames, in the primary colour without lanes', () => {
    const w = makeWorld(400, 200, palette([]), 0.5, seeded());
    for (const c of w.layers[1].columns) Object.assign(c, { head: 5.5, speed: 0, length: 6 });
    tick(w, fixed(0));
    expect(w.sparkles).toHaveLength(1);
    expect(w.sparkles[0]).toMatchObject({ x: 0, y: 100, life: 10, tint: '#pr' });
    let drawn = 1;
    for (let i = 0; i < 20 && w.sparkles.length > 0; i++) {
      tick(w, fixed(0.999));
      if (w.sparkles.length > 0) drawn++;
    }
    expect(drawn).toBe(10);
  });

  it('draws the trail fading from a primary head, skipping what cannot be seen', () => {
    const w = makeWorld(20, 100, palette(), 0.5, seeded());
    w.layers[0].columns = [];
    const col = w.layers[1].columns[0];
    Object.assign(col, { head: 2.5, length: 6, tint: null, glyphs: GLYPHS.slice(0, 20) });
    w.sparkles = [{ x: 0, y: 40, glyph: 'ﾝ', life: 11, tint: '#b' }];
    const { pen, calls } = recorder();
    draw(pen, w);
    expect(pen.cleared).toBe(1);
    // Rows 2, 1, 0, then -1 and -2 still within a cell of the top; -3 is skipped.
    expect(calls.slice(0, -1).map((c) => [c.text, c.y, c.fill, +c.alpha.toFixed(4), c.font])).toEqual([
      [GLYPHS[2], 50, '#pr', 0.8, '16px Mono'],
      [GLYPHS[1], 30, '#fg', +((5 / 6) ** 2 * 0.5).toFixed(4), '16px Mono'],
      [GLYPHS[0], 10, '#fg', +((4 / 6) ** 2 * 0.5).toFixed(4), '16px Mono'],
      ['ｱ', -10, '#fg', +((3 / 6) ** 2 * 0.5).toFixed(4), '16px Mono'],
    ]);
    expect(calls[calls.length - 1]).toMatchObject({ text: 'ﾝ', x: 0, y: 40, fill: '#b', alpha: 1 });
    expect(pen.globalAlpha).toBe(1);
    // Faint glyphs are not drawn at all.
    w.v = 0.001;
    w.sparkles = [];
    const faint = recorder();
    draw(faint.pen, w);
    expect(faint.calls).toEqual([]);
  });

  it.each<[number, number, number | undefined, [number, number, number]]>([
    [0, 0, 2, [1, 1, 2]],
    [100.4, 50.6, 1.5, [150, 75, 1.5]],
    [10, 10, undefined, [10, 10, 1]],
  ])('a %s by %s canvas at ratio %s has a buffer of %j', (w, h, r, expected) => {
    const b = bufferSize(w, h, r);
    expect([b.width, b.height, b.ratio]).toEqual(expected);
  });

  it.each<[string | null, boolean, boolean]>([
    ['light', true, true],
    ['dark', false, false],
    [null, false, true],
    [null, true, false],
  ])('data-theme %j with a dark desktop %s is light: %s', (theme, dark, light) => expect(isLightTheme(theme, dark)).toBe(light));

  it('takes its opacity by form and theme, and its colours from the tokens with fallbacks', () => {
    expect([baseOpacity(true, true), baseOpacity(true, false), baseOpacity(false, true), baseOpacity(false, false)]).toEqual([0.55, 0.42, 0.085, 0.18]);
    const style = { getPropertyValue: (n: string) => ({ '--lane-1': ' red ', '--lane-5': 'blue' } as Record<string, string>)[n] ?? '' };
    expect(readPalette(style)).toEqual({ foreground: '#222', primary: '#c2410c', lanes: ['red', 'blue'], mono: 'monospace' });
  });

  it('renders one still, hidden canvas when reduced motion is preferred', () => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    const raf = vi.fn(() => 1);
    vi.stubGlobal('requestAnimationFrame', raf);
    vi.stubGlobal('matchMedia', (q: string) => ({ matches: q.includes('reduced-motion') }));
    const { container } = render(<KanaBackground quiet />);
    const canvas = container.querySelector('canvas') as HTMLCanvasElement;
    expect([canvas.className, canvas.getAttribute('data-quiet'), canvas.getAttribute('aria-hidden')]).toEqual(['telling', 'true', 'true']);
    expect([canvas.width, canvas.height]).toEqual([1, 1]);
    expect(raf).not.toHaveBeenCalled();
  });

  it('runs its frame loop otherwise, and stops it when removed', () => {
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(null);
    const raf = vi.fn(() => 3);
    const cancel = vi.fn();
    vi.stubGlobal('requestAnimationFrame', raf);
    vi.stubGlobal('cancelAnimationFrame', cancel);
    vi.stubGlobal('matchMedia', () => ({ matches: false }));
    const { container, unmount } = render(<KanaBackground />);
    expect(container.querySelector('canvas')?.hasAttribute('data-quiet')).toBe(false);
    expect(raf).toHaveBeenCalledTimes(1);
    unmount();
    expect(cancel).toHaveBeenCalledWith(3);
  });
});
