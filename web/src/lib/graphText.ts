// The commit graph's reply read straight from its JSON bytes, as they arrive.
//
// A large history's reply holds one {"from","to","lane"} object per lane a
// row passes down: millions of them. Parsed as JSON they become as many
// objects; read here they go into typed arrays (per-row offsets and packed
// from/to/lane triples), and only the row fields become objects. The scanner
// knows the reply's shape; anything else in the text (another shape, numbers
// out of range, malformed JSON) makes it give up so that the caller reads the
// whole text with JSON.parse instead, and nothing is lost.
import type { ConnectionDto, GraphDto, RefDto, RowDto } from '../api';

/** The history lines of a graph: row i's lines are entries offsets[i] .. offsets[i + 1] - 1. */
export interface GraphLines {
  /** Row count + 1 offsets into the list of lines. */
  readonly offsets: Uint32Array;
  /** Blocks of BLOCK lines, each line three entries: from, to, lane. */
  readonly blocks: Uint16Array[];
}

/** Line k lies in block k >>> SHIFT, at entry 3 × (k & MASK). */
export const SHIFT = 16;
/** Lines per block. */
export const BLOCK = 1 << SHIFT;
export const MASK = BLOCK - 1;
/** The largest lane number the typed arrays hold. */
export const MAX_LANE = 0xffff;

/** Row i's lines as records. */
export function connectionsOf(lines: GraphLines, i: number): ConnectionDto[] {
  const out: ConnectionDto[] = [];
  for (let k = lines.offsets[i], e = lines.offsets[i + 1]; k < e; k++) {
    const b = lines.blocks[k >>> SHIFT];
    const j = (k & MASK) * 3;
    out.push({ from: b[j], to: b[j + 1], lane: b[j + 2] });
  }
  return out;
}

const LINES = Symbol('lines');
type WithLines = GraphDto & { [LINES]?: GraphLines };

/** A growing list of lines. */
class LineList {
  offsets = new Uint32Array(1024);
  blocks: Uint16Array[] = [];
  count = 0;

  push(from: number, to: number, lane: number): void {
    const k = this.count++;
    let b = this.blocks[k >>> SHIFT];
    if (!b) this.blocks.push((b = new Uint16Array(BLOCK * 3)));
    const j = (k & MASK) * 3;
    b[j] = from;
    b[j + 1] = to;
    b[j + 2] = lane;
  }

  /** Marks the end of row i's lines. */
  endRow(i: number): void {
    if (i + 2 > this.offsets.length) {
      const grown = new Uint32Array(this.offsets.length * 2);
      grown.set(this.offsets);
      this.offsets = grown;
    }
    this.offsets[i + 1] = this.count;
  }

  view(rowCount: number): GraphLines {
    return { offsets: this.offsets.subarray(0, rowCount + 1), blocks: this.blocks };
  }
}

/**
 * The lines of any graph: those read from the bytes, or, for a graph parsed
 * as JSON, built once from its rows' connections.
 */
export function graphLines(graph: GraphDto): GraphLines {
  const g = graph as WithLines;
  const had = g[LINES];
  if (had) return had;
  const list = new LineList();
  graph.rows.forEach((row, i) => {
    for (const c of row.connections) list.push(c.from, c.to, c.lane);
    list.endRow(i);
  });
  const lines = list.view(graph.rows.length);
  Object.defineProperty(g, LINES, { value: lines, enumerable: false });
  return lines;
}

/** A row read from the bytes; its connections are made from the graph's lines when asked for. */
class StreamRow implements RowDto {
  constructor(
    public id: string,
    public short: string,
    public summary: string,
    public author: string,
    public email: string,
    public time: number,
    public lane: number,
    public refs: RefDto[],
    lines: LineList,
    index: number,
  ) {
    Object.defineProperty(this, LINES, { value: lines, enumerable: false });
    Object.defineProperty(this, 'index', { value: index, enumerable: false });
  }

  get connections(): ConnectionDto[] {
    const self = this as unknown as { [LINES]: LineList; index: number };
    const list = self[LINES];
    return connectionsOf(list.view(self.index + 1), self.index);
  }

  toJSON(): RowDto {
    const { id, short, summary, author, email, time, lane, refs } = this;
    return { id, short, summary, author, email, time, lane, connections: this.connections, refs };
  }
}

/** Thrown inside the scanner when the text is not what it expects. */
class Unexpected extends Error {}
const unexpected = (): never => {
  throw new Unexpected('the graph reply is not of the expected shape');
};

// A unit (a key and its value, a connection with the comma before it, a ref)
// not yet wholly in the buffer.
const NEED = -1;

// Scanner states: what the next unit is.
const TOP = 0; // the opening brace
const TOP_KEY = 1; // a key of the outer object and its value
const TOP_NEXT = 2; // after an outer value: comma or end
const ROWS_FIRST = 3; // after "rows":[ — a row or the end of the list
const ROWS_NEXT = 4; // after a row: comma or end of the list
const ROW_START = 5; // after a comma between rows: a row
const ROW_KEY = 6; // a key of a row and its value
const ROW_NEXT = 7; // after a row value: comma or end of the row
const CONN_FIRST = 8; // after "connections":[
const CONN_NEXT = 9; // after a connection: comma and the next one, or end
const REF_FIRST = 10; // after "refs":[
const REF_NEXT = 11; // after a ref: comma and the next one, or end
const DONE = 12; // after the outer object: only white space

const Q = 0x22; // "
const COMMA = 0x2c;
const COLON = 0x3a;
const LBRACE = 0x7b;
const RBRACE = 0x7d;
const LBRACKET = 0x5b;
const RBRACKET = 0x5d;
const BACKSLASH = 0x5c;

// The compact connection's fixed parts as little-endian words.
const word = (s: string) => Array.from(s).reduceRight((w, ch) => w * 256 + ch.charCodeAt(0), 0);
const W_FROM0 = word('{"fr');
const W_FROM1 = word('om":');
const W_TO0 = word(',"to');
const W_TO1 = word('":');
const W_LANE0 = word(',"la');
const W_LANE1 = word('ne":');

const isWs = (c: number) => c === 0x20 || c === 0x0a || c === 0x0d || c === 0x09;


// Bits of the row keys.
const ROW_KEYS = new Map<string, number>([
  ['id', 1], ['short', 2], ['summary', 4], ['author', 8], ['email', 16], ['time', 32], ['lane', 64], ['connections', 128], ['refs', 256],
]);
const ALL_ROW_KEYS = 511;

const utf8 = new TextDecoder('utf-8', { ignoreBOM: true });

/**
 * Reads the reply's bytes pushed in pieces of any size (cut anywhere, also
 * inside a character or an escape). Once the text turns out unexpected,
 * `failed` is set and the rest is ignored; `finish` answers the graph, or
 * null when the caller must parse the whole text as JSON.
 */
export class GraphDecoder {
  failed = false;
  /** The rows read so far. */
  readonly rows: RowDto[] = [];
  /** One more than the largest lane seen so far. */
  lanesSeen = 1;

  private readonly lines = new LineList();
  private buf = new Uint8Array(0);
  private pos = 0;
  private room = new Uint8Array(0);
  // Pieces waiting until the unit that did not fit can be read whole.
  private waiting: Uint8Array[] = [];
  private waitingBytes = 0;
  private needBytes = 0;
  // Set when a run of connections stops at one that is cut.
  private stalled = false;
  private state = TOP;
  private topSeen = 0;
  private laneCount = 0;
  private tookMs = 0;
  private cut = false;
  // The row being read.
  private seen = 0;
  private id = '';
  private short = '';
  private summary = '';
  private author = '';
  private email = '';
  private time = 0;
  private lane = 0;
  private refs: RefDto[] = [];
  // The last string or number read.
  private str = '';
  private num = 0;

  push(chunk: Uint8Array): void {
    if (this.failed || chunk.length === 0) return;
    this.waiting.push(chunk);
    this.waitingBytes += chunk.length;
    // A unit larger than the pieces: wait until it can be whole instead of retrying at every piece.
    // The decoder keeps copies, never the pieces themselves: their memory may be given back at once.
    if (this.buf.length - this.pos + this.waitingBytes < this.needBytes) {
      this.waiting[this.waiting.length - 1] = chunk.slice();
      return;
    }
    this.flush();
  }

  // Reads on with every waiting piece.
  private flush(): void {
    const rest = this.buf.length - this.pos;
    let next: Uint8Array;
    if (rest === 0 && this.waiting.length === 1) {
      next = this.waiting[0];
    } else {
      // Joined in room kept from one piece to the next: fresh memory costs
      // more to touch than the copy itself.
      const size = rest + this.waitingBytes;
      if (this.room.length < size) this.room = new Uint8Array(Math.max(size, 2 * this.room.length));
      next = this.room.subarray(0, size);
      next.set(this.buf.subarray(this.pos));
      let at = rest;
      for (const w of this.waiting) {
        next.set(w, at);
        at += w.length;
      }
    }
    this.waiting = [];
    this.waitingBytes = 0;
    this.buf = next;
    this.pos = 0;
    try {
      this.scan();
    } catch (e) {
      if (!(e instanceof Unexpected)) throw e;
      this.fail();
      return;
    }
    // What is left unread (a cut unit) is kept as a copy of its own.
    this.buf = this.buf.slice(this.pos);
    this.pos = 0;
  }

  /** The graph when the whole text was read as expected, else null. */
  finish(): GraphDto | null {
    if (!this.failed && this.waitingBytes) this.flush();
    if (this.failed) return null;
    for (let p = this.pos; p < this.buf.length; p++) {
      if (!isWs(this.buf[p])) {
        this.fail();
        return null;
      }
    }
    if (this.state !== DONE) {
      this.fail();
      return null;
    }
    return this.graph(this.rows, this.laneCount, this.tookMs, this.cut);
  }

  /** The rows read so far as a graph (its lane count as far as seen). */
  partial(): GraphDto {
    return this.graph(this.rows.slice(), this.lanesSeen, 0, false);
  }

  private graph(rows: RowDto[], laneCount: number, tookMs: number, cut: boolean): GraphDto {
    const g: WithLines = { rows, laneCount, tookMs, cut };
    Object.defineProperty(g, LINES, { value: this.lines.view(rows.length), enumerable: false });
    return g;
  }

  private fail(): void {
    this.failed = true;
    this.buf = new Uint8Array(0);
    this.room = new Uint8Array(0);
    this.pos = 0;
    this.waiting = [];
    this.waitingBytes = 0;
  }

  // Reads whole units from the buffer; leaves `pos` at the first unit not wholly in it.
  private scan(): void {
    const b = this.buf;
    const n = b.length;
    let p = this.pos;
    for (;;) {
      while (p < n && isWs(b[p])) p++;
      if (p >= n) break;
      const start = p;
      const c = b[p];
      switch (this.state) {
        case TOP:
          if (c !== LBRACE) unexpected();
          p++;
          this.state = TOP_KEY;
          break;
        case TOP_KEY:
          p = this.topKey(p);
          break;
        case TOP_NEXT:
          if (c === COMMA) this.state = TOP_KEY;
          else if (c === RBRACE && this.topSeen === 15) this.state = DONE;
          else unexpected();
          p++;
          break;
        case ROWS_FIRST:
        case ROWS_NEXT:
          if (c === RBRACKET) this.state = TOP_NEXT;
          else if (this.state === ROWS_NEXT && c === COMMA) this.state = ROW_START;
          else if (this.state === ROWS_FIRST && c === LBRACE) this.beginRow();
          else unexpected();
          p++;
          break;
        case ROW_START:
          if (c !== LBRACE) unexpected();
          this.beginRow();
          p++;
          break;
        case ROW_KEY:
          p = this.rowKey(p);
          break;
        case ROW_NEXT:
          if (c === COMMA) this.state = ROW_KEY;
          else if (c === RBRACE) this.endRow();
          else unexpected();
          p++;
          break;
        case CONN_FIRST:
        case CONN_NEXT:
          p = this.connections(p);
          break;
        case REF_FIRST:
        case REF_NEXT:
          p = this.ref(p);
          break;
        default:
          unexpected();
      }
      if (p === NEED || this.stalled) {
        this.stalled = false;
        if (p === NEED) p = start;
        this.pos = p;
        this.needBytes = 2 * (n - p);
        return;
      }
    }
    this.pos = p;
    this.needBytes = 0;
  }

  // `"key"` `:` from p into `str`; answers the position of the value (or NEED).
  private key(p: number): number {
    p = this.string(p);
    if (p === NEED) return NEED;
    p = this.skip(p);
    if (p === NEED) return NEED;
    if (this.buf[p] !== COLON) unexpected();
    return this.skip(p + 1);
  }

  private topKey(p: number): number {
    p = this.key(p);
    if (p === NEED) return NEED;
    const k = this.str;
    if (k === 'rows') {
      if (this.topSeen & 1 || this.buf[p] !== LBRACKET) unexpected();
      this.topSeen |= 1;
      this.state = ROWS_FIRST;
      return p + 1;
    }
    const bit = k === 'laneCount' ? 2 : k === 'tookMs' ? 4 : k === 'cut' ? 8 : unexpected();
    if (this.topSeen & bit) unexpected();
    if (bit === 8) {
      p = this.boolean(p);
      if (p === NEED) return NEED;
      this.topSeen |= bit;
      this.state = TOP_NEXT;
      return p;
    }
    p = this.integer(p, 0, Number.MAX_SAFE_INTEGER);
    if (p === NEED) return NEED;
    if (bit === 2) this.laneCount = this.num;
    else this.tookMs = this.num;
    this.topSeen |= bit;
    this.state = TOP_NEXT;
    return p;
  }

  private beginRow(): void {
    this.seen = 0;
    this.refs = [];
    this.state = ROW_KEY;
  }

  private rowKey(p: number): number {
    p = this.key(p);
    if (p === NEED) return NEED;
    const bit = ROW_KEYS.get(this.str) ?? unexpected();
    if (this.seen & bit) unexpected();
    if (bit === 128 || bit === 256) {
      if (this.buf[p] !== LBRACKET) unexpected();
      this.seen |= bit;
      this.state = bit === 128 ? CONN_FIRST : REF_FIRST;
      return p + 1;
    }
    if (bit === 32) {
      p = this.integer(p, -Number.MAX_SAFE_INTEGER, Number.MAX_SAFE_INTEGER);
      if (p === NEED) return NEED;
      this.time = this.num;
    } else if (bit === 64) {
      p = this.integer(p, 0, MAX_LANE);
      if (p === NEED) return NEED;
      this.lane = this.num;
      if (this.num >= this.lanesSeen) this.lanesSeen = this.num + 1;
    } else {
      p = this.string(p);
      if (p === NEED) return NEED;
      const s = this.str;
      if (bit === 1) this.id = s;
      else if (bit === 2) this.short = s;
      else if (bit === 4) this.summary = s;
      else if (bit === 8) this.author = s;
      else this.email = s;
    }
    this.seen |= bit;
    this.state = ROW_NEXT;
    return p;
  }

  private endRow(): void {
    if (this.seen !== ALL_ROW_KEYS) unexpected();
    const i = this.rows.length;
    this.lines.endRow(i);
    this.rows.push(
      new StreamRow(this.id, this.short, this.summary, this.author, this.email, this.time, this.lane, this.refs, this.lines, i),
    );
    this.state = ROWS_NEXT;
  }

  // As many whole connections from p as the buffer holds, each with the comma
  // before it; at a cut one, stops at the boundary before it (`stalled`).
  private connections(p: number): number {
    const b = this.buf;
    const n = b.length;
    for (;;) {
      p = this.compact(p);
      let q = p;
      while (q < n && isWs(b[q])) q++;
      if (q >= n) return q;
      if (b[q] === RBRACKET) {
        this.state = ROW_NEXT;
        return q + 1;
      }
      if (this.state === CONN_NEXT) {
        if (b[q] !== COMMA) unexpected();
        q = this.skip(q + 1);
      }
      q = this.connection(q);
      if (q === NEED) {
        this.stalled = true;
        return p;
      }
      this.state = CONN_NEXT;
      p = q;
    }
  }

  // The run of connections from p in the compact spelling the native side
  // writes ({"from":F,"to":T,"lane":L}, plain digits), read in one tight loop;
  // answers where the run ends. Anything else is left to the general path.
  private compact(p: number): number {
    const b = this.buf;
    const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
    const limit = b.length - 40; // room for the longest compact connection and its comma
    const list = this.lines;
    let count = list.count;
    let block = list.blocks[count >>> SHIFT];
    let top = this.lanesSeen - 1;
    let next = this.state === CONN_NEXT;
    while (p <= limit) {
      let q = p;
      if (next) {
        if (b[q] !== COMMA) break;
        q++;
      }
      if (v.getUint32(q, true) !== W_FROM0 || v.getUint32(q + 4, true) !== W_FROM1) break;
      q += 8;
      // from
      let c = b[q] - 0x30;
      let from = 0;
      let k = q;
      while (c >= 0 && c <= 9) {
        from = from * 10 + c;
        c = b[++q] - 0x30;
      }
      if (q === k || q - k > 5 || (q - k > 1 && b[k] === 0x30) || from > MAX_LANE) break;
      if (v.getUint32(q, true) !== W_TO0 || v.getUint16(q + 4, true) !== W_TO1) break;
      q += 6;
      // to
      c = b[q] - 0x30;
      let to = 0;
      k = q;
      while (c >= 0 && c <= 9) {
        to = to * 10 + c;
        c = b[++q] - 0x30;
      }
      if (q === k || q - k > 5 || (q - k > 1 && b[k] === 0x30) || to > MAX_LANE) break;
      if (v.getUint32(q, true) !== W_LANE0 || v.getUint32(q + 4, true) !== W_LANE1) break;
      q += 8;
      // lane
      c = b[q] - 0x30;
      let lane = 0;
      k = q;
      while (c >= 0 && c <= 9) {
        lane = lane * 10 + c;
        c = b[++q] - 0x30;
      }
      if (q === k || q - k > 5 || (q - k > 1 && b[k] === 0x30) || lane > MAX_LANE) break;
      if (b[q] !== RBRACE) break;
      const j = (count & MASK) * 3;
      if (j === 0) {
        block = list.blocks[count >>> SHIFT];
        if (!block) list.blocks.push((block = new Uint16Array(BLOCK * 3)));
      }
      block[j] = from;
      block[j + 1] = to;
      block[j + 2] = lane;
      count++;
      if (from > top) top = from;
      if (to > top) top = to;
      if (lane > top) top = lane;
      p = q + 1;
      next = true;
    }
    list.count = count;
    this.lanesSeen = top + 1;
    if (next) this.state = CONN_NEXT;
    return p;
  }

  // One connection object from p (NEED when cut).
  private connection(p: number): number {
    if (p === NEED) return NEED;
    const b = this.buf;
    const n = b.length;
    // Any spelling: the three keys in any order, white space anywhere.
    if (p >= n) return NEED;
    if (b[p] !== LBRACE) unexpected();
    let q = this.skip(p + 1);
    let seen = 0;
    let from = 0;
    let to = 0;
    let lane = 0;
    for (;;) {
      if (q === NEED) return NEED;
      q = this.key(q);
      if (q === NEED) return NEED;
      const k = this.str;
      const bit = k === 'from' ? 1 : k === 'to' ? 2 : k === 'lane' ? 4 : unexpected();
      if (seen & bit) unexpected();
      seen |= bit;
      q = this.integer(q, 0, MAX_LANE);
      if (q === NEED) return NEED;
      if (bit === 1) from = this.num;
      else if (bit === 2) to = this.num;
      else lane = this.num;
      q = this.skip(q);
      if (q === NEED) return NEED;
      if (b[q] === RBRACE) break;
      if (b[q] !== COMMA) unexpected();
      q = this.skip(q + 1);
    }
    if (seen !== 7) unexpected();
    this.line(from, to, lane);
    return q + 1;
  }

  private line(from: number, to: number, lane: number): void {
    this.lines.push(from, to, lane);
    const top = from > to ? (from > lane ? from : lane) : to > lane ? to : lane;
    if (top >= this.lanesSeen) this.lanesSeen = top + 1;
  }

  // The end of the refs, or one ref with the comma before it.
  private ref(p: number): number {
    const b = this.buf;
    if (b[p] === RBRACKET) {
      this.state = ROW_NEXT;
      return p + 1;
    }
    let q = p;
    if (this.state === REF_NEXT) {
      if (b[q] !== COMMA) unexpected();
      q = this.skip(q + 1);
      if (q === NEED) return NEED;
    }
    if (b[q] !== LBRACE) unexpected();
    q = this.skip(q + 1);
    let seen = 0;
    let name = '';
    let kind = '';
    for (;;) {
      if (q === NEED) return NEED;
      q = this.key(q);
      if (q === NEED) return NEED;
      const bit = this.str === 'name' ? 1 : this.str === 'kind' ? 2 : unexpected();
      if (seen & bit) unexpected();
      seen |= bit;
      q = this.string(q);
      if (q === NEED) return NEED;
      if (bit === 1) name = this.str;
      else kind = this.str;
      q = this.skip(q);
      if (q === NEED) return NEED;
      if (b[q] === RBRACE) break;
      if (b[q] !== COMMA) unexpected();
      q = this.skip(q + 1);
    }
    if (seen !== 3) unexpected();
    this.refs.push({ name, kind });
    this.state = REF_NEXT;
    return q + 1;
  }

  // White space from p; NEED when the buffer ends before anything else.
  private skip(p: number): number {
    if (p === NEED) return NEED;
    const b = this.buf;
    const n = b.length;
    while (p < n && isWs(b[p])) p++;
    return p < n ? p : NEED;
  }

  // A whole number in [min, max] from p into `num`; answers the position after it.
  // `true` or `false` from p into `cut`; answers the position after it (or NEED).
  private boolean(p: number): number {
    const b = this.buf;
    const word = b[p] === 0x74 ? 'true' : b[p] === 0x66 ? 'false' : p >= b.length ? '' : unexpected();
    if (p + word.length >= b.length || word === '') return NEED;
    for (let i = 0; i < word.length; i++) if (b[p + i] !== word.charCodeAt(i)) unexpected();
    this.cut = word === 'true';
    return p + word.length;
  }

  private integer(p: number, min: number, max: number): number {
    const b = this.buf;
    const n = b.length;
    let q = p;
    const negative = q < n && b[q] === 0x2d;
    if (negative) q++;
    const first = q;
    let v = 0;
    while (q < n && b[q] >= 0x30 && b[q] <= 0x39) {
      v = v * 10 + (b[q] - 0x30);
      q++;
    }
    if (q >= n) return NEED;
    const count = q - first;
    if (count === 0 || count > 16 || (count > 1 && b[first] === 0x30)) unexpected();
    const c = b[q];
    // Fractions and exponents are not whole numbers of this shape.
    if (c === 0x2e || c === 0x65 || c === 0x45) unexpected();
    if (negative) v = -v;
    if (v < min || v > max || Object.is(v, -0)) unexpected();
    this.num = v;
    return q;
  }

  // A string from p into `str`, exactly as JSON.parse reads it from the UTF-8 text.
  private string(p: number): number {
    const b = this.buf;
    const n = b.length;
    if (p >= n) return NEED;
    if (b[p] !== Q) unexpected();
    let q = p + 1;
    let ascii = true;
    let escapes = false;
    for (;;) {
      if (q >= n) return NEED;
      const c = b[q];
      if (c === Q) break;
      if (c === BACKSLASH) {
        escapes = true;
        q += 2;
        continue;
      }
      if (c < 0x20) unexpected();
      if (c >= 0x80) ascii = false;
      q++;
    }
    const body = b.subarray(p + 1, q);
    if (!escapes) {
      this.str = ascii ? latin(body) : utf8.decode(body);
      return q + 1;
    }
    // Between escapes the text is decoded as UTF-8; a backslash is ASCII, so
    // decoding the runs apart gives what decoding the whole text gives.
    let out = '';
    let run = 0;
    for (let i = 0; i < body.length; ) {
      if (body[i] !== BACKSLASH) {
        i++;
        continue;
      }
      if (i > run) out += utf8.decode(body.subarray(run, i));
      let len = 2;
      switch (body[i + 1]) {
        case 0x22: out += '"'; break;
        case 0x5c: out += '\\'; break;
        case 0x2f: out += '/'; break;
        case 0x62: out += '\b'; break;
        case 0x66: out += '\f'; break;
        case 0x6e: out += '\n'; break;
        case 0x72: out += '\r'; break;
        case 0x74: out += '\t'; break;
        case 0x75: {
          if (i + 6 > body.length) unexpected();
          let code = 0;
          for (let k = i + 2; k < i + 6; k++) {
            const h = hex(body[k]);
            if (h < 0) unexpected();
            code = code * 16 + h;
          }
          // A lone surrogate stays one, as JSON.parse leaves it.
          out += String.fromCharCode(code);
          len = 6;
          break;
        }
        default:
          unexpected();
      }
      i += len;
      run = i;
    }
    if (run < body.length) out += utf8.decode(body.subarray(run));
    this.str = out;
    return q + 1;
  }
}

function latin(body: Uint8Array): string {
  if (body.length < 4096) return String.fromCharCode.apply(null, body as unknown as number[]);
  return utf8.decode(body);
}

function hex(c: number): number {
  if (c >= 0x30 && c <= 0x39) return c - 0x30;
  if (c >= 0x61 && c <= 0x66) return c - 0x57;
  if (c >= 0x41 && c <= 0x46) return c - 0x37;
  return -1;
}

/** The reply read whole: the decoder's graph, or JSON.parse of the text when it is not of the expected shape. */
export function decodeGraph(text: Uint8Array): GraphDto {
  const d = new GraphDecoder();
  d.push(text);
  return d.finish() ?? (JSON.parse(new TextDecoder().decode(text)) as GraphDto);
}
