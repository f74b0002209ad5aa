// Rewording the middle commit of a branch through the rewrite dialog: the
// field starts with the whole message, and the body and trailers survive.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Window, privateEnvironment, shapedRepo, dialogTitle, hasToast, mainViewProp, clickWhenEnabled } from "./support.mjs";


test("the middle commit of a branch is reworded through the rewrite dialog, keeping its body and trailers", async () => {
  const scratch = privateEnvironment();
  const middle = "middle\n\nBody line.\n\nSigned-off-by: Fixture Person <fixture@example.com>\n";
  const repo = shapedRepo(scratch.root, "work", "main", (git, write) => {
    write("a.txt", "one\n");
    git("add", "a.txt");
    git("commit", "-q", "-m", "base");
    git("checkout", "-q", "-b", "feat");
    write("b.txt", "b\n");
    git("add", "b.txt");
    git("commit", "-q", "-m", "first of feat");
    write("c.txt", "c\n");
    git("add", "c.txt");
    git("commit", "-q", "-m", middle);
    write("d.txt", "d\n");
    git("add", "d.txt");
    git("commit", "-q", "-m", "last of feat");
  });
  const tree = repo.git("rev-parse", "feat^{tree}").trim();
  const short = repo.git("rev-parse", "--short=7", "feat~1").trim();
  const w = await Window.open({ args: [repo.dir] });
  try {
    await w.waitFor(`!!document.querySelector('.graph-wrap .row') && !!document.querySelector('.statusbar')`);
    await w.run(`${mainViewProp("actions")}.rewrite(); return null;`);
    await w.waitFor(`${dialogTitle} === 'Rewrite this branch'`);
    const select = `Array.from(document.querySelectorAll('select.rewrite-verb')).find((s) => s.getAttribute('aria-label').startsWith('What to do with ' + ${JSON.stringify(short)}))`;
    await w.waitFor(`!!${select}`);
    await w.run(`const s = ${select}; s.value = 'reword'; s.dispatchEvent(new Event('change', { bubbles: true })); return null;`);
    await w.waitFor(`document.activeElement && document.activeElement.classList.contains('rewrite-message')`);
    assert.equal(await w.run(`return document.activeElement.value`), middle.trimEnd());
    w.keys("ctrl+Home", "B", "e", "t", "t", "e", "r", "space");
    await w.waitFor(`document.activeElement.value.startsWith('Better middle')`);
    await clickWhenEnabled(w, `Array.from(document.querySelectorAll('[role=dialog] button')).find((b) => b.textContent.trim() === 'Rewrite to 3 commits')`);
    await w.waitFor(hasToast("History rewritten"));
    assert.equal(repo.git("log", "-1", "--format=%B", "feat~1"), `Better ${middle}\n`);
    assert.equal(repo.git("log", "-1", "--format=%s", "feat"), "last of feat\n");
    assert.equal(repo.git("log", "-1", "--format=%s", "feat~2"), "first of feat\n");
    assert.equal(repo.git("rev-parse", "feat^{tree}").trim(), tree);
    assert.equal(repo.git("rev-parse", "--abbrev-ref", "HEAD").trim(), "feat");
  } finally {
    await w.close();
    scratch.remove();
  }
});
