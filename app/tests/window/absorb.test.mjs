// Absorbing uncommitted hunks through the absorb dialog: each becomes a fixup
// commit of the branch commit that last touched its lines.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { Window, privateEnvironment, shapedRepo, dialogTitle, hasToast, mainViewProp, clickWhenEnabled } from "./support.mjs";


test("two uncommitted hunks are absorbed as fixups of the commits they belong to", async () => {
  const scratch = privateEnvironment();
  const repo = shapedRepo(scratch.root, "work", "main", (git, write) => {
    write("a.txt", "one\n");
    git("add", "a.txt");
    git("commit", "-q", "-m", "base");
    git("checkout", "-q", "-b", "feat");
    write("x.txt", "x1\nx2\nx3\n");
    git("add", "x.txt");
    git("commit", "-q", "-m", "add x");
    write("y.txt", "y1\ny2\ny3\n");
    git("add", "y.txt");
    git("commit", "-q", "-m", "add y");
  });
  const tip = repo.git("rev-parse", "feat").trim();
  writeFileSync(join(repo.dir, "x.txt"), "x1\nx2 fixed\nx3\n");
  writeFileSync(join(repo.dir, "y.txt"), "y1\ny2\ny3 fixed\n");
  const w = await Window.open({ args: [repo.dir] });
  try {
    await w.waitFor(`!!document.querySelector('.graph-wrap .row') && !!document.querySelector('.statusbar')`);
    await w.run(`${mainViewProp("actions")}.absorb(); return null;`);
    await w.waitFor(`${dialogTitle} === 'Absorb changes'`);
    const write = `Array.from(document.querySelectorAll('[role=dialog] button')).find((b) => b.textContent.trim() === 'Write 2 fixups')`;
    await clickWhenEnabled(w, write);
    await w.waitFor(hasToast("Fixups written — fold them in with an autosquash rebase"));
    const added = repo.git("log", "--format=%s", `${tip}..feat`).trim().split("\n").sort();
    assert.deepEqual(added, ["fixup! add x", "fixup! add y"]);
    assert.equal(repo.git("status", "--porcelain").trim(), "");
    // Each fixup holds exactly its own hunk.
    for (const [subject, file] of [["fixup! add x", "x.txt"], ["fixup! add y", "y.txt"]]) {
      const id = repo.git("log", "--format=%H", `--grep=^${subject}$`, `${tip}..feat`).trim();
      assert.equal(repo.git("show", "--format=", "--name-only", id).trim(), file);
    }
  } finally {
    await w.close();
    scratch.remove();
  }
});
