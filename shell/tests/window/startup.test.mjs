// Start-up: the command line reaches the page's start-up commands, several
// copies run side by side, and a start without a display fails plainly.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { readFileSync, realpathSync } from "node:fs";
import { Window, fixtureRepo, privateEnvironment, sleep } from "./harness.mjs";

const windowPid = (id) => Number(execFileSync("xdotool", ["getwindowpid", id], { encoding: "utf8" }).trim());

test("repositories and the start view named on the command line reach the page", async () => {
  const scratch = privateEnvironment();
  try {
    const one = fixtureRepo(scratch.root, "one");
    const two = fixtureRepo(scratch.root, "two");
    const w = await Window.open({ args: [one.dir, two.dir, "--history"] });
    try {
      assert.deepEqual(await w.invoke("startup_paths", {}), {
        ok: true,
        value: [realpathSync(one.dir), realpathSync(two.dir)],
      });
      assert.deepEqual(await w.invoke("startup_view", {}), { ok: true, value: "history" });
    } finally {
      await w.close();
    }
  } finally {
    scratch.remove();
  }
});

test("two copies of one user run at the same time, each with its own window", async () => {
  const user = privateEnvironment();
  const [a, b] = await Promise.all([Window.open({ env: user.env }), Window.open({ env: user.env })]);
  try {
    for (const w of [a, b]) {
      assert.equal(await w.run("return document.title"), "Velmor");
      assert.equal((await w.invoke("read_session", {})).ok, true);
    }
    const visible = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Velmor$"], { encoding: "utf8" });
    assert.equal(visible.trim().split("\n").length, 2);
  } finally {
    await Promise.all([a.close(), b.close()]);
    user.remove();
  }
});

test("without a display the program says so and ends with status 101", () => {
  const scratch = privateEnvironment();
  try {
    const env = { ...scratch.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const r = spawnSync(process.env.VELMOR_PROGRAM, [], { env, encoding: "utf8", timeout: 30000 });
    assert.equal(r.status, 101);
    assert.match(r.stderr, /^error while running Velmor: /m);
  } finally {
    scratch.remove();
  }
});

test("the relauncher starts the program again with the same command line", async () => {
  const scratch = privateEnvironment();
  const repo = fixtureRepo(scratch.root, "again");
  const w = await Window.open({ args: [repo.dir, "--changes"] });
  try {
    const first = windowPid(w.xwindow());
    await w.run(`window.__VELMOR__.invoke("plugin:process|restart", {}); return null;`).catch(() => null);
    let second = 0;
    for (let i = 0; i < 100 && !second; ++i) {
      await sleep(100);
      const id = w.xwindowOrNull();
      if (id) {
        const pid = windowPid(id);
        if (pid !== first) second = pid;
      }
    }
    assert.ok(second, "a new program opened its window");
    const args = readFileSync(`/proc/${second}/cmdline`, "utf8").split("\0").filter(Boolean);
    assert.deepEqual(args.slice(1), [repo.dir, "--changes"]);
    assert.throws(() => process.kill(first, 0), "the first program ended");
  } finally {
    await w.close();
    scratch.remove();
  }
});
