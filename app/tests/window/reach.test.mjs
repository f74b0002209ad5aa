// What stays within reach in small windows: the commit detail's actions are
// on screen, not inside the head's own scroll, at 1024 x 700 and at the
// smallest window, however long the commit's message.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Window, privateEnvironment, shapedRepo, waitForSelected } from "./support.mjs";

// Whether the element labelled `label` is drawn where a click lands on it.
const reachable = (label) => `(() => {
  const el = document.querySelector('[aria-label="${label}"]');
  if (!el) return false;
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return false;
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return !!hit && (hit === el || el.contains(hit));
})()`;

test("the commit detail's actions stay on screen at 1024 x 700 and at the smallest window", async () => {
  const scratch = privateEnvironment();
  const body = Array.from({ length: 40 }, (_, i) => `line ${i + 1} of a long explanation`).join("\n");
  const repo = shapedRepo(scratch.root, "long-message", "main", (git, write) => {
    write("a.txt", "a\n");
    git("add", "a.txt");
    git("commit", "-q", "-m", "base");
    write("a.txt", "b\n");
    git("commit", "-q", "-am", `a change with a long message\n\n${body}`);
  });
  const w = await Window.open({ env: scratch.env, args: [repo.dir] });
  try {
    await waitForSelected(w, "a change with a long message");
    for (const [width, height] of [[1024, 700], [900, 560]]) {
      await w.request("POST", `/session/${w.session}/window/rect`, { width, height });
      await w.waitFor(`window.innerWidth <= ${width} && window.innerHeight <= ${height}`);
      await w.waitFor(`!!document.querySelector('.detail-body')`);
      const seen = await w.run(`return { visit: ${reachable("Visit this commit")}, compare: ${reachable("Compare with…")} }`);
      assert.deepEqual(seen, { visit: true, compare: true }, `at ${width} x ${height}`);
    }
  } finally {
    await w.close();
    scratch.remove();
  }
});
