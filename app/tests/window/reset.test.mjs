// Resetting a branch through the reset dialog, in each of its three modes,
// checked with git afterwards; a hard reset names the changed files it wipes.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Window, privateEnvironment, shapedRepo, dialogTitle, hasToast, mainViewProp, clickWhenEnabled } from "./support.mjs";


test("a branch is reset soft, mixed and hard through the reset dialog", async () => {
  const scratch = privateEnvironment();
  const repo = shapedRepo(scratch.root, "work", "main", (git, write) => {
    write("a.txt", "one\n");
    git("add", "a.txt");
    git("commit", "-q", "-m", "first");
    write("a.txt", "one\ntwo\n");
    git("commit", "-q", "-am", "second");
  });
  const first = repo.git("rev-parse", "HEAD~1").trim();
  const second = repo.git("rev-parse", "HEAD").trim();
  const w = await Window.open({ args: [repo.dir] });
  try {
    await w.waitFor(`!!document.querySelector('.graph-wrap .row') && !!document.querySelector('.statusbar')`);
    const cases = [
      { mode: "soft", button: "Reset", staged: "a.txt", unstaged: "", file: "one\ntwo\n" },
      { mode: "mixed", button: "Reset", staged: "", unstaged: "a.txt", file: "one\ntwo\n" },
      { mode: "hard", button: "Reset and discard", staged: "", unstaged: "", file: "one\n", dirty: true },
    ];
    for (const c of cases) {
      repo.git("reset", "-q", "--hard", second);
      if (c.dirty) writeFileSync(join(repo.dir, "a.txt"), "one\ntwo\nthree\n");
      // Earlier toasts are dismissed through their own buttons: a node taken
      // out behind the page's back makes its later removal throw, which
      // unmounts the whole page.
      await w.run(`document.querySelectorAll('.toast .toast-close').forEach((b) => b.click()); return null;`);
      await w.waitFor(`document.querySelectorAll('.toast').length === 0`);
      await w.run(`${mainViewProp("contextHandlers")}.resetToAt(${JSON.stringify(first)}); return null;`);
      await w.waitFor(`${dialogTitle} === 'Reset this branch?'`);
      await w.run(`document.querySelector('input[name=reset-mode][value=${c.mode}]').click(); return null;`);
      if (c.dirty) {
        await w.waitFor(`/wipes the uncommitted changes in 1 file/.test(document.querySelector('.reset-wipe')?.textContent ?? '')`);
      }
      // The confirm button waits while the window is still reading the
      // repository (the reset above starts another read): it is pressed in
      // the same look that finds it enabled.
      const confirm = `Array.from(document.querySelectorAll('[role=dialog] button')).find((b) => b.textContent.trim() === ${JSON.stringify(c.button)})`;
      await clickWhenEnabled(w, confirm);
      await w.waitFor(hasToast("Branch reset"));
      assert.equal(repo.git("rev-parse", "HEAD").trim(), first, c.mode);
      assert.equal(repo.git("diff", "--cached", "--name-only").trim(), c.staged, c.mode);
      assert.equal(repo.git("diff", "--name-only").trim(), c.unstaged, c.mode);
      assert.equal(readFileSync(join(repo.dir, "a.txt"), "utf8"), c.file, c.mode);
    }
  } finally {
    await w.close();
    scratch.remove();
  }
});
