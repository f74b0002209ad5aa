// Ignoring a file through the ignore dialog by a typed pattern: the live
// preview hides what git would hide, and the rule written makes git hide it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { Window, privateEnvironment, shapedRepo, dialogTitle, hasToast, mainViewProp, clickWhenEnabled } from "./support.mjs";


test("a file is ignored by a typed pattern whose preview hides what git hides", async () => {
  const scratch = privateEnvironment();
  const repo = shapedRepo(scratch.root, "work", "main", (git, write) => {
    write("a.txt", "one\n");
    write("tracked.log", "kept\n");
    git("add", "a.txt", "tracked.log");
    git("commit", "-q", "-m", "first");
  });
  mkdirSync(join(repo.dir, "logs"));
  for (const f of ["notes.log", "logs/x.log", "logs/y.log", "keep.txt"]) repo.write(f, "x\n");
  const pattern = "*.log";
  const gitHides = repo.git("ls-files", "-o", "-i", `--exclude=${pattern}`).trim().split("\n").filter(Boolean);
  assert.equal(gitHides.length, 3);

  const w = await Window.open({ args: [repo.dir] });
  try {
    await w.waitFor(`!!document.querySelector('.graph-wrap .row') && !!document.querySelector('.statusbar')`);
    await w.run(`${mainViewProp("contextHandlers")}.ignoreOther('notes.log'); return null;`);
    await w.waitFor(`${dialogTitle} === 'Ignore'`);
    await w.run(`document.querySelector('input[aria-label="The ignore pattern"]').focus(); return null;`);
    w.keys("ctrl+a", "asterisk", "period", "l", "o", "g");
    await w.waitFor(`document.querySelector('input[aria-label="The ignore pattern"]').value === ${JSON.stringify(pattern)}`);
    await w.waitFor(`document.querySelector('.ignore-count')?.textContent === 'Hides ${gitHides.length} files.'`);
    const listed = await w.run(`return Array.from(document.querySelectorAll('.ignore-preview > ul.ignore-list li')).map((l) => l.textContent)`);
    assert.deepEqual([...listed].sort(), [...gitHides].sort());
    assert.match(await w.run(`return document.querySelector('.ignore-tracked')?.textContent ?? ''`), /Matches 1 file git is already tracking/);

    await clickWhenEnabled(w, `Array.from(document.querySelectorAll('[role=dialog] button')).find((b) => b.textContent.trim() === 'Ignore')`);
    await w.waitFor(hasToast(`Ignoring ${pattern}`));
    assert.match(readFileSync(join(repo.dir, ".gitignore"), "utf8"), /^\*\.log$/m);
    const untracked = repo.git("ls-files", "-o", "--exclude-standard").trim().split("\n").filter(Boolean).sort();
    assert.deepEqual(untracked, [".gitignore", "keep.txt"]);
  } finally {
    await w.close();
    scratch.remove();
  }
});
