// Draws the application mark (three bars narrowing upward, vermilion on
// off-white) as a PNG: node scripts/make-icon.mjs SIZE OUT.png
import fs from 'node:fs';
import zlib from 'node:zlib';

const size = Number(process.argv[2] ?? 1024);
const out = process.argv[3] ?? 'public/icon.png';
const s = size / 32;
const bars = [[4, 28, 25], [7, 25, 16], [10, 22, 7]].map(([x0, x1, y]) => [x0 * s, x1 * s, y * s]);
const r = (3.4 * s) / 2;
const ground = [250, 247, 242];
const ink = [178, 58, 16];

// Coverage of a pixel by the round-capped bars, 4×4 samples.
function cover(px, py) {
  let hit = 0;
  for (let i = 0; i < 4; i++) {
    for (let j = 0; j < 4; j++) {
      const x = px + (i + 0.5) / 4;
      const y = py + (j + 0.5) / 4;
      for (const [x0, x1, by] of bars) {
        const cx = Math.max(x0, Math.min(x1, x));
        if ((x - cx) ** 2 + (y - by) ** 2 <= r * r) {
          hit++;
          break;
        }
      }
    }
  }
  return hit / 16;
}

const raw = Buffer.alloc((size * 4 + 1) * size);
for (let y = 0; y < size; y++) {
  raw[y * (size * 4 + 1)] = 0;
  for (let x = 0; x < size; x++) {
    const a = cover(x, y);
    const o = y * (size * 4 + 1) + 1 + x * 4;
    for (let k = 0; k < 3; k++) raw[o + k] = Math.round(ground[k] * (1 - a) + ink[k] * a);
    raw[o + 3] = 255;
  }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const c = Buffer.alloc(4);
  c.writeUInt32BE(crc(td));
  return Buffer.concat([len, td, c]);
}
const ihdr = Buffer.alloc(13);
ihdr.writeUInt32BE(size, 0);
ihdr.writeUInt32BE(size, 4);
ihdr[8] = 8;
ihdr[9] = 6;
const png = Buffer.concat([
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
  chunk('IHDR', ihdr),
  chunk('IDAT', zlib.deflateSync(raw, { level: 9 })),
  chunk('IEND', Buffer.alloc(0)),
]);
fs.writeFileSync(out, png);
