// A repository deleted while its tab is open: the window says it is gone,
// shows nothing of it any more, and closes its tab when asked.
import { test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { Window, linearRepo, look, privateEnvironment, waitForSelected } from "./support.mjs";

test("a repository deleted while open is said to be gone and its tab closes from there", async () => {
  const scratch = privateEnvironment();
  const repo = linearRepo(scratch.root, "doomed", ["one", "two"]);
  const w = await Window.open({ env: scratch.env, args: [repo.dir] });
  try {
    await waitForSelected(w, "two");
    rmSync(repo.dir, { recursive: true, force: true });
    await w.waitFor(`Array.from(document.querySelectorAll('.empty-title')).some((t) => t.textContent === 'doomed is gone')`, 20000);
    assert.equal(await w.run(`return document.querySelectorAll('.graph-wrap .row').length`), 0);
    assert.doesNotMatch(await w.run(`return document.body.textContent`), /failed to resolve path/);
    const closed = await w.run(`const b = Array.from(document.querySelectorAll('button')).find((x) => x.textContent === 'Close tab'); if (!b) return false; b.click(); return true;`);
    assert.equal(closed, true);
    await w.waitFor(`${JSON.stringify([])}.length === document.querySelectorAll('[role=tab]').length`);
    assert.equal(await w.run(`return ${look.welcome}`), true);
  } finally {
    await w.close();
    scratch.remove();
  }
});
