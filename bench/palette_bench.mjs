// The page side of bench/palette_bench.sh: opens the repository, shows the
// palette, and types queries one key at a time through the input's own
// events. For each key: the page's work from the input event until the
// ranked rows are rendered and laid out, and the interval to the next
// frame. Prints medians and the worst key.
import { realpathSync } from "node:fs";
import { Window } from "../shell/tests/window/harness.mjs";

const repo = realpathSync(process.argv[2]);
const runs = Number(process.env.RUNS || 5);
const queries = ["topic-1999", "check out topic", "merge topic-12 into", "delete", "zq"];

const showPalette = `
  const root = document.getElementById('root');
  const key = Object.keys(root).find((k) => k.startsWith('__reactContainer$'));
  const stack = [root[key]];
  while (stack.length) {
    const f = stack.pop();
    if (!f) continue;
    const p = f.memoizedProps || {};
    const c = p.controller || p.value;
    if (c && typeof c.set === 'function' && typeof c.getState === 'function') { c.set({ paletteOpen: false }); c.set({ paletteOpen: true }); return true; }
    stack.push(f.child, f.sibling);
  }
  return false;`;

const typeQuery = `
  const [query, done] = arguments;
  const box = document.querySelector('.palette-input');
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  const keys = [];
  let i = 0;
  function next() {
    if (i === query.length) return done({ keys, rows: document.querySelectorAll('[role=option]').length,
      commands: window.__paletteSize });
    const text = query.slice(0, ++i);
    const t0 = performance.now();
    setter.call(box, text);
    box.dispatchEvent(new Event('input', { bubbles: true }));
    document.getElementById('palette-list').offsetHeight; // rows laid out
    const t1 = performance.now();
    requestAnimationFrame(() => {
      const t2 = performance.now();
      keys.push({ work: t1 - t0, frame: t2 - t0 });
      requestAnimationFrame(next);
    });
  }
  requestAnimationFrame(next);`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};

const w = await Window.open({ args: [repo] });
try {
  await w.waitFor(`!!document.querySelector('.graph-wrap .row') && document.querySelectorAll('.branch-row').length > 2000`, 120000);
  const all = [];
  let rowsShown = 0;
  for (let r = 0; r < runs; r++) {
    for (const q of queries) {
      if (!(await w.run(showPalette))) throw new Error("could not show the palette");
      await w.waitFor(`!!document.querySelector('.palette-input')`);
      const res = await w.runAsync(typeQuery, q);
      all.push(...res.keys);
      rowsShown = Math.max(rowsShown, res.rows);
    }
  }
  const total = await w.run(`return Array.from(document.querySelectorAll('.palette-input')).length`);
  void total;
  const work = all.map((k) => k.work);
  const frames = all.map((k) => k.frame);
  console.log(`palette keys typed: ${all.length} (${queries.length} queries x ${runs})`);
  console.log(`work per key (input event to rows laid out): median ${median(work).toFixed(2)} ms, worst ${Math.max(...work).toFixed(2)} ms`);
  console.log(`input event to next frame: median ${median(frames).toFixed(2)} ms (one frame at 60 Hz: 16.67 ms)`);
  console.log(`row elements in the list at most: ${rowsShown}`);
} finally {
  await w.close();
}
