// Repositories in tabs: opened from the command line, remembered in the
// session, brought back by the next start, closed down to the welcome screen.
import { test } from "node:test";
import { rmSync } from "node:fs";
import assert from "node:assert/strict";
import {
  Window, click, linearRepo, look, privateEnvironment, readSession, sleep, waitForSelected, waitForSession, writeSession,
} from "./support.mjs";

test("a repository named on the command line opens in a tab at its newest commit; j and k move the selection", async () => {
  const scratch = privateEnvironment();
  const repo = linearRepo(scratch.root, "solo", ["first", "second", "third"]);
  const w = await Window.open({ args: [repo.dir] });
  try {
    await waitForSelected(w, "third");
    assert.deepEqual(await w.run(look.tabs), [{ name: "solo", active: true }]);
    const rows = await w.run(look.rows);
    assert.deepEqual(rows.map((r) => r.summary), ["third", "second", "first"]);
    assert.deepEqual(rows.map((r) => r.selected), [true, false, false]);

    w.keys("j");
    await waitForSelected(w, "second");
    w.keys("j", "j");
    await waitForSelected(w, "first"); // clamped at the last row
    w.keys("k");
    await waitForSelected(w, "second");
    w.keys("Home");
    await waitForSelected(w, "third");
    // The tab is remembered and the repository is recent.
    const s = await waitForSession(w.home.dirs.data, (s) => Array.isArray(s["velmor.openRepos"]) && s["velmor.openRepos"].length === 1);
    assert.deepEqual(s["velmor.openRepos"], [repo.opened]);
    assert.deepEqual(s["velmor.recentRepos"].map((r) => [r.path, r.name, r.pinned]), [[repo.opened, "solo", false]]);
  } finally {
    await w.close();
    scratch.remove();
  }
});

test("two paths give two tabs; the next start without paths brings them back; closing the last shows the welcome screen", async () => {
  const user = privateEnvironment();
  const one = linearRepo(user.root, "one", ["one: start", "one: newest"]);
  const two = linearRepo(user.root, "two", ["two: start", "two: middle", "two: newest"]);
  const data = user.dirs.data;
  try {
    let w = await Window.open({ env: user.env, args: [one.dir, two.dir] });
    try {
      // Start-up opens both in turn, then comes back to the first.
      await w.waitFor(`${look.tabs.replace("return ", "")}.map((t) => t.name + t.active).join() === "onetrue,twofalse"`);
      await waitForSelected(w, "one: newest");
      assert.deepEqual(await w.run(look.tabs), [{ name: "one", active: true }, { name: "two", active: false }]);
      await waitForSession(data, (s) => JSON.stringify(s["velmor.openRepos"]) === JSON.stringify([one.opened, two.opened]));
      // The second tab shows its own repository.
      await click(w, '[role=tab][aria-label="two"]');
      await waitForSelected(w, "two: newest");
      assert.deepEqual(await w.run(look.tabs), [{ name: "one", active: false }, { name: "two", active: true }]);
    } finally {
      await w.close();
    }

    w = await Window.open({ env: user.env });
    try {
      await waitForSelected(w, "one: newest");
      assert.deepEqual(await w.run(look.tabs), [{ name: "one", active: true }, { name: "two", active: false }]);
      assert.deepEqual((await w.run(look.rows)).map((r) => r.summary), ["one: newest", "one: start"]);
      // Reopening the last run's tabs records nothing as recent.
      const s = readSession(data);
      assert.deepEqual(s["velmor.openRepos"], [one.opened, two.opened]);

      // Close the active tab: the other becomes active and is shown.
      await click(w, '[aria-label="Close one"]');
      await waitForSelected(w, "two: newest");
      assert.deepEqual(await w.run(look.tabs), [{ name: "two", active: true }]);
      await waitForSession(data, (s) => JSON.stringify(s["velmor.openRepos"]) === JSON.stringify([two.opened]));

      await click(w, '[aria-label="Close two"]');
      await w.waitFor(look.welcome);
      assert.equal(await w.run("return document.querySelectorAll('[role=tab], .graph-wrap').length"), 0);
      assert.equal(await w.run("return document.querySelector('.welcome h1').textContent"), "Velmor");
      // Both repositories are offered again as recent ones.
      assert.deepEqual(
        (await w.run("return Array.from(document.querySelectorAll('.recent .recent-name')).map((e) => e.textContent)")).sort(),
        ["one", "two"],
      );
      await waitForSession(data, (s) => Array.isArray(s["velmor.openRepos"]) && s["velmor.openRepos"].length === 0);
    } finally {
      await w.close();
    }

    // With the list emptied, the next start shows the welcome screen.
    w = await Window.open({ env: user.env });
    try {
      await w.waitFor(look.welcome);
      await sleep(500);
      assert.equal(await w.run("return document.querySelectorAll('[role=tab]').length"), 0);
    } finally {
      await w.close();
    }
  } finally {
    user.remove();
  }
});

test("a repository that cannot be opened at start-up leaves its tab with the error, not another repository's data", async () => {
  const user = privateEnvironment();
  const good = linearRepo(user.root, "good", ["good commit"]);
  const missing = `${user.root}/gone`;
  try {
    // The last run had a repository that has since disappeared, first.
    writeSession(user.dirs.data, { "velmor.openRepos": [missing, good.opened] });
    const w = await Window.open({ env: user.env });
    try {
      await w.waitFor(`!!document.querySelector('.body-placeholder')`);
      assert.deepEqual(await w.run(look.tabs), [{ name: "gone", active: true }, { name: "good", active: false }]);
      assert.match(await w.run("return document.querySelector('.body-placeholder').textContent"), /Could not open gone/);
      assert.equal(await w.run("return document.querySelectorAll('.graph-wrap .row').length"), 0);
      await click(w, '[role=tab][aria-label="good"]');
      await waitForSelected(w, "good commit");
    } finally {
      await w.close();
    }
  } finally {
    user.remove();
  }
});

test("switching to a tab whose repository has gone keeps the shown repository's tab active", async () => {
  const scratch = privateEnvironment();
  const one = linearRepo(scratch.root, "one", ["one: newest"]);
  const two = linearRepo(scratch.root, "two", ["two: newest"]);
  const w = await Window.open({ args: [one.dir, two.dir] });
  try {
    // Start-up has opened both and come back to the first.
    await w.waitFor(`${look.tabs.replace("return ", "")}.map((t) => t.name + t.active).join() === "onetrue,twofalse"`);
    await waitForSelected(w, "one: newest");
    rmSync(two.dir, { recursive: true, force: true });
    await click(w, '[role=tab][aria-label="two"]');
    await w.waitFor("!!document.querySelector('.toast.danger')");
    assert.deepEqual(await w.run(look.tabs), [{ name: "one", active: true }, { name: "two", active: false }]);
    assert.deepEqual((await w.run(look.rows)).map((r) => r.summary), ["one: newest"]);
    assert.equal(await w.run("return document.querySelector('.repo-branch').textContent"), "main");
  } finally {
    await w.close();
    scratch.remove();
  }
});

test("a checkout made in a terminal moves the head the window shows", async () => {
  const scratch = privateEnvironment();
  const repo = linearRepo(scratch.root, "moving", ["first", "second"]);
  repo.git("branch", "side", "HEAD~1");
  const w = await Window.open({ args: [repo.dir] });
  try {
    await waitForSelected(w, "second");
    const heads = `return Array.from(document.querySelectorAll('.graph-wrap .ref-head')).map((e) => e.textContent)`;
    assert.deepEqual(await w.run(heads), ["main"]);
    assert.equal(await w.run("return document.querySelector('.repo-branch').textContent"), "main");
    repo.git("checkout", "-q", "side");
    await w.waitFor("document.querySelector('.repo-branch').textContent === 'side'", 10000);
    await w.waitFor(`(() => { ${heads}; })().join() === 'side'`, 10000);
    repo.git("checkout", "-q", "--detach", "main");
    await w.waitFor("document.querySelector('.repo-branch').textContent === 'detached'", 10000);
  } finally {
    await w.close();
    scratch.remove();
  }
});
