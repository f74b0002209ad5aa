// The page side of bench/graph_page_bench.sh: opens the repository from the
// welcome screen's recent list and prints, from the open, the first graph
// rows painted and the whole graph in place; the resident memory of the whole
// program (the program and WebKit's processes) at both; a warm full reload
// (the "r" key) until the new graph is in place; and the median frame
// interval of a scroll of the graph beside that of a plain text list.
import { mkdirSync, readFileSync, readdirSync, readlinkSync, realpathSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { plainList, firstGraphPaint, pipedReply, stats } from "./window_support.mjs";
import { Window, privateEnvironment } from "../shell/tests/window/harness.mjs";

const repo = realpathSync(process.argv[2]);

// Resident memory of every process started with this HOME, and the reply
// blocks they hold in memory files, in MB.
function residentMB(home) {
  const mark = `HOME=${home}\0`;
  let kb = 0;
  const names = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (!readFileSync(`/proc/${entry}/environ`, "latin1").includes(mark)) continue;
      const status = readFileSync(`/proc/${entry}/status`, "utf8");
      const rss = Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
      const name = /Name:\s+(\S+)/.exec(status)?.[1] ?? entry;
      if (name.startsWith("WebKitWebDrive")) continue;
      kb += rss;
      names.push(`${name} ${(rss / 1024).toFixed(0)}`);
      // Reply blocks waiting in memory files (shared memory no process has
      // mapped: not in any resident figure, but memory all the same).
      let waiting = 0;
      for (const fd of readdirSync(`/proc/${entry}/fd`)) {
        try {
          if (readlinkSync(`/proc/${entry}/fd/${fd}`).includes("memfd:velmor-reply")) waiting += statSync(`/proc/${entry}/fd/${fd}`).size;
        } catch {
          // closed meanwhile
        }
      }
      if (waiting) {
        kb += waiting / 1024;
        names.push(`${name}'s waiting reply blocks ${(waiting / 1048576).toFixed(0)}`);
      }
    } catch {
      // gone
    }
  }
  return { mb: kb / 1024, names };
}

// Times each bridge call (sent, answer's head, body read to its end), the
// first rows in the DOM and the first painting pass of the graph's canvas.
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
      if (!r.body) return r;
      let bytes = 0;
      const body = r.body.pipeThrough(new TransformStream({
        transform(chunk, ctl) { bytes += chunk.length; ctl.enqueue(chunk); },
        flush() { rec.body = performance.now(); rec.bytes = bytes; },
      }));
      return new Response(body, { status: r.status, statusText: r.statusText, headers: r.headers });
    });
  };
${firstGraphPaint}
  // The page's animation frames in the first seconds: when frames stall.
  b.frames = [];
  const realFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => realFrame((ts) => {
    const t = performance.now();
    if (b.frames.length < 300 && (!b.frames.length || t - b.frames[b.frames.length - 1] > 2)) b.frames.push(t);
    return cb(ts);
  });
  // The page's own tasks: when its event loop did not turn for a while
  // (a long task, as against a frame that did not come).
  b.beats = [];
  const channel = new MessageChannel();
  let lastBeat = performance.now();
  channel.port1.onmessage = () => {
    const t = performance.now();
    if (t - lastBeat > 100 && b.beats.length < 300) b.beats.push([lastBeat, t]);
    lastBeat = t;
    setTimeout(() => channel.port2.postMessage(0), 5);
  };
  channel.port2.postMessage(0);
  return null;`;

// The whole graph is in place when the reload moves on to its next read
// (worktrees), which it starts right after storing the graph.
const graphIn = (after) => `(() => { const b = window.__bench; const g = b.calls.filter((c) => c.name === 'commit_graph' && c.start >= ${after}).pop();
  const w = g && b.calls.find((c) => c.name === 'worktrees' && c.start >= g.start); return w ? { graph: g, inAt: w.start } : null; })()`;

// Processor time used by every process started with this HOME, in ms: what
// a scroll costs the program, whatever else the machine is busy with.
function cpuMs(home) {
  const mark = `HOME=${home}\0`;
  let ticks = 0;
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (!readFileSync(`/proc/${entry}/environ`, "latin1").includes(mark)) continue;
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(fields[11]) + Number(fields[12]); // utime, stime
    } catch {
      // gone
    }
  }
  return (ticks * 1000) / TICKS_PER_SECOND;
}
const TICKS_PER_SECOND = 100;

// Besides each frame interval, whether the graph's canvas was painted in it
// (on frames without a painting pass the engine only moves what is there).
const scroll = `${plainList}
  const [step, maxFrames, plain, done] = arguments;
  let wrap = document.querySelector('.graph-wrap');
  let shade = null;
  if (plain) {
    shade = plainList(wrap).shade;
    wrap = shade;
  }
  wrap.scrollTop = 0;
  const end = wrap.scrollHeight - wrap.clientHeight;
  const intervals = [], painted = [];
  let passes = 0;
  const proto = CanvasRenderingContext2D.prototype;
  const clear = proto.clearRect;
  proto.clearRect = function (...a) { if (this.canvas.classList.contains('graph-canvas')) passes++; return clear.apply(this, a); };
  let last = null, frames = 0, settle = 0, seen = 0;
  function frame(ts) {
    if (last !== null) { intervals.push(ts - last); painted.push(passes > seen); }
    last = ts;
    seen = passes;
    if (wrap.scrollTop >= end - 1 || frames >= maxFrames) {
      if (++settle > 5) { proto.clearRect = clear; shade?.remove(); return done({ intervals, painted, frames }); }
    } else {
      frames++;
      wrap.scrollTop = Math.min(end, wrap.scrollTop + step);
    }
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (x) => `${x.toFixed(0)} ms`;

const user = privateEnvironment();
try {
  const dataDir = join(user.dirs.data, "dev.velmor.app");
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(join(dataDir, "session.json"), JSON.stringify({
    "velmor.recentRepos": [{ path: repo, name: "bench", at: 1, pinned: false }],
    "velmor.openRepos": [],
  }));
  const w = await Window.open({ env: user.env });
  try {
    await w.request("POST", `/session/${w.session}/timeouts`, { script: 900000 });
    await w.waitFor("!!document.querySelector('.welcome .recent')", 30000);
    await w.run(instrument);
    await w.run("window.__bench.t0 = performance.now(); window.__bench.frames = []; document.querySelector('.welcome .recent').click(); return null;");
    await w.waitFor("window.__bench.frameAt !== null", 400000);
    const painted = await w.run("return window.__bench.frameAt - window.__bench.t0");
    const memPainted = residentMB(user.dirs.home);
    const open = await w.waitFor(graphIn(0), 400000);
    const t0 = await w.run("return window.__bench.t0");
    const memIn = residentMB(user.dirs.home);
    const g = open.graph;
    console.log(`graph_page_bench: ${repo}`);
    console.log(`commit_graph reply: ${(g.bytes / 1e6).toFixed(1)} MB ${g.piped ? "in shared memory" : "as the body"}; ` +
                `answer's head ${ms(g.head - g.start)} after the request, body read ${ms(g.body - g.start)}`);
    console.log(`open: first rows painted ${ms(painted)}; whole graph in place ${ms(open.inAt - t0)}`);
    // Where the open's time went: each read (sent -> answered), the first
    // rows in the page, their canvas painted, and the gaps between frames.
    const line = await w.run(`const b = window.__bench, at = (x) => Math.round(x - b.t0);
      const calls = b.calls.filter((c) => c.start >= b.t0 && c.start - b.t0 < 20000 && c.head !== undefined)
        .map((c) => c.name + ' ' + at(c.start) + '-' + at(c.head));
      const gaps = [];
      for (let i = 1; i < b.frames.length; ++i) if (b.frames[i] - b.frames[i - 1] > 250 && b.frames[i] > b.t0) gaps.push(at(b.frames[i - 1]) + '-' + at(b.frames[i]));
      const busy = b.beats.filter((x) => x[1] > b.t0).map((x) => at(x[0]) + '-' + at(x[1]));
      return 'rows in the page ' + at(b.rowsAt) + ', painted ' + at(b.paintedAt) + '; no frame ' + (gaps.join(', ') || 'never more than 250 ms') + '; page tasks held ' + (busy.join(', ') || 'never more than 100 ms') + '; reads ' + calls.join(', ');`);
    console.log(`open timeline (ms from the open): ${line}`);
    console.log(`resident memory of the whole program: ${memPainted.mb.toFixed(0)} MB at the first paint (${memPainted.names.join(", ")}), ` +
                `${memIn.mb.toFixed(0)} MB with the whole graph (${memIn.names.join(", ")})`);
    await w.waitFor("!!document.querySelector('.graph-wrap .row[aria-selected=true]')", 60000);
    await w.waitFor(`window.__bench.calls.some((c) => c.name === 'tracking' || c.name === 'open_repository' && c.start > ${open.inAt})`, 60000);
    await new Promise((r) => setTimeout(r, 1000));
    for (let run = 1; run <= 2; ++run) {
      const s = await w.run("const s = performance.now(); document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'r', bubbles: true })); return s;");
      const warm = await w.waitFor(graphIn(s), 180000);
      console.log(`warm full reload ${run}: graph in place ${ms(warm.inAt - s)} (reply body read ${ms(warm.graph.body - s)}); memory ${residentMB(user.dirs.home).mb.toFixed(0)} MB`);
      await new Promise((r) => setTimeout(r, 1500));
      // Each read of the reload (sent -> answered), stacks among them.
      const reads = await w.run(`const b = window.__bench, at = (x) => Math.round(x - ${s});
        return b.calls.filter((c) => c.start >= ${s} && c.head !== undefined).map((c) => c.name + ' ' + at(c.start) + '-' + at(c.head)).join(', ');`);
      console.log(`  reads (ms from the reload): ${reads}`);
    }
    const scrolled = async (plain) => {
      const before = cpuMs(user.dirs.home);
      const r = await w.runAsync(scroll, 96, 600, plain);
      r.cpuPerFrame = (cpuMs(user.dirs.home) - before) / r.intervals.length;
      return r;
    };
    const graphScroll = await scrolled(false);
    const plainScroll = await scrolled(true);
    const a = median(graphScroll.intervals), b = median(plainScroll.intervals);
    console.log(`scroll, three rows per frame, 600 frames: median frame ${a.toFixed(1)} ms; a plain text list ${b.toFixed(1)} ms (${(a / b).toFixed(2)}x)`);
    const split = (painted) => {
      const xs = graphScroll.intervals.filter((_, i) => graphScroll.painted[i] === painted);
      return xs.length ? `${xs.length} frames, median ${median(xs).toFixed(1)} ms, p95 ${stats(xs).p95.toFixed(1)} ms` : "no frames";
    };
    console.log(`  p95 frame ${stats(graphScroll.intervals).p95.toFixed(1)} ms, the plain list's ${stats(plainScroll.intervals).p95.toFixed(1)} ms; ` +
                `frames with a painting pass of the graph: ${split(true)}; without: ${split(false)}`);
    console.log(`  processor time of the whole program per frame: ${graphScroll.cpuPerFrame.toFixed(1)} ms; the plain list's ${plainScroll.cpuPerFrame.toFixed(1)} ms ` +
                `(${(graphScroll.cpuPerFrame / plainScroll.cpuPerFrame).toFixed(2)}x)`);
    console.log(`resident memory after the scroll: ${residentMB(user.dirs.home).mb.toFixed(0)} MB`);
  } finally {
    await w.close();
  }
} finally {
  user.remove();
}
