// The window follows its repository on disk: after the repository was deleted
// and cloned again, a refresh arms the watch again; a watch that cannot be
// made is said once, so the user knows to refresh by hand.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Window, click, gitAt, look, privateEnvironment, shapedRepo, sleep, waitForSelected } from "./support.mjs";

const toasts = `return Array.from(document.querySelectorAll('.toast .toast-text')).map((t) => t.textContent)`;

test("deleted and cloned again at the same path, the repository is followed again after a refresh", async () => {
  const scratch = privateEnvironment();
  const origin = shapedRepo(scratch.root, "origin", "main", (git, write) => {
    write("a.txt", "one\n");
    git("add", "a.txt");
    git("commit", "-q", "-m", "first");
  });
  const work = join(scratch.root, "work");
  const clone = () => execFileSync("git", ["clone", "-q", origin.dir, work], { env: { ...scratch.env } });
  clone();
  const w = await Window.open({ args: [work] });
  try {
    await waitForSelected(w, "first");
    await sleep(500); // the first watch is in place
    rmSync(work, { recursive: true, force: true });
    clone();
    await click(w, "button[aria-label=Refresh]");
    await sleep(1000); // the refresh has read the repository and renewed the watch
    gitAt(work, "Terminal Person")("commit", "-q", "--allow-empty", "-m", "made in a terminal");
    const started = Date.now();
    await w.waitFor(`${look.rows.replace("return ", "")}.some((r) => r.summary === "made in a terminal")`, 3000);
    assert.ok(Date.now() - started <= 3000);
  } finally {
    await w.close();
    scratch.remove();
  }
});

test("a watch that cannot be made shows its text once, also across refreshes", async () => {
  // A Git folder holding a path longer than the system's limit cannot be
  // watched whole; everything else about the repository reads fine.
  const outside = mkdtempSync(join(tmpdir(), "velmor-deep-"));
  try {
    const repo = shapedRepo(outside, "deep", "main", (git, write) => {
      write("a.txt", "one\n");
      git("add", "a.txt");
      git("commit", "-q", "-m", "first");
    });
    const piece = "d".repeat(200);
    execFileSync("bash", ["-c", `cd "$1/.git" && for i in $(seq 24); do mkdir "$2" && cd "$2" || exit 1; done`, "-", repo.dir, piece]);
    const w = await Window.open({ args: [repo.dir] });
    try {
      await waitForSelected(w, "first");
      await w.waitFor(`(${toasts.replace("return ", "")}).some((t) => t.startsWith("could not watch "))`, 5000);
      await sleep(500);
      const shown = (await w.run(toasts)).filter((t) => t.startsWith("could not watch "));
      assert.equal(shown.length, 1, JSON.stringify(shown));
      assert.match(shown[0], /^could not watch .*deep\/\.git: /);
      const native = await w.invoke("watch_repository", { path: repo.opened });
      assert.deepEqual(native, { ok: false, error: shown[0] });
      await click(w, "button[aria-label=Refresh]");
      await sleep(1500);
      assert.deepEqual((await w.run(toasts)).filter((t) => t.startsWith("could not watch ")), shown);
    } finally {
      await w.close();
    }
  } finally {
    execFileSync("rm", ["-rf", outside]);
  }
});
