// Events from the native side reach the page's listeners, also when they are
// sent from another thread (the repository watcher's), and stop after
// unlisten.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { Window, fixtureRepo, sleep } from "./harness.mjs";

test("an event sent from the watcher's thread reaches the page until it stops listening", async () => {
  const w = await Window.open();
  try {
    const repo = fixtureRepo(w.home.root);
    const id = await w.runAsync(`
      const done = arguments[0];
      window.__events = [];
      window.__VELMOR__.listen("repo-changed", (payload) => window.__events.push(payload)).then(done, (e) => done("error: " + e));`);
    assert.equal(typeof id, "number");
    assert.deepEqual(await w.invoke("watch_repository", { path: repo.dir }), { ok: true, value: null });

    writeFileSync(`${repo.dir}/a.txt`, "edited\n");
    await w.waitFor("window.__events.length > 0", 10000);
    const [first] = await w.run("return window.__events");
    assert.equal(first.path, repo.dir);
    assert.equal(first.worktree, true);

    await w.run("window.__VELMOR__.unlisten(arguments[0]); window.__events.length = 0; return null;", id);
    await sleep(300);
    writeFileSync(`${repo.dir}/a.txt`, "edited again\n");
    await sleep(1500);
    assert.deepEqual(await w.run("return window.__events"), []);
  } finally {
    await w.close();
  }
});
