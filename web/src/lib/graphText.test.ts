import { describe, expect, it } from 'vitest';
import type { GraphDto, RowDto } from '../api';
import { GraphDecoder, connectionsOf, decodeGraph, graphLines } from './graphText';

// A small seeded generator, so that a failure can be replayed.
function rng(seed: number) {
  let s = seed >>> 0 || 1;
  const next = () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s / 0x100000000;
  };
  return { next, int: (n: number) => Math.floor(next() * n), pick: <T>(xs: T[]) => xs[Math.floor(next() * xs.length)] };
}
type Rng = ReturnType<typeof rng>;

const PIECES = ['a', 'Z', ' ', 'fix', 'é', 'ß', '中文', '😀', '"', '\\', '/', '\n', '\t', '\u0001', '\u2028', '\ud800', '\udfff', '\ufeff', '\u00a0'];

function text(r: Rng, max = 6): string {
  let s = '';
  for (let i = r.int(max); i > 0; i--) s += r.pick(PIECES);
  return s;
}

function graph(r: Rng, rows: number): GraphDto {
  const laneCount = 1 + r.int(400);
  const out: RowDto[] = [];
  for (let i = 0; i < rows; i++) {
    const id = Array.from({ length: 40 }, () => '0123456789abcdef'[r.int(16)]).join('');
    const connections = Array.from({ length: r.pick([0, 0, 1, 2, 5, 40]) }, () => ({
      from: r.int(laneCount), to: r.int(laneCount), lane: r.pick([0, 9, 65535, r.int(laneCount)]),
    }));
    const refs = Array.from({ length: r.pick([0, 0, 0, 1, 3]) }, () => ({ name: text(r, 4) || 'main', kind: r.pick(['head', 'branch', 'remote', 'tag']) }));
    out.push({
      id, short: id.slice(0, 7), summary: text(r), author: text(r, 3), email: text(r, 2), time: r.pick([0, -1, 1_700_000_000, -86_400, 2 ** 53 - 1]),
      lane: r.int(laneCount), connections, refs,
    });
  }
  return { rows: out, laneCount, tookMs: r.int(100_000), cut: r.int(2) === 1 };
}

// JSON text of a value, spelled with random freedom: escapes for any
// character, white space between tokens, keys in another order.
function spell(v: unknown, r: Rng, free: boolean): string {
  const ws = () => (free && r.next() < 0.2 ? r.pick([' ', '\n', '\t ', '\r\n']) : '');
  if (typeof v === 'string') {
    if (!free) return JSON.stringify(v);
    let s = '"';
    for (const ch of v) {
      if (r.next() < 0.3) {
        for (let i = 0; i < ch.length; i++) {
          const u = ch.charCodeAt(i).toString(16).padStart(4, '0');
          s += `\\u${r.next() < 0.5 ? u : u.toUpperCase()}`;
        }
      } else if (ch === '/' && r.next() < 0.5) s += '\\/';
      else s += JSON.stringify(ch).slice(1, -1);
    }
    return `${s}"`;
  }
  if (Array.isArray(v)) return `[${ws()}${v.map((x) => spell(x, r, free)).join(`${ws()},${ws()}`)}${ws()}]`;
  if (v && typeof v === 'object') {
    let entries = Object.entries(v);
    if (free && r.next() < 0.3) entries = entries.reverse();
    return `{${ws()}${entries.map(([k, x]) => `${spell(k, r, free)}${ws()}:${ws()}${spell(x, r, free)}`).join(`${ws()},${ws()}`)}${ws()}}`;
  }
  return JSON.stringify(v);
}

const encode = (s: string) => new TextEncoder().encode(s);

/**
 * The decoder fed the bytes in pieces of the given sizes (the rest in one).
 * Each piece is spoilt once pushed: the reader gives a piece's memory back
 * as soon as the decoder has taken it, so the decoder must keep copies.
 */
function feed(bytes: Uint8Array, sizes: (i: number) => number): GraphDecoder {
  const d = new GraphDecoder();
  let p = 0;
  for (let i = 0; p < bytes.length; i++) {
    const k = Math.max(1, sizes(i));
    const piece = bytes.slice(p, p + k);
    d.push(piece);
    piece.fill(0xff);
    p += k;
  }
  return d;
}

// The graph as plain records, its connections read from the typed arrays.
function plain(g: GraphDto) {
  const lines = graphLines(g);
  return {
    rows: g.rows.map((row, i) => ({
      id: row.id, short: row.short, summary: row.summary, author: row.author, email: row.email, time: row.time,
      lane: row.lane, connections: connectionsOf(lines, i), refs: row.refs,
    })),
    laneCount: g.laneCount,
    tookMs: g.tookMs,
    cut: g.cut,
  };
}

// What the page got before: the whole text decoded and parsed as JSON.
const parsed = (bytes: Uint8Array) => JSON.parse(new TextDecoder().decode(bytes));

describe('GraphDecoder', () => {
  it.each([
    ['compact, whole', 1, 60, false, () => () => 1 << 30],
    ['compact, random pieces', 2, 60, false, (r: Rng) => () => 1 + r.int(50)],
    ['compact, single bytes', 3, 8, false, () => () => 1],
    ['free spelling, random pieces', 4, 40, true, (r: Rng) => () => 1 + r.int(30)],
    ['free spelling, large pieces', 5, 200, true, (r: Rng) => () => 1 + r.int(4000)],
    ['no rows', 6, 0, true, (r: Rng) => () => 1 + r.int(3)],
  ])('reads %s as JSON.parse does', (_name, seed, rows, free, sizesOf) => {
    const r = rng(seed);
    const g = graph(r, rows);
    const bytes = encode(spell(g, r, free));
    const d = feed(bytes, sizesOf(r));
    const got = d.finish();
    expect(d.failed).toBe(false);
    expect(plain(got!)).toEqual(parsed(bytes));
    // The rows' own fields and their connections agree with the typed arrays.
    expect(JSON.parse(JSON.stringify(got))).toEqual(parsed(bytes));
  });

  it('reads the text cut at every byte, also inside characters and escapes', () => {
    const r = rng(7);
    const g = graph(r, 3);
    g.rows[0].summary = 'é中😀 \ud83d\ude00 \ud800 "q" \\ /';
    const bytes = encode(spell(g, r, true));
    const want = parsed(bytes);
    for (let cut = 0; cut <= bytes.length; cut++) {
      const d = new GraphDecoder();
      const head = bytes.slice(0, cut);
      d.push(head);
      head.fill(0xff);
      d.push(bytes.subarray(cut));
      expect(plain(d.finish()!), `cut at ${cut}`).toEqual(want);
    }
  });

  it('reads bytes that are not UTF-8 as the text decoder replaces them', () => {
    // A summary with a lone continuation byte, a cut sequence, an overlong form and a byte order mark.
    const head = encode('{"rows":[{"id":"a","short":"a","summary":"x');
    const tail = encode('y","author":"","email":"","time":1,"lane":0,"connections":[],"refs":[]}],"laneCount":1,"tookMs":0,"cut":false}');
    for (const bad of [[0x80], [0xe2, 0x82], [0xc0, 0xaf], [0xef, 0xbb, 0xbf], [0xf0, 0x9f, 0x98], [0xff, 0x5c, 0x6e]]) {
      const bytes = new Uint8Array([...head, ...bad, ...tail]);
      let want: unknown;
      try {
        want = parsed(bytes);
      } catch {
        want = 'malformed';
      }
      for (const size of [1, 2, 3, 1 << 20]) {
        const d = feed(bytes, () => size);
        const got = d.finish();
        expect(got ? plain(got) : 'malformed', `${bad} in pieces of ${size}`).toEqual(want);
      }
    }
  });

  it('makes row objects whose connections come from the typed arrays', () => {
    const r = rng(11);
    const g = graph(r, 30);
    const got = decodeGraph(encode(JSON.stringify(g)));
    got.rows.forEach((row, i) => expect(row.connections).toEqual(g.rows[i].connections));
    expect(Object.keys(got.rows[0]).sort()).toEqual(['author', 'email', 'id', 'lane', 'refs', 'short', 'summary', 'time']);
    expect(got.rows.find((x) => x.id === g.rows[5].id)?.summary).toBe(g.rows[5].summary);
  });

  it('answers the rows read so far while the text is still coming', () => {
    const r = rng(12);
    const g = graph(r, 20);
    g.rows.forEach((row) => {
      row.lane = 0;
      row.connections = [];
    });
    g.rows[3].connections = [{ from: 0, to: 7, lane: 2 }];
    const bytes = encode(JSON.stringify(g));
    const json = JSON.stringify(g);
    const cut = encode(json.slice(0, json.indexOf(g.rows[10].id))).length;
    const d = new GraphDecoder();
    d.push(bytes.subarray(0, cut));
    const part = d.partial();
    expect(part.rows.map((x) => x.id)).toEqual(g.rows.slice(0, 10).map((x) => x.id));
    expect(part.laneCount).toBe(8);
    expect(plain(part).rows[3].connections).toEqual([{ from: 0, to: 7, lane: 2 }]);
    d.push(bytes.subarray(cut));
    expect(plain(d.finish()!)).toEqual(g);
    // The part stays as it was.
    expect(part.rows).toHaveLength(10);
  });

  const row = '{"id":"a","short":"a","summary":"","author":"","email":"","time":1,"lane":0,"connections":[{"from":0,"to":0,"lane":0}],"refs":[]}';
  const reply = (rows: string, tail = ',"laneCount":1,"tookMs":0,"cut":false}') => `{"rows":[${rows}]${tail}`;
  it.each([
    // Other shapes, which JSON.parse reads: the decoder gives up, nothing is lost.
    ['a list', '[1,2]'],
    ['an unknown outer key', reply(row, ',"laneCount":1,"tookMs":0,"more":true}')],
    ['an unknown row key', reply(row.replace('"refs"', '"extra":1,"refs"'))],
    ['a row key twice', reply(row.replace('"time":1', '"time":1,"time":2'))],
    ['a missing row key', reply(row.replace('"email":"",', ''))],
    ['a missing outer key', reply(row, ',"laneCount":1}')],
    ['a fraction', reply(row.replace('"time":1', '"time":1.5'))],
    ['an exponent', reply(row.replace('"time":1', '"time":1e3'))],
    ['minus zero', reply(row.replace('"time":1', '"time":-0'))],
    ['a lane beyond the typed arrays', reply(row.replace('"to":0', '"to":65536'))],
    ['a negative lane', reply(row.replace('"lane":0,"conn', '"lane":-1,"conn'))],
    ['a time beyond the safe integers', reply(row.replace('"time":1', '"time":90071992547409930'))],
    ['a number for a string', reply(row.replace('"summary":""', '"summary":5'))],
    ['null connections', reply(row.replace(/"connections":\[.*?\]/, '"connections":null'))],
    ['a ref with another key', reply(row.replace('"refs":[]', '"refs":[{"name":"a","kind":"tag","x":1}]'))],
    // Malformed text, which JSON.parse refuses too.
    ['a trailing comma', reply(`${row},`)],
    ['a trailing comma among connections', reply(row.replace('"lane":0}]', '"lane":0},]'))],
    ['a leading zero', reply(row.replace('"time":1', '"time":01'))],
    ['a leading zero in a line', reply(row.replace('"from":0', '"from":00'))],
    ['a line cut short', reply(row.replace('"to":0,', ''))],
    ['a bad escape', reply(row.replace('"summary":""', '"summary":"\\x"'))],
    ['a raw control character', reply(row.replace('"summary":""', '"summary":"\u0001"'))],
    ['a cut text', reply(row).slice(0, -5)],
    ['text after the end', `${reply(row)} x`],
    ['an empty text', ''],
  ])('gives up on %s and the whole text is read as JSON', (_name, text) => {
    const bytes = encode(text);
    for (const size of [1, 7, 1 << 20]) {
      const d = feed(bytes, () => size);
      expect(d.finish()).toBeNull();
      expect(d.failed).toBe(true);
    }
    let want: unknown;
    try {
      want = JSON.parse(text);
    } catch (e) {
      want = e;
    }
    if (want instanceof Error) expect(() => decodeGraph(bytes)).toThrow(SyntaxError);
    else expect(decodeGraph(bytes)).toEqual(want);
  });

  it('reads a key spelt with an escape or keys in another order when nothing else differs', () => {
    const text = '{"cut":true,"tookMs":3,"laneCount":2,"rows":[{"refs":[{"kind":"tag","name":"v1"}],"connections":[{"lane":1,"to":0,"from":1}],"l\\u0061ne":1,"time":-5,"email":"e","author":"a","summary":"s","short":"b","id":"b"}]}';
    const got = new GraphDecoder();
    got.push(encode(text));
    expect(plain(got.finish()!)).toEqual(JSON.parse(text));
  });
});

describe('graphLines', () => {
  it('builds the typed arrays once for a graph parsed as JSON', () => {
    const r = rng(21);
    const g = graph(r, 25);
    const lines = graphLines(g);
    expect(graphLines(g)).toBe(lines);
    g.rows.forEach((row, i) => expect(connectionsOf(lines, i)).toEqual(row.connections));
    expect(Object.keys(g)).toEqual(['rows', 'laneCount', 'tookMs', 'cut']);
  });

  it('holds more lines than one block', () => {
    const conns = Array.from({ length: 70_000 }, (_, k) => ({ from: k % 401, to: (k * 7) % 401, lane: k % 65536 }));
    const g = { rows: [{ id: 'a', short: 'a', summary: '', author: '', email: '', time: 0, lane: 0, connections: conns, refs: [] }], laneCount: 401, tookMs: 0, cut: false };
    const got = decodeGraph(encode(JSON.stringify(g)));
    expect(got.rows[0].connections).toEqual(conns);
  });
});
