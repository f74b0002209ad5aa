import { describe, expect, it } from 'vitest';
import { row } from '../../test/fakeApi';
import type { RowDto } from '../../api';
import { graphLines } from '../../lib/graphText';
import {
  bandAround, bandHolds, followBand, keyMove, laneAt, laneColour, laneColumn, lanesWidth, LANES_SHARE, pageSize, paintGraph, sizeCanvas,
  type Band, type Painter, type PaintInput,
} from './geometry';

/** A drawing context that writes down what is drawn. */
function recorder() {
  const ops: string[] = [];
  const state = { lineWidth: 1, lineCap: 'butt', strokeStyle: '', fillStyle: '', globalAlpha: 1, globalCompositeOperation: 'source-over' };
  const ctx = new Proxy(state, {
    get(target, key: string) {
      if (key in target) return (target as Record<string, unknown>)[key];
      return (...args: number[]) => {
        const style = key === 'stroke' ? ` ${target.strokeStyle} w${target.lineWidth} a${target.globalAlpha}`
          : key === 'fill' ? ` ${target.globalCompositeOperation === 'destination-out' ? 'clear' : target.fillStyle} a${target.globalAlpha}` : '';
        ops.push(`${key}(${args.map((a) => Math.round(a * 100) / 100).join(',')})${style}`);
      };
    },
    set(target, key: string, value) {
      (target as Record<string, unknown>)[key] = value;
      return true;
    },
  }) as unknown as Painter;
  return { ctx, ops };
}

const palette = ['c0', 'c1', 'c2', 'c3', 'c4', 'c5', 'c6', 'c7'];

function input(rows: RowDto[], extra: Partial<PaintInput> = {}): PaintInput {
  return {
    rows, index: new Map(rows.map((r, i) => [r.id, i])), first: 0, end: rows.length, top: 0, rowHeight: 20,
    width: 39, height: 200, ratio: 2, selected: null, palette, landings: [], hover: null, ...extra,
  };
}

describe('graph geometry', () => {
  it.each([
    [1, 39],
    [3, 65],
  ])('the lanes column for %i lanes is %i px', (n, w) => expect(lanesWidth(n)).toBe(w));

  it.each<[number, number, number, string]>([
    [3, 0, 65, 'an unmeasured list bounds nothing'],
    [3, 1000, 65, 'a few lanes keep their whole column'],
    [61, 1000, Math.floor(1000 * LANES_SHARE), 'many lanes take at most their share of the list'],
    [280, 1000, Math.floor(1000 * LANES_SHARE), 'however many there are'],
    [61, 100, 39, 'a narrow list still shows one lane'],
  ])('%i lanes in a list %i px wide get %i px (%s)', (lanes, width, column) => {
    expect(laneColumn(lanes, width)).toBe(column);
  });

  it.each([
    [9, 'c1'],
    [0, 'c0'],
    [15, 'c7'],
  ])('lane %i is painted in %s', (lane, colour) => expect(laneColour(palette, lane)).toBe(colour));

  it.each([
    // a viewport of 10 rows: 12 rows (the least margin) beyond it on each side
    [0, 300, 30, 50000, 0, 22],
    [30000, 300, 30, 50000, 988, 1022],
    [1_499_700, 300, 30, 50000, 49978, 50000],
    // a viewport of 25 rows: as many beyond it on each side
    [30000, 750, 30, 50000, 975, 1050],
    // part rows at both edges of the view count as in view
    [30015, 750, 30, 50000, 975, 1051],
    [0, 0, 26, 5, 0, 5],
    [0, 300, 30, 0, 0, 0],
    // scrolled past the end of a list that shrank: the last rows
    [90000, 300, 30, 100, 88, 100],
  ])('scrolled to %i with a viewport of %i and rows of %i, %i rows: the band is rows %i to %i', (top, h, rh, n, first, end) => {
    expect(bandAround(top, h, rh, n)).toEqual({ first, end });
  });

  // A viewport of 10 rows of 30 px: margins of 12 rows, a slack of 6.
  it.each<[Band, number, number, boolean, string]>([
    [{ first: 988, end: 1022 }, 30000, 50000, true, 'the band made there'],
    [{ first: 988, end: 1022 }, 30000 + 6 * 30, 50000, true, 'six rows further down, six rows below the view remain'],
    [{ first: 988, end: 1022 }, 30000 + 6 * 30 + 1, 50000, false, 'a pixel further, not all of them'],
    [{ first: 988, end: 1022 }, 30000 - 6 * 30, 50000, true, 'six rows up'],
    [{ first: 988, end: 1022 }, 30000 - 6 * 30 - 30, 50000, false, 'seven rows up'],
    [{ first: 0, end: 22 }, 0, 50000, true, 'at the top nothing above is needed'],
    [{ first: 49978, end: 50000 }, 1_499_700, 50000, true, 'at the end nothing below is needed'],
    [{ first: 0, end: 22 }, 0, 20, false, 'a band beyond the end of a shorter list'],
    [{ first: 0, end: 12 }, 0, 50000, false, 'a band too short for the view'],
    [{ first: 0, end: 12 }, 0, 12, true, 'a list that has grown no further'],
    [{ first: 0, end: 12 }, 0, 40, false, 'a list that has grown past the band'],
  ])('%j scrolled to %i of %i rows holds: %s (%s)', (band, top, n, holds) => {
    expect(bandHolds(band, top, 300, 30, n)).toBe(holds);
    const next = followBand(band, top, 300, 30, n);
    if (holds) expect(next).toBe(band);
    else expect(next).toEqual(bandAround(top, 300, 30, n));
  });

  it('renews the band of a scroll of three rows per step about every sixth step, each new band covering the view', () => {
    const rh = 32;
    const h = 800;
    let band = bandAround(0, h, rh, 50000);
    let renewals = 0;
    for (let step = 1; step <= 600; step++) {
      const top = step * 96;
      const next = followBand(band, top, h, rh, 50000);
      if (next !== band) renewals++;
      band = next;
      expect(band.first * rh).toBeLessThanOrEqual(top);
      expect(band.end * rh).toBeGreaterThanOrEqual(top + h);
    }
    expect(renewals).toBeGreaterThanOrEqual(600 / 7);
    expect(renewals).toBeLessThanOrEqual(600 / 4);
  });

  it('paints a straight line, a curve and dots, with the transform set on each pass', () => {
    const rows = [
      row('a', 0, { connections: [{ from: 0, to: 0, lane: 0 }, { from: 0, to: 1, lane: 1 }] }),
      row('b', 1),
    ];
    const { ctx, ops } = recorder();
    paintGraph(ctx, input(rows, { selected: rows[1].id }));
    paintGraph(ctx, input(rows, { selected: rows[1].id }));
    expect(ops.filter((o) => o.startsWith('setTransform'))).toEqual(['setTransform(2,0,0,2,0,0)', 'setTransform(2,0,0,2,0,0)']);
    const pass = ops.slice(0, ops.length / 2);
    expect(pass).toContain('lineTo(13,30)');
    expect(pass).toContain('bezierCurveTo(13,20,26,20,26,30)');
    expect(pass.filter((o) => o.startsWith('stroke'))).toEqual(['stroke() c0 w1.6 a1', 'stroke() c1 w1.6 a1']);
    // each dot clears its disc first; the selected one is larger
    expect(pass).toContain('arc(13,10,3.5,0,6.28)');
    expect(pass).toContain('arc(26,30,5,0,6.28)');
    expect(pass.filter((o) => o.startsWith('fill'))).toEqual(['fill() clear a1', 'fill() c0 a1', 'fill() clear a1', 'fill() c1 a1']);
  });

  it('emphasises the lane under the pointer and dims the others', () => {
    const rows = [row('a', 0, { connections: [{ from: 0, to: 0, lane: 0 }, { from: 0, to: 1, lane: 1 }] }), row('b', 1)];
    const { ctx, ops } = recorder();
    paintGraph(ctx, input(rows, { hover: { lane: 1, name: 'x', y: 10 } }));
    expect(ops.filter((o) => o.startsWith('stroke'))).toEqual(['stroke() c0 w1.6 a0.22', 'stroke() c1 w2.4 a1']);
    expect(ops.filter((o) => o.startsWith('fill') && !o.includes('clear'))).toEqual(['fill() c0 a0.22', 'fill() c1 a1']);
  });

  it('paints from the typed arrays what it paints from the rows, one path per colour, lanes right of the column left out', () => {
    const rows = [
      row('a', 0, { connections: [{ from: 0, to: 0, lane: 0 }, { from: 0, to: 1, lane: 8 }, { from: 40, to: 40, lane: 40 }] }),
      row('b', 1, { connections: [{ from: 1, to: 0, lane: 1 }, { from: 0, to: 0, lane: 0 }, { from: 2, to: 2, lane: 2 }] }),
      row('c', 0),
    ];
    for (const hover of [null, { lane: 0, name: 'x', y: 10 }]) {
      const plain = recorder();
      const typed = recorder();
      paintGraph(plain.ctx, input(rows, { hover }));
      paintGraph(typed.ctx, input(rows, { hover, lines: graphLines({ rows, laneCount: 41, tookMs: 0, cut: false }) }));
      expect(typed.ops).toEqual(plain.ops);
      // lanes 0 and 8 share a colour; lane 40 lies wholly right of the 39 px column
      expect(plain.ops.filter((o) => o.startsWith('stroke'))).toEqual(
        hover ? ['stroke() c0 w1.6 a0.22', 'stroke() c1 w1.6 a0.22', 'stroke() c2 w1.6 a0.22', 'stroke() c0 w2.4 a1'] : ['stroke() c0 w1.6 a1', 'stroke() c1 w1.6 a1', 'stroke() c2 w1.6 a1'],
      );
      expect(plain.ops.filter((o) => o.startsWith('moveTo'))).toHaveLength(5);
    }
  });

  it('draws a long landing as a straight run one row short of the target, then a curve', () => {
    const rows = Array.from({ length: 201 }, (_, i) => row(`r${i}`, i === 200 ? 2 : 0));
    const { ctx, ops } = recorder();
    paintGraph(ctx, input(rows, { first: 190, end: 201, top: 3800, landings: [{ from: rows[200].id, to: rows[0].id }] }));
    const i = ops.indexOf('moveTo(39,210)');
    expect(i).toBeGreaterThan(-1);
    // y of row 0 is 10 - 3800 = -3790; one row short is -3770
    expect(ops.slice(i, i + 4)).toEqual(['moveTo(39,210)', 'lineTo(39,-3770)', 'bezierCurveTo(39,-3780,13,-3780,13,-3790)', 'stroke() c2 w1.2 a0.5']);
  });

  it('leaves out landings whose rows are not loaded or lie wholly outside the view', () => {
    const rows = Array.from({ length: 100 }, (_, i) => row(`r${i}`));
    const { ctx, ops } = recorder();
    paintGraph(ctx, input(rows, {
      first: 50, end: 70,
      landings: [{ from: 'missing', to: rows[0].id }, { from: rows[10].id, to: rows[0].id }, { from: rows[90].id, to: rows[80].id }],
    }));
    expect(ops.some((o) => o.includes('a0.5'))).toBe(false);
  });

  it('sizes the canvas only when its pixel size changes', () => {
    const c = { width: 0, height: 0, style: { width: '', height: '' } };
    expect(sizeCanvas(c, 39, 300, 2)).toBe(true);
    expect(c).toEqual({ width: 78, height: 600, style: { width: '39px', height: '300px' } });
    expect(sizeCanvas(c, 39, 300, 2)).toBe(false);
  });
});

describe('the lane under the pointer', () => {
  const rows = [
    row('a', 0, { refs: [{ kind: 'tag', name: 'v1' }, { kind: 'remote', name: 'origin/main' }] }),
    row('b', 1, { refs: [{ kind: 'branch', name: 'topic' }] }),
    row('c', 0),
    row('d', 1),
  ];
  it.each<[number, number, { lane: number; name: string; y: number } | null, string]>([
    [13, 50, { lane: 0, name: 'origin/main', y: 50 }, 'a remote branch wins over a tag'],
    [26, 70, { lane: 1, name: 'topic', y: 70 }, 'the nearest ref-carrying row above'],
    [26, 10, null, 'no ref at or above the pointer'],
    [13 + 13 * 2 + 1, 10, null, 'more than a lane right of the last lane'],
    [13, 500, null, 'below the loaded rows'],
  ])('x %i y %i gives %j (%s)', (x, y, hover) => {
    expect(laneAt(x, y, 0, 20, rows, 2)).toEqual(hover);
  });

  it('finds no lane beyond a bounded column', () => {
    expect(laneAt(26, 70, 0, 20, rows, 2, 39)).toEqual({ lane: 1, name: 'topic', y: 70 });
    expect(laneAt(40, 70, 0, 20, rows, 2, 39)).toBeNull();
  });
});

describe('graph keys', () => {
  it.each([
    ['ArrowDown', -1, { index: 0 }],
    ['ArrowUp', -1, { index: 0 }],
    ['PageDown', -1, { index: 0 }],
    ['PageUp', -1, { index: 0 }],
    ['j', 3, { index: 4 }],
    ['k', 0, { index: 0 }],
    ['PageDown', 5, { index: 9 }],
    ['End', 2, { index: 9 }],
    ['Home', 7, { index: 0 }],
    ['Enter', 4, { open: 4 }],
    ['Enter', -1, null],
    ['x', 4, null],
  ])('%s from %i gives %j', (key, s, result) => expect(keyMove(key, s, 10, 8)).toEqual(result));

  it('moves a page of the viewport less one row, ten rows without a viewport', () => {
    expect(pageSize(320, 32)).toBe(9);
    expect(pageSize(0, 32)).toBe(9);
    expect(pageSize(20, 32)).toBe(1);
  });
});
