// What long and right-to-left names do to the window's chrome: a branch name
// as long as git allows leaves every toolbar button and the status bar on
// screen, cut with an ellipsis and whole in the tooltip; a right-to-left
// summary too long for its cell keeps its first word.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Window, privateEnvironment, shapedRepo, waitForSelected } from "./support.mjs";

const longName = "feature/" + "very-long-branch-name-".repeat(9) + "end";
const rtlSummary = "שלום " + "עולם ומלואו ".repeat(40) + "סוף";

test("a very long branch name and a long right-to-left summary leave the chrome usable", async () => {
  assert.ok(longName.length > 200);
  const scratch = privateEnvironment();
  const repo = shapedRepo(scratch.root, "names", "main", (git, write) => {
    write("a.txt", "a\n");
    git("add", "a.txt");
    git("commit", "-q", "-m", "base");
    git("checkout", "-q", "-b", longName);
    write("a.txt", "b\n");
    git("commit", "-q", "-am", rtlSummary);
  });
  const w = await Window.open({ args: [repo.dir] });
  try {
    await w.request("POST", `/session/${w.session}/window/rect`, { width: 1024, height: 700 });
    await waitForSelected(w, rtlSummary);
    await w.waitFor("/up to date|no remote|not pushed yet/.test(document.querySelector('.statusbar .status-sync').textContent)");
    const outside = await w.run(`
      const width = document.documentElement.clientWidth;
      const off = (el) => { const r = el.getBoundingClientRect(); return r.right > width + 0.5 || r.left < -0.5; };
      const named = (el) => el.getAttribute('aria-label') || el.className;
      return {
        width,
        tools: Array.from(document.querySelectorAll('.toolbar button')).filter(off).map(named),
        status: Array.from(document.querySelectorAll('.statusbar > *')).filter(off).map(named),
      };`);
    assert.deepEqual(outside.tools, [], `toolbar buttons beyond the window's ${outside.width} px`);
    assert.deepEqual(outside.status, [], "status bar parts beyond the window");

    // The names are cut, not gone: the toolbar's and the tab's show a good part.
    const shown = await w.run(`
      const part = (sel) => { const el = document.querySelector(sel); return el ? [el.clientWidth, el.scrollWidth, el.textContent] : null; };
      return { toolbar: part('.toolbar .repo-branch-name'), tab: part('.tab[aria-selected="true"] .tab-name') };`);
    assert.equal(shown.toolbar[2], longName);
    assert.ok(shown.toolbar[0] >= 100 && shown.toolbar[0] < shown.toolbar[1], `toolbar branch ${shown.toolbar}`);
    assert.ok(shown.tab[0] >= Math.min(shown.tab[1], 40), `tab name ${shown.tab}`);

    // The summary's first word is inside its cell.
    const first = await w.run(`
      const cell = Array.from(document.querySelectorAll('.graph-wrap .row .summary')).find((s) => s.textContent.startsWith('שלום'));
      const text = cell.firstChild;
      const range = document.createRange();
      range.setStart(text, 0);
      range.setEnd(text, 4);
      const word = range.getBoundingClientRect(), box = cell.getBoundingClientRect();
      return { direction: getComputedStyle(cell).direction, inside: word.left >= box.left - 0.5 && word.right <= box.right + 0.5, cut: cell.scrollWidth > cell.clientWidth };`);
    assert.deepEqual(first, { direction: "rtl", inside: true, cut: true });
  } finally {
    await w.close();
    scratch.remove();
  }
});
