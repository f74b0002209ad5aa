// The page side of bench/diff_window_bench.sh. One private user whose recent
// list names the repository; the program starts at the welcome screen, opens
// the repository from the list (the graph's first painted rows are timed),
// scrolls the graph, switches to the changes mode, and then, several times,
// chooses the big file after the small one and times its first painted diff
// rows; the last choice is scrolled in the unified and the split layout.
import { execFileSync } from "node:child_process";
import { mkdirSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { stats } from "./window_support.mjs";
import { Window, privateEnvironment } from "../shell/tests/window/harness.mjs";

const repo = realpathSync(process.argv[2]);
const runs = Number(process.env.RUNS || 3);

// Times each bridge call and the first elements matching a selector, with
// the frame after them (the rows painted).
const instrument = `
  const b = (window.__bench = { calls: [] });
  const realFetch = window.fetch;
  window.fetch = function (url, init) {
    const name = decodeURIComponent(String(url).split('/__velmor/ipc/')[1] || '');
    const rec = { name, start: performance.now() };
    b.calls.push(rec);
    return realFetch.call(this, url, init).then((r) => {
      rec.head = performance.now();
      const text = r.text.bind(r);
      r.text = () => text().then((t) => { rec.body = performance.now(); rec.bytes = t.length; return t; });
      return r;
    });
  };
  b.watch = (test) => {
    const w = { t0: performance.now(), shownAt: null, frameAt: null };
    const check = () => {
      if (w.shownAt === null && test()) {
        w.shownAt = performance.now();
        requestAnimationFrame(() => requestAnimationFrame(() => (w.frameAt = performance.now())));
        return true;
      }
      return false;
    };
    if (!check()) {
      const mo = new MutationObserver(() => check() && mo.disconnect());
      mo.observe(document.body, { childList: true, subtree: true, characterData: true });
    }
    return w;
  };
  return null;`;

// A scripted scroll of the pane `selector`, `step` pixels per frame (one
// viewport when 0), for at most `maxFrames` frames or to the end: frame
// intervals and the number of row elements in the pane at each frame.
const scroll = `
  const [selector, rowSelector, step, maxFrames, done] = arguments;
  const pane = document.querySelector(selector);
  pane.scrollTop = 0;
  const end = pane.scrollHeight - pane.clientHeight;
  const by = step || pane.clientHeight;
  const intervals = [], counts = [];
  let last = null, frames = 0, settle = 0;
  function frame(ts) {
    if (last !== null) intervals.push(ts - last);
    last = ts;
    counts.push(pane.querySelectorAll(rowSelector).length);
    if (pane.scrollTop >= end - 1 || frames >= maxFrames) {
      if (++settle > 5) return done({ intervals, counts, frames, by, viewport: pane.clientHeight, scrollHeight: pane.scrollHeight });
    } else {
      frames++;
      pane.scrollTop = Math.min(end, pane.scrollTop + by);
    }
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);`;

// A time the page did not see (a reply that came another way) prints as n/a.
const ms = (x) => (typeof x === "number" ? `${x.toFixed(1)} ms` : "n/a");
const clickFile = (name) => `Array.from(document.querySelectorAll('.changes-panel .file-open')).find((b) => b.getAttribute('aria-label') === ${JSON.stringify(name)}).click()`;
const diffShows = (name) => `document.querySelector('.diff-wrap .diff-head .mono')?.textContent === ${JSON.stringify(name)} && !!document.querySelector('.diff-wrap .diff .diff-line, .diff-wrap .diff .split-row')`;

const user = privateEnvironment();
const graph = {};
const choices = [];
const history = [];
const scrolls = [];
try {
  const dataDir = join(user.dirs.data, "dev.velmor.app");
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(join(dataDir, "session.json"), JSON.stringify({
    "velmor.recentRepos": [{ path: repo, name: "diff20k", at: 1, pinned: false }],
    "velmor.openRepos": [],
    "velmor.diff": { mode: "unified", wrap: false, ignoreWhitespace: false },
  }));
  const w = await Window.open({ env: user.env });
  try {
    await w.request("POST", `/session/${w.session}/timeouts`, { script: 900000 });
    await w.waitFor("!!document.querySelector('.welcome .recent')", 30000);
    await w.run(instrument);
    await w.run("window.__open = window.__bench.watch(() => !!document.querySelector('.graph-wrap .row')); document.querySelector('.welcome .recent').click(); return null;");
    await w.waitFor("window.__open.frameAt !== null", 60000);
    Object.assign(graph, await w.run(`const o = window.__open; const c = window.__bench.calls.find((x) => x.name === 'commit_graph');
      return { painted: o.frameAt - o.t0, rows: document.querySelector('.statusbar').textContent, call: c && c.body - c.start, bytes: c && c.bytes };`));
    await w.waitFor("!!document.querySelector('.graph-wrap .row[aria-selected=true]')", 30000);
    scrolls.push(["graph", "three rows per frame, 600 frames", await w.runAsync(scroll, ".graph-wrap", ".row", 96, 600)]);
    scrolls.push(["graph", "one viewport per frame, 600 frames", await w.runAsync(scroll, ".graph-wrap", ".row", 0, 600)]);

    // The same size of change read from history: big.py as the newest commit
    // added it, in the commit's file pane and in a comparison with its parent.
    for (const [where, open, pane] of [
      ["commit file pane", `Array.from(document.querySelectorAll('.commit-files .file .file-name')).find((f) => f.textContent === 'big.py').click()`, ".file-pane"],
      ["compare", `document.querySelector('[aria-label="Compare with…"]').click()`, ".compare-diff"],
    ]) {
      if (where === "compare") {
        await w.run(`${open}; return null;`);
        await w.waitFor("Array.from(document.querySelectorAll('.compare-files .file')).some((f) => (f.getAttribute('title') || f.textContent).includes('big.py'))", 60000);
      }
      const click = where === "compare"
        ? "Array.from(document.querySelectorAll('.compare-files .file')).find((f) => (f.getAttribute('title') || f.textContent).includes('big.py')).click()"
        : open;
      await w.run(`window.__bench.calls = []; window.__hist = window.__bench.watch(() => !!document.querySelector('${pane} .diff .diff-line')); ${click}; return null;`);
      await w.waitFor("window.__hist.frameAt !== null", 300000);
      history.push([where, await w.run(`const o = window.__hist;
        return { shown: o.shownAt - o.t0, painted: o.frameAt - o.t0, rows: document.querySelectorAll('${pane} .diff-line').length };`)]);
      if (where === "commit file pane") await w.run("document.querySelector('.file-pane .back').click(); return null;");
      else await w.run("Array.from(document.querySelectorAll('.compare button')).find((b) => b.textContent === 'Done')?.click(); return null;");
    }

    await w.run("document.querySelector('.toolbar [aria-label=\"Changes\"]').click(); return null;");
    await w.waitFor(diffShows("a-small.txt"), 30000);
    for (let run = 0; run < runs; ++run) {
      await w.run(`window.__bench.calls = []; window.__choice = window.__bench.watch(() => ${diffShows("big.py")}); ${clickFile("big.py")}; return null;`);
      await w.waitFor("window.__choice.frameAt !== null", 60000);
      choices.push(await w.run(`const o = window.__choice; const c = window.__bench.calls.find((x) => x.name === 'file_diff');
        return { shown: o.shownAt - o.t0, painted: o.frameAt - o.t0, call: c && c.body - c.start, bytes: c && c.bytes,
                 rows: document.querySelectorAll('.diff-wrap .diff-line').length };`));
      if (run < runs - 1) {
        await w.run(`${clickFile("a-small.txt")}; return null;`);
        await w.waitFor(diffShows("a-small.txt"), 30000);
      }
    }
    scrolls.push(["diff, unified", "three rows per frame, 600 frames", await w.runAsync(scroll, ".diff-wrap .diff", ".diff-line", 60, 600)]);
    scrolls.push(["diff, unified", "one viewport per frame, 600 frames", await w.runAsync(scroll, ".diff-wrap .diff", ".diff-line", 0, 600)]);
    await w.run("document.querySelector('[aria-label=\"Split diff\"]').click(); return null;");
    await w.waitFor("!!document.querySelector('.diff-wrap .diff.split .split-row')", 30000);
    scrolls.push(["diff, split", "three rows per frame, 600 frames", await w.runAsync(scroll, ".diff-wrap .diff", ".split-row", 60, 600)]);
    scrolls.push(["diff, split", "one viewport per frame, 600 frames", await w.runAsync(scroll, ".diff-wrap .diff", ".split-row", 0, 600)]);
  } finally {
    await w.close();
  }
} finally {
  user.remove();
}

console.log(`diff_window_bench: ${repo}`);
console.log(`graph (reference): first rows painted ${ms(graph.painted)} after the open; commit_graph round trip ${ms(graph.call)}, ${graph.bytes ? (graph.bytes / 1e6).toFixed(1) : "n/a"} MB`);
choices.forEach((c, i) => {
  console.log(`diff, choice ${i + 1}: first rows painted ${ms(c.painted)} after choosing big.py (rows in the DOM ${ms(c.shown)}); ` +
              `file_diff round trip ${ms(c.call)}, ${c.bytes ? (c.bytes / 1e6).toFixed(1) : "n/a"} MB; ${c.rows} line elements drawn`);
});
for (const [where, h] of history) {
  console.log(`diff from history, ${where}: first rows painted ${ms(h.painted)} after choosing big.py (rows in the DOM ${ms(h.shown)}); ${h.rows} line elements drawn`);
}
const started = process.hrtime.bigint();
execFileSync("git", ["-C", repo, "show", "--format=", "HEAD", "--", "big.py"], { maxBuffer: 1 << 28 });
console.log(`git show HEAD -- big.py: ${ms(Number(process.hrtime.bigint() - started) / 1e6)}`);
for (const [what, how, sc] of scrolls) {
  const iv = stats(sc.intervals), ct = stats(sc.counts);
  console.log(`scroll ${what}, ${how}: ${sc.frames} steps of ${sc.by} px (viewport ${sc.viewport} px, pane ${sc.scrollHeight} px)`);
  console.log(`  frame interval: median ${ms(iv.median)}, p95 ${ms(iv.p95)}, worst ${ms(iv.worst)}; row elements at most ${ct.worst}`);
}
