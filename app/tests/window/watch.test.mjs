// The repository watcher as the page sees it: one repo-changed per burst,
// refs for a moved branch, worktree for an edit, nothing for ignored or lock
// files; and the session file written byte for byte as stored.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { Window, canonicalSession, readSessionText, shapedRepo, sleep } from "./support.mjs";

describe("repo-changed in the window", () => {
  let w, repo;
  before(async () => {
    w = await Window.open();
    repo = shapedRepo(w.home.root, "watched", "main", (git, write) => {
      write(".gitignore", "*.log\nbuild/\n");
      write("a.txt", "one\n");
      git("add", ".gitignore", "a.txt");
      git("commit", "-q", "-m", "first");
      write("a.txt", "two\n");
      git("commit", "-q", "-am", "second");
    });
    execFileSync("mkdir", ["-p", `${repo.dir}/build`]);
    await w.runAsync(`
      const done = arguments[0];
      window.__events = [];
      window.__VELMOR__.listen("repo-changed", (p) => window.__events.push(p)).then(done, (e) => done("error: " + e));`);
    assert.deepEqual(await w.invoke("watch_repository", { path: repo.dir }), { ok: true, value: null });
    await sleep(300);
  });
  after(() => w?.close());

  // Runs `change`, then collects what arrives until the watcher has been
  // quiet for well over a batch.
  async function eventsOf(change) {
    await w.run("window.__events.length = 0; return null;");
    change();
    await sleep(1500);
    return w.run("return window.__events");
  }

  const expectations = [
    ["a branch moved from a terminal", () => repo.git("branch", "-f", "other", "HEAD~1"), [{ refs: true, worktree: false }]],
    ["a file saved in the work tree", () => writeFileSync(`${repo.dir}/a.txt`, "three\n"), [{ refs: false, worktree: true }]],
    [
      "a burst of saves",
      () => {
        for (let i = 0; i < 8; ++i) writeFileSync(`${repo.dir}/burst-${i}.txt`, `${i}\n`);
      },
      [{ refs: false, worktree: true }],
    ],
    ["an ignored file", () => writeFileSync(`${repo.dir}/debug.log`, "noise\n"), []],
    ["a file in an ignored folder", () => writeFileSync(`${repo.dir}/build/out.o`, "x"), []],
    ["a lock file", () => writeFileSync(`${repo.dir}/tool.lock`, "x"), []],
    ["a checkout of another branch", () => repo.git("checkout", "-q", "-f", "other"), [{ refs: true, worktree: true }]],
  ];
  for (const [what, change, expected] of expectations) {
    test(`${what}: ${expected.length ? JSON.stringify(expected[0]) : "no event"}`, async () => {
      const events = await eventsOf(change);
      assert.deepEqual(events, expected.map((e) => ({ path: repo.dir, ...e })));
    });
  }
});

test("the session file holds exactly the stored form of what the page sent", async () => {
  const w = await Window.open();
  try {
    // Let the page's own first write (the theme) land first.
    const data = w.home.dirs.data;
    for (let i = 0; i < 50 && readSessionText(data) === null; ++i) await sleep(100);
    assert.equal(readSessionText(data), canonicalSession(JSON.parse(readSessionText(data))));

    const state = { "velmor.theme": "dark", b: [1, 2], a: {}, "é": "ü ☃", z: { y: 1.5, x: [], w: null, v: [true, { b: 1, a: 2 }] } };
    assert.deepEqual(await w.invoke("write_session", { state }), { ok: true, value: null });
    assert.equal(
      readSessionText(data),
      '{\n  "a": {},\n  "b": [\n    1,\n    2\n  ],\n  "velmor.theme": "dark",\n  "z": {\n    "v": [\n      true,\n      {\n        "a": 2,\n        "b": 1\n      }\n    ],\n    "w": null,\n    "x": [],\n    "y": 1.5\n  },\n  "é": "ü ☃"\n}',
    );
    assert.deepEqual(await w.invoke("read_session", {}), { ok: true, value: state });
  } finally {
    await w.close();
  }
});
