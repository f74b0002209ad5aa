// The toolbar's Restack on a chain whose lowest branch grew: pressed until
// nothing is stale, it restacks each branch onto the one it was made on, with
// the uncommitted work put aside and given back, and the chain stays a chain.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Window, privateEnvironment, shapedRepo, dialogTitle, hasToast, clickWhenEnabled } from "./support.mjs";

const restackButton = `document.querySelector('button.tool[aria-label="Restack"]')`;

test("Restack until nothing is stale keeps a chain of three a chain, and the uncommitted work", async () => {
  const scratch = privateEnvironment();
  const repo = shapedRepo(scratch.root, "chain", "main", (git, write) => {
    write("notes.txt", "notes\n");
    git("add", "notes.txt");
    git("commit", "-q", "-m", "base");
    for (const [branch, file] of [["b1", "f1"], ["b2", "f2"], ["b3", "f3"]]) {
      git("checkout", "-q", "-b", branch);
      write(file, `${branch}\n`);
      git("add", file);
      git("commit", "-q", "-m", `${branch} one`);
    }
    git("checkout", "-q", "b1");
    write("f1b", "more\n");
    git("add", "f1b");
    git("commit", "-q", "-m", "b1 two");
    git("checkout", "-q", "b3");
    write("notes.txt", "notes, not committed\n");
  });
  const w = await Window.open({ args: [repo.dir] });
  try {
    await w.waitFor(`!!document.querySelector('.graph-wrap .row') && !!${restackButton} && !${restackButton}.disabled`, 60000);
    for (const [branch, parent] of [["b2", "b1"], ["b3", "b2"]]) {
      await w.waitFor(`!!${restackButton} && !${restackButton}.disabled`, 30000);
      await w.run(`${restackButton}.click(); return null;`);
      await w.waitFor(`${dialogTitle} === 'Uncommitted changes'`);
      // The choice is offered once the refused attempt's reload is over.
      const stashAndRestack = `Array.from(document.querySelectorAll('[role=dialog] button')).find((b) => b.textContent.trim() === 'Stash and restack')`;
      await clickWhenEnabled(w, stashAndRestack);
      await w.waitFor(hasToast(`Restacked ${branch} onto ${parent}, with your changes`), 30000);
    }
    await w.waitFor(`!!${restackButton} && ${restackButton}.disabled`, 30000);

    for (const [lower, upper] of [["b1", "b2"], ["b2", "b3"]]) {
      assert.equal(repo.git("merge-base", "--is-ancestor", lower, upper), "");
      assert.equal(repo.git("rev-list", "--count", `${lower}..${upper}`).trim(), "1");
    }
    assert.equal(repo.git("log", "--format=%s", "main..b3").trim().split("\n").join(", "), "b3 one, b2 one, b1 two, b1 one");
    assert.equal(repo.git("symbolic-ref", "HEAD").trim(), "refs/heads/b3");
    assert.equal(repo.git("status", "--porcelain").trim(), "M notes.txt");
    assert.equal(repo.git("stash", "list"), "");
  } finally {
    await w.close();
    scratch.remove();
  }
});
