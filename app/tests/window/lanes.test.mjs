// A history of many lanes in the window: the lanes column is bounded, so every
// row's summary stays readable, and nothing scrolls sideways away from its dot.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { Window, privateEnvironment, shapedRepo, waitForSelected } from "./support.mjs";

// Sixty topics branched from the base and merged one by one: 61 lanes. The
// same history as `git commit --allow-empty` on b1..b60 and `git merge --no-ff`
// of each into main makes, written in one go.
function manyLanes(parent) {
  return shapedRepo(parent, "lanes", "main", (git) => {
    let time = 1700000000;
    const commit = (ref, mark, message, from, merge) =>
      `commit refs/heads/${ref}\nmark :${mark}\ncommitter Fixture Person <fixture@example.com> ${(time += 60)} +0000\n` +
      `data ${Buffer.byteLength(message)}\n${message}\n${from ? `from :${from}\n` : ""}${merge ? `merge :${merge}\n` : ""}\n`;
    let stream = commit("main", 1, "base");
    for (let i = 1; i <= 60; ++i) stream += commit(`b${i}`, 1 + i, `work ${i}`, 1);
    let main = 1;
    for (let i = 1; i <= 60; ++i) {
      stream += commit("main", 100 + i, `merge ${i}`, main, 1 + i);
      main = 100 + i;
    }
    execFileSync("git", ["fast-import", "--quiet"], { cwd: join(parent, "lanes"), input: stream });
    git("reset", "-q", "--hard", "main");
  });
}

test("with 61 lanes every row's summary is visible, beside its own dot", async () => {
  const scratch = privateEnvironment();
  const repo = manyLanes(scratch.root);
  const w = await Window.open({ args: [repo.dir] });
  try {
    await waitForSelected(w, "merge 60");
    const graph = await w.invoke("commit_graph", { path: repo.opened, limit: null });
    assert.equal(graph.value.laneCount, 61);
    await w.runAsync("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));");
    const seen = await w.run(`
      const wrap = document.querySelector('.graph-wrap');
      const box = wrap.getBoundingClientRect();
      const canvas = document.querySelector('.graph-canvas').getBoundingClientRect();
      const rows = Array.from(wrap.querySelectorAll('.row')).filter((r) => {
        const b = r.getBoundingClientRect();
        return b.bottom > box.top && b.top < box.bottom;
      });
      return {
        listWidth: wrap.clientWidth,
        sideways: wrap.scrollWidth - wrap.clientWidth,
        canvasRight: canvas.right - box.left,
        rows: rows.map((r) => {
          const s = r.querySelector('.summary').getBoundingClientRect();
          return { text: r.querySelector('.summary').textContent, left: s.left - box.left, right: s.right - box.left, width: s.width };
        }),
      };`);
    assert.ok(seen.rows.length > 10, "rows are shown");
    assert.equal(seen.rows[0].text, "merge 60");
    assert.ok(seen.rows[0].width > 200, `the first row's summary is ${seen.rows[0].width} px wide`);
    for (const r of seen.rows) {
      assert.ok(r.width > 200 && r.right <= seen.listWidth, `${r.text}: ${JSON.stringify(r)}`);
      // The text starts right of the painted lanes: nothing hides under them.
      assert.ok(r.left >= seen.canvasRight, `${r.text} starts at ${r.left}, the lanes end at ${seen.canvasRight}`);
    }
    assert.equal(seen.sideways, 0, "the list does not scroll sideways");

    // The first row's dot is painted where its lane is, level with its text.
    const first = graph.value.rows[0];
    const dot = await w.run(`
      const c = document.querySelector('.graph-canvas');
      const ratio = window.devicePixelRatio || 1;
      const h = document.querySelector('.graph-wrap .row').offsetHeight;
      return Array.from(c.getContext('2d').getImageData(Math.floor(arguments[0] * ratio), Math.floor(h / 2 * ratio), 1, 1).data);`,
      13 + 13 * first.lane);
    assert.equal(dot[3], 255, `a dot at the first row's lane: ${dot}`);
  } finally {
    await w.close();
    scratch.remove();
  }
});
