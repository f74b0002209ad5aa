// The window says what it is doing: while a repository is read it shows the
// loading placeholders, never a result it does not have yet; a folder named
// on the command line that is not there is said to be so.
import { test } from "node:test";
import assert from "node:assert/strict";
import { realpathSync } from "node:fs";
import { join } from "node:path";
import { Window, click, invokeTool, linearRepo, privateEnvironment, sleep, writeSession } from "./support.mjs";

test("while the stacks and the history are read, the window says so rather than showing empty results", async () => {
  const user = privateEnvironment();
  const repo = linearRepo(user.root, "steady", ["first", "second"]);
  writeSession(user.dirs.data, { "velmor.recentRepos": [{ path: repo.opened, name: "steady", at: 1, pinned: false }] });
  const w = await Window.open({ env: user.env });
  try {
    // Everything the tree panel and the status bar ever say, from before the
    // repository is opened until it is shown.
    await w.run(`
      window.__said = [];
      const note = () => {
        for (const sel of ['.tree-panel', '.statusbar']) {
          const el = document.querySelector(sel);
          if (el) window.__said.push(el.textContent);
        }
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
      return null;`);
    // The recent list is drawn once the session is read, which can come after the page's load.
    await w.waitFor(`!!document.querySelector(${JSON.stringify(`button[title="${repo.opened}"]`)})`);
    assert.ok(await click(w, `button[title="${repo.opened}"]`));
    await w.waitFor(`!!document.querySelector('.tree-panel .branch-row') && /2 commits/.test(document.querySelector('.statusbar').textContent)`);
    await sleep(300);
    const said = await w.run("return window.__said");
    assert.ok(said.length > 0);
    assert.deepEqual(said.filter((t) => /No trunk branch found|\b0 commits|\b0 stacked/.test(t)), []);
    assert.ok(said.some((t) => t.includes("Reading the stacks…")), "the tree said it was reading");
  } finally {
    await w.close();
    user.remove();
  }
});

test("a folder named on the command line that is not there is said to be so", async () => {
  const scratch = privateEnvironment();
  const missing = join(scratch.root, "nowhere");
  const w = await Window.open({ args: [missing] });
  try {
    const expected = invokeTool("open_repository", { path: missing });
    assert.equal(expected.ok, false);
    await w.waitFor(`Array.from(document.querySelectorAll('.toast.danger .toast-text')).some((t) => t.textContent === ${JSON.stringify(expected.error)})`);
    assert.equal(await w.run("return !!document.querySelector('.welcome')"), true);
  } finally {
    await w.close();
    scratch.remove();
  }
});

test("while the remotes are read, the status bar says nothing of the branch's upstream rather than something false", async () => {
  const user = privateEnvironment();
  const origin = linearRepo(user.root, "origin", ["first", "second"]);
  const clone = join(user.root, "clone");
  origin.git("clone", "-q", origin.dir, clone);
  const opened = realpathSync(clone) + "/";
  writeSession(user.dirs.data, { "velmor.recentRepos": [{ path: opened, name: "clone", at: 1, pinned: false }] });
  const w = await Window.open({ env: user.env });
  try {
    await w.run(`
      window.__sync = [];
      const note = () => {
        const el = document.querySelector('.statusbar .status-sync');
        if (el && window.__sync[window.__sync.length - 1] !== el.textContent) window.__sync.push(el.textContent);
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
      return null;`);
    await w.waitFor(`!!document.querySelector(${JSON.stringify(`button[title="${opened}"]`)})`);
    assert.ok(await click(w, `button[title="${opened}"]`));
    await w.waitFor("/up to date/.test((document.querySelector('.statusbar .status-sync') || {}).textContent || '')");
    const said = await w.run("return window.__sync");
    assert.deepEqual(said.filter((t) => /no remote|not pushed yet/.test(t)), [], `the status bar said ${JSON.stringify(said)}`);
  } finally {
    await w.close();
    user.remove();
  }
});
