// The page side of bench/window_bench.sh: one private user whose recent list
// names the repository; each run starts the program at the welcome screen,
// opens the repository from the list and watches the page until the graph's
// first rows are painted; the last run then scrolls the graph from top to
// bottom one viewport per frame.
import { mkdirSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { plainList, firstGraphPaint, stats, pipedReply } from "./window_support.mjs";
import { Window, privateEnvironment, residentMemory } from "../shell/tests/window/harness.mjs";

const repo = realpathSync(process.argv[2]);
const runs = Number(process.env.RUNS || 3);

// Installed in the page before the open: times each bridge call (request
// sent, answer's head, whole body read), the first graph rows in the DOM,
// the first painting pass on the graph's canvas and the frame after it.
const instrument = `${pipedReply}
  const b = (window.__bench = { calls: [], rowsAt: null, paintedAt: null, frameAt: null, t0: 0 });
  const realFetch = window.fetch;
  window.fetch = function (url, init) {
    const name = decodeURIComponent(String(url).split('/__velmor/ipc/')[1] || '');
    const rec = { name, start: performance.now() };
    b.calls.push(rec);
    return realFetch.call(this, url, init).then((r) => {
      rec.head = performance.now();
      if (pipedReply(r, rec)) return r;
      if (name === 'commit_graph' && r.body) {
        // The page reads the graph as a stream: count it as it passes.
        let bytes = 0;
        const count = new TransformStream({
          transform(chunk, out) { bytes += chunk.byteLength; out.enqueue(chunk); },
          flush() { rec.body = performance.now(); rec.bytes = bytes; },
        });
        return new Response(r.body.pipeThrough(count), { status: r.status, headers: r.headers });
      }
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
${firstGraphPaint}  return null;`;

// A scripted scroll of `step` pixels per frame (a whole viewport when 0)
// from the top until the end of the list or `maxFrames` frames. For each
// step: the interval between animation frames, and the page's own work for
// the step, split into the rows' update (from the scroll event, which the
// engine sends at its next frame, to the new rows rendered and laid out) and
// the canvas's painting pass. Also, for comparison, the frame interval while
// nothing moves, and the same scroll of a plain list of static text of the
// same size (what the engine itself costs per frame on this machine).
const scroll = `${plainList}
  const [step, maxFrames, plain, done] = arguments;
  let wrap = document.querySelector('.graph-wrap');
  let rowsEl = wrap.querySelector('.rows');
  let shade = null;
  if (plain) {
    // A stand-in over the graph: the same box, static rows of text.
    const stand = plainList(wrap);
    shade = stand.shade;
    wrap = shade;
    rowsEl = stand.inner;
  }
  wrap.scrollTop = 0;
  const end = wrap.scrollHeight - wrap.clientHeight;
  const by = step || wrap.clientHeight;
  // Times of scroll events, of rows laid out and of painting passes; paired
  // up after the scroll.
  const scrolled = [], laid = [], passes = [];
  const onScroll = () => scrolled.push(performance.now());
  wrap.addEventListener('scroll', onScroll);
  const intervals = [], counts = [], idle = [];
  let last = null, frames = 0;
  const proto = CanvasRenderingContext2D.prototype;
  const clear = proto.clearRect, fill = proto.fill;
  proto.clearRect = function (...a) { passes.push([performance.now(), performance.now()]); return clear.apply(this, a); };
  proto.fill = function (...a) { const r = fill.apply(this, a); if (passes.length) passes[passes.length - 1][1] = performance.now(); return r; };
  const mo = new MutationObserver(() => { void rowsEl.lastElementChild?.offsetTop; laid.push(performance.now()); });
  mo.observe(rowsEl, { childList: true });
  let settle = 0, idleLast = null;
  function still(ts) {
    if (idleLast !== null) idle.push(ts - idleLast);
    idleLast = ts;
    if (idle.length < 60) requestAnimationFrame(still); else requestAnimationFrame(frame);
  }
  function finish() {
    mo.disconnect();
    wrap.removeEventListener('scroll', onScroll);
    proto.clearRect = clear;
    proto.fill = fill;
    const update = [], paint = [], work = [];
    let si = 0;
    for (const t of laid) {
      while (si + 1 < scrolled.length && scrolled[si + 1] <= t) si++;
      if (!scrolled.length || scrolled[si] > t) continue;
      // The pass that painted these rows: the last one begun between the
      // scroll event and their layout (painted with them), else the next one.
      let k = -1;
      for (let j = 0; j < passes.length; j++) {
        if (passes[j][0] > t) { if (k < 0) k = j; break; }
        if (passes[j][0] >= scrolled[si]) k = j;
      }
      const u = t - scrolled[si];
      const p = k >= 0 ? passes[k][1] - passes[k][0] : 0;
      update.push(u); paint.push(p); work.push(u + p);
    }
    const result = { intervals, update, paint, work, counts, idle, rowsAtEnd: rowsEl.children.length, viewport: wrap.clientHeight,
                     rowHeight: rowsEl.firstElementChild.offsetHeight, scrollHeight: wrap.scrollHeight, by, frames };
    shade?.remove();
    done(result);
  }
  function frame(ts) {
    if (last !== null) intervals.push(ts - last);
    last = ts;
    counts.push(rowsEl.children.length);
    if (wrap.scrollTop >= end - 1 || frames >= maxFrames) {
      if (++settle > 5) return finish();
    } else {
      frames++;
      wrap.scrollTop = Math.min(end, wrap.scrollTop + by);
    }
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(still);`;

const ms = (x) => `${x.toFixed(1)} ms`;

const user = privateEnvironment();
const opens = [];
const scrolls = [];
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
      await w.waitFor("window.__bench.frameAt !== null", 900000);
      const b = await w.run(`const b = window.__bench;
        const graph = b.calls.find((c) => c.name === 'commit_graph');
        return { t0: b.t0, rowsAt: b.rowsAt, paintedAt: b.paintedAt, frameAt: b.frameAt,
                 calls: b.calls.filter((c) => c.start < b.frameAt).map(({ name, start, head, body, bytes }) => ({ name, start, head, body, bytes })),
                 graph };`);
      // Resident memory once the first rows are painted.
      b.memory = residentMemory(w.homeDir);
      // The whole reply in, then its figures through the bridge once more,
      // parsed as one text.
      await w.waitFor("window.__bench.calls.some((c) => c.name === 'commit_graph' && c.body) ? 'in' : ''", 900000);
      const whole = await w.runAsync(`const done = arguments[1]; const s = performance.now();
        window.__VELMOR__.invoke('commit_graph', { path: arguments[0], limit: null })
          .then((g) => done({ ms: performance.now() - s, tookMs: g.tookMs, rows: g.rows.length, laneCount: g.laneCount }),
                (e) => done({ error: String(e) }));`, repo);
      Object.assign(b, { tookMs: whole.tookMs, rows: whole.rows, laneCount: whole.laneCount, parse: whole.ms });
      b.graph = (await w.run("return window.__bench.calls.find((c) => c.name === 'commit_graph')")) || b.graph;
      rowsTotal = b.rows;
      opens.push(b);
      if (run === runs - 1) {
        await w.waitFor("!!document.querySelector('.graph-wrap .row[aria-selected=true]')", 30000);
        // A warm call through the bridge, for comparison with the first.
        const warm = await w.runAsync(`const done = arguments[1]; const s = performance.now();
          window.__VELMOR__.invoke('commit_graph', { path: arguments[0], limit: null })
            .then((g) => done({ ms: performance.now() - s, tookMs: g.tookMs }), (e) => done({ error: String(e) }));`, repo);
        opens.warm = warm;
        // A fling (one viewport per frame, every row new) over the whole
        // list, then a wheel-like scroll (three rows per frame) for 600 frames.
        scrolls.push(["one viewport per frame, top to bottom", await w.runAsync(scroll, 0, 1e9, false)]);
        scrolls.push(["three rows per frame, 600 frames", await w.runAsync(scroll, 96, 600, false)]);
        scrolls.push(["for comparison, a plain list of static text, three rows per frame, 600 frames", await w.runAsync(scroll, 96, 600, true)]);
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
              `(request to answer's head ${ms(g.head - g.start)}, body read as a stream ${ms(g.body - g.head)}); once more through invoke, parsed whole: ${ms(b.parse)}`);
  if (b.memory) {
    const total = b.memory.reduce((n, p) => n + p.kb, 0);
    console.log(`  resident memory after the first paint: ${(total / 1024).toFixed(0)} MB (` +
                b.memory.map((p) => `${p.name} ${(p.kb / 1024).toFixed(0)} MB`).join(", ") + ")");
  }
  console.log("  calls before the first painted frame: " +
              b.calls.map((c) => `${c.name} ${ms(c.start - b.t0)}..${c.body ? ms(c.body - b.t0) : "?"}`).join(", "));
});
if (opens.warm) console.log(`warm commit_graph through the bridge: ${ms(opens.warm.ms)} (tookMs ${opens.warm.tookMs})`);
for (const [what, sc] of scrolls) {
  const iv = stats(sc.intervals), ct = stats(sc.counts), idle = stats(sc.idle);
  console.log(`scroll, ${what}: ${sc.frames} steps of ${sc.by} px (viewport ${sc.viewport} px = ${Math.round(sc.viewport / sc.rowHeight)} rows of ${sc.rowHeight} px; list ${sc.scrollHeight} px)`);
  console.log(`  frame interval: median ${ms(iv.median)}, p95 ${ms(iv.p95)}, worst ${ms(iv.worst)} (at rest: median ${ms(idle.median)})`);
  if (what.includes("plain")) continue;
  for (const [name, xs] of [["scroll event to rows laid out and painted", sc.work], ["  to rows laid out (the engine's frame included)", sc.update], ["  canvas painting pass", sc.paint]]) {
    const st = stats(xs);
    console.log(`  ${name}: median ${ms(st.median)}, p95 ${ms(st.p95)}, worst ${ms(st.worst)} (${st.n} measured)`);
  }
  console.log(`  row elements in the DOM: at most ${ct.worst} during the scroll, ${sc.rowsAtEnd} at the end (of ${rowsTotal} rows)`);
}
