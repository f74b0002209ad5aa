// The page side of bench/tree_bench.sh: each run starts the program at the
// welcome screen, opens the repository from the recent list and times the
// first tree rows painted, and apart from it the page's own part: from the
// `stacks` reply to that paint. The last run then closes and opens the group
// of branches in flight and the Tags section, scrolls, switches the grouping
// and filters, each timed to the next frame.
import { mkdirSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Window, privateEnvironment } from "../shell/tests/window/harness.mjs";

const repo = realpathSync(process.argv[2]);
const runs = Number(process.env.RUNS || 3);

// Times the open to the first tree rows in the DOM and the frame after them,
// and the bridge's round trips of the reads the tree shows.
const instrument = `
  const b = (window.__bench = { t0: 0, rowsAt: null, frameAt: null, calls: [] });
  const realFetch = window.fetch;
  window.fetch = function (url, init) {
    const name = decodeURIComponent(String(url).split('/__velmor/ipc/')[1] || '');
    const rec = { name, start: performance.now() };
    b.calls.push(rec);
    return realFetch.call(this, url, init).then((r) => { rec.end = performance.now(); return r; });
  };
  new MutationObserver((list, obs) => {
    if (document.querySelector('.repo-tree .branch-row')) {
      b.rowsAt = performance.now();
      requestAnimationFrame(() => requestAnimationFrame(() => (b.frameAt = performance.now())));
      obs.disconnect();
    }
  }).observe(document.body, { childList: true, subtree: true });
  return null;`;

// Clicks a header and answers the time to the frame after the change, and the
// number of row elements then in the tree.
const toggle = `
  const [selector, text, done] = arguments;
  const head = Array.from(document.querySelectorAll(selector)).find((e) => e.textContent.includes(text));
  const s = performance.now();
  head.click();
  void document.querySelector('.repo-tree').offsetHeight;
  const laid = performance.now();
  requestAnimationFrame(() => requestAnimationFrame(() =>
    done({ layout: laid - s, frame: performance.now() - s, rows: document.querySelectorAll('.repo-tree .branch-row').length })));`;

const ms = (x) => `${x.toFixed(1)} ms`;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const user = privateEnvironment();
const firsts = [];
const pageParts = [];
const reads = {};
try {
  for (let run = 0; run < runs; ++run) {
    const dataDir = join(user.dirs.data, "dev.velmor.app");
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(join(dataDir, "session.json"), JSON.stringify({
      "velmor.recentRepos": [{ path: repo, name: "many-refs", at: 1, pinned: false }],
    }));
    const w = await Window.open({ env: user.env });
    try {
      await w.request("POST", `/session/${w.session}/timeouts`, { script: 600000 });
      await w.waitFor("!!document.querySelector('.welcome .recent')", 30000);
      await w.run(instrument);
      await w.run("window.__bench.t0 = performance.now(); document.querySelector('.welcome .recent').click(); return null;");
      await w.waitFor("window.__bench.frameAt !== null", 900000);
      const b = await w.run("return window.__bench");
      firsts.push(b.frameAt - b.t0);
      for (const c of b.calls) if (c.end) (reads[c.name] ??= []).push(c.end - c.start);
      const stacksEnd = Math.max(...b.calls.filter((c) => c.name === "stacks" && c.end && c.end <= b.rowsAt).map((c) => c.end));
      const page = Number.isFinite(stacksEnd) ? b.frameAt - stacksEnd : NaN;
      pageParts.push(page);
      const rows = await w.run("return document.querySelectorAll('.repo-tree .branch-row').length");
      console.log(`run ${run + 1}: tree painted ${ms(b.frameAt - b.t0)} after the open (rows in the DOM ${ms(b.rowsAt - b.t0)}), ` +
        `${ms(page)} of it from the stacks reply to the paint, ${rows} row elements`);
      if (run === runs - 1) {
        const steps = [
          ["close In flight", ".repo-tree button.group-label", "In flight"],
          ["open In flight", ".repo-tree button.group-label", "In flight"],
          ["open Tags", ".repo-tree button.section-head", "Tags"],
          ["close Tags", ".repo-tree button.section-head", "Tags"],
          ["switch to Category", ".repo-tree .grouping button", "Category"],
          ["switch to Stack", ".repo-tree .grouping button", "Stack"],
        ];
        for (const [what, selector, text] of steps) {
          const r = await w.runAsync(toggle, selector, text);
          console.log(`${what}: ${ms(r.frame)} to the next frame (${ms(r.layout)} to lay out), ${r.rows} row elements`);
        }
        // Scrolling through the open group: a screen down, then to the end.
        for (const [what, where] of [["scroll a screen down", "view.scrollTop + view.clientHeight"], ["scroll to the end", "view.scrollHeight"]]) {
          const r = await w.runAsync(`
            const done = arguments[0];
            const view = document.querySelector('.repo-tree .tree-scroll');
            const s = performance.now();
            view.scrollTop = ${where};
            requestAnimationFrame(() => requestAnimationFrame(() =>
              done({ frame: performance.now() - s, rows: document.querySelectorAll('.repo-tree .branch-row').length })));`);
          console.log(`${what}: ${ms(r.frame)} to the frame after it, ${r.rows} row elements`);
        }
        // Filtering narrows 2,000 branches and 500 tags at once.
        const f = await w.runAsync(`
          const done = arguments[0];
          const input = document.querySelector('.tree-filter input');
          const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
          const s = performance.now();
          set.call(input, 'b19');
          input.dispatchEvent(new Event('input', { bubbles: true }));
          requestAnimationFrame(() => requestAnimationFrame(() =>
            done({ frame: performance.now() - s, rows: document.querySelectorAll('.repo-tree .branch-row').length })));`);
        console.log(`filter "b19": ${ms(f.frame)} to the next frame, ${f.rows} row elements`);
      }
    } finally {
      await w.close();
    }
  }
  console.log(`tree first paint: median ${ms(median(firsts))} of ${runs}; the page's part (stacks reply to paint): median ${ms(median(pageParts))}`);
  for (const name of ["stacks", "tags", "tracking_all", "commit_graph", "remote_branches"]) {
    if (reads[name]) console.log(`  ${name} round trip: median ${ms(median(reads[name]))}`);
  }
} finally {
  user.remove();
}
