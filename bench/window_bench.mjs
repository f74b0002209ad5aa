// The page side of bench/window_bench.sh: one private user whose recent list
// names the repository; each run starts the program at the welcome screen,
// opens the repository from the list and watches the page until the graph's
// first rows are painted; the last run then scrolls the graph from top to
// bottom one viewport per frame.
import { mkdirSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Window, privateEnvironment } from "../shell/tests/window/harness.mjs";

const repo = realpathSync(process.argv[2]);
const runs = Number(process.env.RUNS || 3);

// Installed in the page before the open: times each bridge call (request
// sent, answer's head, whole body read), the first graph rows in the DOM,
// the first painting pass on the graph's canvas and the frame after it.
const instrument = `
  const b = (window.__bench = { calls: [], rowsAt: null, paintedAt: null, frameAt: null, t0: 0 });
  const realFetch = window.fetch;
  window.fetch = function (url, init) {
    const name = decodeURIComponent(String(url).split('/__velmor/ipc/')[1] || '');
    const rec = { name, start: performance.now() };
    b.calls.push(rec);
    return realFetch.call(this, url, init).then((r) => {
      rec.head = performance.now();
      const text = r.text.bind(r);
      r.text = () => text().then((t) => {
        rec.body = performance.now();
        rec.bytes = t.length;
        if (name === 'commit_graph') b.graphText = t;
        return t;
      });
      return r;
    });
  };
  const fill = CanvasRenderingContext2D.prototype.fill;
  CanvasRenderingContext2D.prototype.fill = function (...a) {
    if (b.paintedAt === null && this.canvas.classList.contains('graph-canvas')) {
      b.paintedAt = performance.now();
      requestAnimationFrame(() => (b.frameAt = performance.now()));
    }
    return fill.apply(this, a);
  };
  new MutationObserver((list, obs) => {
    if (document.querySelector('.graph-wrap .row')) { b.rowsAt = performance.now(); obs.disconnect(); }
  }).observe(document.body, { childList: true, subtree: true });
  return null;`;

// One viewport per frame from the top to the end of the list. For each step:
// the interval between animation frames, and the page's own work for the
// step: from setting the scroll offset to the new rows laid out, plus the
// painting pass that follows.
const scroll = `
  const done = arguments[0];
  const wrap = document.querySelector('.graph-wrap');
  const rowsEl = wrap.querySelector('.rows');
  const end = wrap.scrollHeight - wrap.clientHeight;
  const intervals = [], work = [], counts = [];
  let last = null, setAt = 0, laidOut = 0, passStart = 0, passEnd = 0, pending = false;
  const proto = CanvasRenderingContext2D.prototype;
  const clear = proto.clearRect, fill = proto.fill;
  proto.clearRect = function (...a) { passStart = performance.now(); return clear.apply(this, a); };
  proto.fill = function (...a) { const r = fill.apply(this, a); passEnd = performance.now(); return r; };
  const mo = new MutationObserver(() => { void rowsEl.lastElementChild?.offsetTop; laidOut = performance.now(); });
  mo.observe(rowsEl, { childList: true });
  let settle = 0;
  function frame(ts) {
    if (last !== null) intervals.push(ts - last);
    last = ts;
    if (pending && passEnd > setAt && laidOut > setAt) {
      work.push((laidOut - setAt) + (passEnd - passStart));
      pending = false;
    }
    counts.push(rowsEl.children.length);
    if (wrap.scrollTop >= end - 1) {
      if (++settle > 5) {
        mo.disconnect();
        proto.clearRect = clear;
        proto.fill = fill;
        done({ intervals, work, counts, rowsAtEnd: rowsEl.children.length, viewport: wrap.clientHeight,
               rowHeight: rowsEl.firstElementChild.offsetHeight, scrollHeight: wrap.scrollHeight });
        return;
      }
    } else {
      setAt = performance.now();
      pending = true;
      wrap.scrollTop = Math.min(end, wrap.scrollTop + wrap.clientHeight);
    }
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);`;

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, median: q(0.5), p95: q(0.95), worst: s[s.length - 1] };
};
const ms = (x) => `${x.toFixed(1)} ms`;

const user = privateEnvironment();
const opens = [];
let scrolled = null;
let rowsTotal = 0;
try {
  const dataDir = join(user.dirs.data, "dev.velmor.app");
  for (let run = 0; run < runs; ++run) {
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(join(dataDir, "session.json"), JSON.stringify({
      "velmor.recentRepos": [{ path: repo, name: "big", at: 1, pinned: false }],
      "velmor.openRepos": [],
    }));
    const w = await Window.open({ env: user.env });
    try {
      // The scroll runs for a minute or so, longer than WebDriver's default.
      await w.request("POST", `/session/${w.session}/timeouts`, { script: 900000 });
      await w.waitFor("!!document.querySelector('.welcome .recent')", 30000);
      await w.run(instrument);
      await w.run("window.__bench.t0 = performance.now(); document.querySelector('.welcome .recent').click(); return null;");
      await w.waitFor("window.__bench.frameAt !== null", 60000);
      const b = await w.run(`const b = window.__bench;
        const graph = b.calls.find((c) => c.name === 'commit_graph');
        const t = b.graphText;
        const parses = [];
        let parsed;
        for (let i = 0; i < 3; ++i) { const s = performance.now(); parsed = JSON.parse(t); parses.push(performance.now() - s); }
        return { t0: b.t0, rowsAt: b.rowsAt, paintedAt: b.paintedAt, frameAt: b.frameAt,
                 calls: b.calls.filter((c) => c.start < b.frameAt).map(({ name, start, head, body, bytes }) => ({ name, start, head, body, bytes })),
                 graph, tookMs: parsed.tookMs, rows: parsed.rows.length, laneCount: parsed.laneCount,
                 parse: Math.min(...parses) };`);
      rowsTotal = b.rows;
      opens.push(b);
      if (run === runs - 1) {
        await w.waitFor("!!document.querySelector('.graph-wrap .row[aria-selected=true]')", 30000);
        // A warm call through the bridge, for comparison with the first.
        const warm = await w.runAsync(`const done = arguments[1]; const s = performance.now();
          window.__VELMOR__.invoke('commit_graph', { path: arguments[0], limit: null })
            .then((g) => done({ ms: performance.now() - s, tookMs: g.tookMs }), (e) => done({ error: String(e) }));`, repo);
        opens.warm = warm;
        scrolled = await w.runAsync(scroll);
      }
    } finally {
      await w.close();
    }
  }
} finally {
  user.remove();
}

console.log(`window_bench: ${repo}`);
console.log(`graph: ${rowsTotal} rows, ${opens[0].laneCount} lanes, ${(opens[0].graph.bytes / 1e6).toFixed(1)} MB of JSON`);
opens.forEach((b, i) => {
  const g = b.graph;
  console.log(`open ${i + 1}: first rows painted ${ms(b.frameAt - b.t0)} after the open ` +
              `(rows in the DOM ${ms(b.rowsAt - b.t0)}, first painting pass ${ms(b.paintedAt - b.t0)})`);
  console.log(`  commit_graph: tookMs ${b.tookMs}; round trip ${ms(g.body - g.start)} ` +
              `(request to answer's head ${ms(g.head - g.start)}, body transfer ${ms(g.body - g.head)}); JSON.parse ${ms(b.parse)}`);
  console.log("  calls before the first painted frame: " +
              b.calls.map((c) => `${c.name} ${ms(c.start - b.t0)}..${c.body ? ms(c.body - b.t0) : "?"}`).join(", "));
});
if (opens.warm) console.log(`warm commit_graph through the bridge: ${ms(opens.warm.ms)} (tookMs ${opens.warm.tookMs})`);
if (scrolled) {
  const iv = stats(scrolled.intervals), wk = stats(scrolled.work), ct = stats(scrolled.counts);
  console.log(`scroll: ${iv.n} frames, one viewport (${scrolled.viewport} px, ${Math.round(scrolled.viewport / scrolled.rowHeight)} rows of ${scrolled.rowHeight} px) per frame over ${scrolled.scrollHeight} px`);
  console.log(`  frame interval: median ${ms(iv.median)}, p95 ${ms(iv.p95)}, worst ${ms(iv.worst)}`);
  console.log(`  page work per frame (scroll to rows laid out + painting pass): median ${ms(wk.median)}, p95 ${ms(wk.p95)}, worst ${ms(wk.worst)} (${wk.n} measured)`);
  console.log(`  row elements in the DOM: at most ${ct.worst} during the scroll, ${scrolled.rowsAtEnd} at the end (of ${rowsTotal} rows)`);
}
