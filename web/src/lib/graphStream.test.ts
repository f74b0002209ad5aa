import { afterEach, describe, expect, it } from 'vitest';
import type { Api, GraphDto } from '../api';
import { api as realApi } from '../api';
import { AppController } from '../state/app';
import { Session } from '../state/session';
import { deferred, fakeApi, row, settle } from '../test/fakeApi';
import { installShell } from '../test/fakeShell';
import { memoryStorage } from '../test/memoryStorage';
import { FIRST_ROWS, readGraphStream } from './graphStream';

const encode = (s: string) => new TextEncoder().encode(s);

function history(n: number): GraphDto {
  return {
    rows: Array.from({ length: n }, (_, i) => row(`r${i}`, i % 3, { connections: [{ from: i % 3, to: (i + 1) % 3, lane: i % 3 }], summary: `ä ${i}` })),
    laneCount: 3,
    tookMs: 5,
    cut: false,
  };
}

/** A stream of the bytes in pieces of `size`, each piece handed over when the test says. */
function pieces(bytes: Uint8Array, size: number) {
  const gate: (() => void)[] = [];
  let p = 0;
  const stream = new ReadableStream<Uint8Array>({
    pull: async (ctl) => {
      if (p >= bytes.length) return ctl.close();
      await new Promise<void>((resolve) => gate.push(resolve));
      ctl.enqueue(bytes.slice(p, p + size));
      p += size;
    },
  });
  return {
    stream,
    /** Hands over pieces until `until` holds or the bytes end. */
    async release(until: () => boolean) {
      while (!until() && p < bytes.length) {
        await settle();
        gate.shift()?.();
        await settle();
        await new Promise((r) => setTimeout(r, 0));
      }
    },
  };
}

const plainOf = (g: GraphDto) => JSON.parse(JSON.stringify(g));

describe('reading the graph from the reply stream', () => {
  afterEach(() => {
    delete window.__VELMOR__;
  });

  it('shows the first rows before the whole reply is in, then answers the whole graph', async () => {
    const g = history(FIRST_ROWS * 3);
    const bytes = encode(JSON.stringify(g));
    const src = pieces(bytes, 997);
    const shown: GraphDto[] = [];
    const done = readGraphStream(src.stream, (first) => {
      shown.push(first);
    });
    await src.release(() => shown.length > 0);
    expect(shown).toHaveLength(1);
    expect(shown[0].rows.length).toBeGreaterThanOrEqual(FIRST_ROWS);
    expect(shown[0].rows.length).toBeLessThan(g.rows.length);
    expect(plainOf(shown[0]).rows).toEqual(g.rows.slice(0, shown[0].rows.length));
    await src.release(() => false);
    expect(plainOf((await done)!)).toEqual(g);
    expect(shown).toHaveLength(1);
  });

  it('lets rows put on the screen early reach it before answering, and only those', async () => {
    const g = history(FIRST_ROWS * 3);
    const real = window.requestAnimationFrame;
    try {
      const asked: Record<string, number> = {};
      for (const onScreen of [true, false]) {
        let frames = 0;
        let answered = false;
        window.requestAnimationFrame = (cb: FrameRequestCallback) => {
          frames += 1;
          // Frames asked for after the whole graph was read come before the answer.
          expect(answered).toBe(false);
          return real(cb);
        };
        const whole = await readGraphStream(new Response(encode(JSON.stringify(g))).body!, () => onScreen);
        answered = true;
        expect(plainOf(whole!)).toEqual(g);
        asked[String(onScreen)] = frames;
      }
      // Both wait for the first rows' frames; rows on the screen also get
      // frames once the whole graph is read.
      expect(asked.true, JSON.stringify(asked)).toBeGreaterThan(asked.false);
    } finally {
      window.requestAnimationFrame = real;
    }
  });

  it('shows the first rows early also when the whole reply comes as one piece', async () => {
    const g = history(12_000);
    const bytes = encode(JSON.stringify(g));
    expect(bytes.length).toBeGreaterThan(2 << 20);
    const shown: number[] = [];
    const whole = await readGraphStream(new Response(bytes).body!, (first) => {
      shown.push(first.rows.length);
    });
    expect(shown).toHaveLength(1);
    expect(shown[0]).toBeLessThan(g.rows.length);
    expect(whole?.rows).toHaveLength(g.rows.length);
    expect(whole?.rows[11_999].summary).toBe(g.rows[11_999].summary);
  });

  it('gives each piece back once it is read, and reads the same graph', async () => {
    // The window hands a reply's blocks over as buffers of shared memory:
    // each is detached once decoded, not left to the garbage collector.
    const g = history(FIRST_ROWS * 2);
    const bytes = encode(JSON.stringify(g));
    const given: number[] = [];
    const handed: Uint8Array[] = [];
    let p = 0;
    const stream = new ReadableStream<Uint8Array>({
      pull: (ctl) => {
        if (p >= bytes.length) return ctl.close();
        const piece = bytes.slice(p, p + 1500);
        p += 1500;
        Object.defineProperty(piece.buffer, 'transfer', {
          value: (length: number) => {
            given.push(length);
            piece.fill(0xff); // as good as gone
            return new ArrayBuffer(length);
          },
        });
        handed.push(piece);
        ctl.enqueue(piece);
      },
    });
    const whole = await readGraphStream(stream, () => {});
    expect(plainOf(whole!)).toEqual(g);
    expect(given).toEqual(handed.map(() => 0));
  });

  it('gives the pieces back to the window shell when it takes them', async () => {
    installShell();
    const taken: ArrayBuffer[] = [];
    window.__VELMOR__!.release = (buffer) => taken.push(buffer);
    const g = history(10);
    const bytes = encode(JSON.stringify(g));
    const whole = bytes.slice();
    const part = bytes.slice(0, 40);
    const stream = new ReadableStream<Uint8Array>({
      start: (ctl) => {
        ctl.enqueue(whole.subarray(0, 40)); // a view into a larger buffer: not the reader's to give back
        ctl.enqueue(whole.subarray(40));
        ctl.close();
      },
    });
    expect(plainOf((await readGraphStream(stream))!)).toEqual(g);
    expect(taken).toEqual([]);
    const own = new ReadableStream<Uint8Array>({
      start: (ctl) => {
        ctl.enqueue(part);
        ctl.enqueue(bytes.slice(40));
        ctl.close();
      },
    });
    expect(plainOf((await readGraphStream(own))!)).toEqual(g);
    expect(taken.map((b) => b.byteLength)).toEqual([40, bytes.length - 40]);
  });

  it.each([
    ['a reply of another shape', '{"rows":[],"laneCount":1,"tookMs":1,"extra":2}'],
    ['a cut reply', '{"rows":[],"laneCount":1'],
  ])('answers null for %s', async (_name, text) => {
    const src = pieces(encode(text), 4);
    const done = readGraphStream(src.stream);
    await src.release(() => false);
    expect(await done).toBeNull();
  });

  it.each([
    ['a shell that cannot stream', undefined, history(3)],
    ['a reply of another shape, read again whole', '{"rows":[],"laneCount":1,"tookMs":1,"extra":2}', history(4)],
  ])('the page api reads the whole text through invoke for %s', async (_name, streamed, whole) => {
    const shell = installShell({ commit_graph: () => whole });
    if (streamed !== undefined) {
      window.__VELMOR__!.invokeStream = async () => new Response(encode(streamed)).body!;
    }
    expect(await realApi.commit_graph({ path: '/r/' })).toEqual(whole);
    expect(shell.calls.filter(([n]) => n === 'commit_graph')).toEqual([['commit_graph', { path: '/r/', limit: null }]]);
  });

  it('the page api rejects with the command\'s error text', async () => {
    installShell();
    window.__VELMOR__!.invokeStream = async () => {
      throw 'bad object 1234';
    };
    await expect(realApi.commit_graph({ path: '/r/' })).rejects.toBe('bad object 1234');
  });
});

describe('the App while a long history is read', () => {
  async function setup(read: (onRows: (g: GraphDto) => void) => Promise<GraphDto>) {
    const f = fakeApi();
    const api = new Proxy(f.api, {
      get: (t, name: string) =>
        name === 'commit_graph'
          ? (a: { limit?: number | null }, onRows: (g: GraphDto) => void) =>
              // The separate read of the first rows fails here: the rows
              // shown early are the stream's.
              a.limit === FIRST_ROWS + 1 ? Promise.reject('not read apart') : read(onRows)
          : (t as Record<string, unknown>)[name],
    }) as Api;
    const session = new Session(api, memoryStorage());
    await session.load();
    const toasts: [string, string][] = [];
    const c = new AppController({
      api, session, push: (k, t) => toasts.push([k, t]), listen: async () => () => {}, pickFolder: async () => null,
      compareDelay: 0, root: document.createElement('html'),
    });
    return { c, toasts };
  }

  it('shows the first rows at once and the whole graph when read; a reload keeps the shown graph until then', async () => {
    const whole = history(10);
    const first = { ...whole, rows: whole.rows.slice(0, 4) };
    let d = deferred<GraphDto>();
    let send: (g: GraphDto) => void = () => {};
    const { c } = await setup((onRows) => {
      send = onRows;
      return d.promise;
    });
    const opening = c.openRepo('/work/a');
    await settle();
    send(first);
    expect(c.getState().graph).toBe(first);
    d.resolve(whole);
    await opening;
    expect(c.getState().graph).toBe(whole);
    expect(c.getState().selectedCommit).toBe(whole.rows[0].id);

    d = deferred<GraphDto>();
    const again = c.reload('/work/a/');
    await settle();
    send(first);
    expect(c.getState().graph).toBe(whole);
    d.resolve(history(11));
    await again;
    expect(c.getState().graph?.rows).toHaveLength(11);
  });

  it('takes the first rows away again when the read fails', async () => {
    const d = deferred<GraphDto>();
    let send: (g: GraphDto) => void = () => {};
    const { c, toasts } = await setup((onRows) => {
      send = onRows;
      return d.promise;
    });
    const opening = c.openRepo('/work/a');
    await settle();
    send(history(3));
    expect(c.getState().graph?.rows).toHaveLength(3);
    d.reject('the reply was cut');
    expect(await opening).toBeNull();
    expect(c.getState().graph).toBeNull();
    expect(toasts).toEqual([['danger', 'the reply was cut']]);
  });
});
