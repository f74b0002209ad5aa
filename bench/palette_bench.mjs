// The page side of bench/palette_bench.sh: opens the repository, shows the
// palette, and types queries one key at a time through the input's own
// events. For each key: the page's work from the input event until the
// ranked rows are rendered and laid out, and the interval to the next
// frame, beside the frame interval while nothing is typed. Prints medians
// and the worst key.
import { realpathSync } from "node:fs";
import { Window, mainViewProp } from "../app/tests/window/support.mjs";

const repo = realpathSync(process.argv[2]);
const runs = Number(process.env.RUNS || 5);
const queries = ["topic-1999", "check out topic", "merge topic-12 into", "delete", "zq"];

const showPalette = `
  const c = ${mainViewProp("controller")};
  if (!c) return false;
  c.set({ paletteOpen: false });
  c.set({ paletteOpen: true });
  return true;`;

// The interval between frames while the palette is open and nothing changes.
const idleFrames = `
  const done = arguments[0];
  const times = [];
  function tick(t) {
    times.push(t);
    if (times.length < 12) requestAnimationFrame(tick);
    else done(times.slice(1).map((x, i) => x - times[i]));
  }
  requestAnimationFrame(tick);`;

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
  await w.request("POST", `/session/${w.session}/timeouts`, { script: 600000 });
  await w.waitFor(
    `!!document.querySelector('.graph-wrap .row') && Array.from(document.querySelectorAll('.repo-tree button.group-label'))
       .some((b) => b.textContent.includes('In flight') && b.textContent.includes('2000'))`,
    600000,
  );
  const all = [];
  const idle = [];
  let rowsShown = 0;
  for (let r = 0; r < runs; r++) {
    for (const q of queries) {
      if (!(await w.run(showPalette))) throw new Error("could not show the palette");
      await w.waitFor(`!!document.querySelector('.palette-input')`);
      idle.push(...(await w.runAsync(idleFrames)));
      const res = await w.runAsync(typeQuery, q);
      all.push(...res.keys);
      rowsShown = Math.max(rowsShown, res.rows);
    }
  }
  const work = all.map((k) => k.work);
  const frames = all.map((k) => k.frame);
  console.log(`palette keys typed: ${all.length} (${queries.length} queries x ${runs})`);
  console.log(`work per key (input event to rows laid out): median ${median(work).toFixed(2)} ms, worst ${Math.max(...work).toFixed(2)} ms`);
  console.log(`input event to next frame: median ${median(frames).toFixed(2)} ms, worst ${Math.max(...frames).toFixed(2)} ms (one frame at 60 Hz: 16.67 ms)`);
  console.log(`frame interval with the palette open, nothing typed: median ${median(idle).toFixed(2)} ms`);
  console.log(`row elements in the list at most: ${rowsShown}`);
} finally {
  await w.close();
}
