// The changes mode in the real window: a file's diff in both layouts,
// staging a hunk and then a single line by clicking, committing from the
// keyboard, and a refused commit that keeps the typed message. The
// repository is checked with git afterwards.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { Window, privateEnvironment, shapedRepo, waitForSelected, clickWhenEnabled } from "./support.mjs";

const numbered = (n, change = {}) => Array.from({ length: n }, (_, i) => (i + 1 in change ? change[i + 1] : `line ${i + 1}`));

// lib.py with 40 lines committed; the working tree changes line 3 (first
// hunk) and adds three lines after line 30 (second hunk).
function changedText() {
  const after = numbered(40, { 3: "line three" });
  after.splice(30, 0, "added one", "added two", "added three");
  return after.join("\n") + "\n";
}

function changedRepo(root, name) {
  const repo = shapedRepo(root, name, "main", (git, write) => {
    write("lib.py", numbered(40).join("\n") + "\n");
    git("add", "lib.py");
    git("commit", "-q", "-m", "start");
  });
  repo.write("lib.py", changedText());
  return repo;
}

const gitOut = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { encoding: "utf8" });

async function typeInto(w, selector, text) {
  const el = await w.request("POST", `/session/${w.session}/element`, { using: "css selector", value: selector });
  const id = Object.values(el)[0];
  await w.request("POST", `/session/${w.session}/element/${id}/value`, { text });
}

const toastSaid = (text) =>
  `Array.from(document.querySelectorAll('.toast .toast-text')).some((t) => t.textContent === ${JSON.stringify(text)})`;

async function openChanges(w) {
  await waitForSelected(w, "start");
  w.keys("ctrl+2");
  // The first unstaged file is chosen on its own.
  await w.waitFor("document.querySelectorAll('.diff-wrap .diff .hunk-header').length === 2", 15000);
}

test("a file's diff in both layouts; one hunk and then one line staged by clicking", async () => {
  const scratch = privateEnvironment();
  const repo = changedRepo(scratch.root, "hunks");
  const w = await Window.open({ args: [repo.dir] });
  try {
    await openChanges(w);
    assert.equal(await w.run("return document.querySelector('.diff-wrap .diff-head .mono').textContent"), "lib.py");
    assert.equal(await w.run("return document.querySelector('.diff-wrap .diff').className"), "diff unified");

    await w.run("document.querySelector('[aria-label=\"Split diff\"]').click(); return null;");
    await w.waitFor("!!document.querySelector('.diff.split .split-row')");
    // The changed line 3 sits beside its new text.
    const pair = await w.run(`return Array.from(document.querySelectorAll('.split-row'))
      .map((r) => Array.from(r.children).map((c) => c.className + ':' + c.querySelector('.code').textContent))
      .find((cells) => cells[0].startsWith('diff-line del'))`);
    assert.deepEqual(pair, ["diff-line del:line 3", "diff-line add:line three"]);
    await w.run("document.querySelector('[aria-label=\"Unified diff\"]').click(); return null;");
    await w.waitFor("!!document.querySelector('.diff.unified .diff-line')");

    // Stage the first hunk.
    await clickWhenEnabled(w, "document.querySelector('.hunk .hunk-action')");
    await w.waitFor("document.querySelectorAll('.diff-wrap .diff .hunk-header').length === 1", 15000);
    const stagedHunk = numbered(40, { 3: "line three" });
    assert.equal(gitOut(repo.dir, "show", ":lib.py"), stagedHunk.join("\n") + "\n");

    // Pick the second added line of the remaining hunk and stage it alone.
    await w.run(`const line = Array.from(document.querySelectorAll('.diff-line.add'))
      .find((l) => l.querySelector('.code').textContent === 'added two');
      line.querySelector('.marker.pickable').click(); return null;`);
    await w.waitFor("document.querySelector('.hunk-action.primary')?.textContent === 'Stage 1 line'");
    await clickWhenEnabled(w, "document.querySelector('.hunk-action.primary')");
    await w.waitFor(toastSaid("Staged 1 line"), 15000);
    const stagedLine = [...stagedHunk];
    stagedLine.splice(30, 0, "added two");
    assert.equal(gitOut(repo.dir, "show", ":lib.py"), stagedLine.join("\n") + "\n");
    assert.equal(
      gitOut(repo.dir, "diff", "--cached", "--no-color", "-U0").split("\n").filter((l) => /^[-+][^-+]/.test(l)).join("\n"),
      ["-line 3", "+line three", "+added two"].join("\n"),
    );
    // The working tree still holds everything.
    assert.equal(readFileSync(join(repo.dir, "lib.py"), "utf8"), changedText());
  } finally {
    await w.close();
    scratch.remove();
  }
});

test("a commit from the keyboard; a refused commit keeps its message", async () => {
  const scratch = privateEnvironment();
  const repo = changedRepo(scratch.root, "commits");
  gitOut(repo.dir, "add", "lib.py");
  const w = await Window.open({ args: [repo.dir] });
  try {
    await openChanges(w);
    await w.waitFor("document.querySelector('.commit-submit')?.textContent === 'Commit 1 file'");

    // Refused: the repository asks for x509 signatures, which cannot be made.
    gitOut(repo.dir, "config", "commit.gpgsign", "true");
    gitOut(repo.dir, "config", "gpg.format", "x509");
    await typeInto(w, ".commit-box .subject", "Rename the third line");
    await typeInto(w, ".commit-box .body", "It reads better.");
    w.keys("ctrl+Return");
    await w.waitFor("!!document.querySelector('.toast.danger')", 15000);
    assert.equal(gitOut(repo.dir, "log", "-1", "--format=%s"), "start\n");
    assert.deepEqual(
      await w.run("return [document.querySelector('.commit-box .subject').value, document.querySelector('.commit-box .body').value]"),
      ["Rename the third line", "It reads better."],
    );

    // Written: the same message sent again with Enter in the subject.
    gitOut(repo.dir, "config", "--unset", "commit.gpgsign");
    gitOut(repo.dir, "config", "--unset", "gpg.format");
    await w.run("document.querySelector('.commit-box .subject').focus(); return null;");
    w.keys("Return");
    await w.waitFor(toastSaid("Committed"), 15000);
    assert.equal(gitOut(repo.dir, "log", "-1", "--format=%B"), "Rename the third line\n\nIt reads better.\n");
    assert.equal(gitOut(repo.dir, "diff", "--cached", "--name-only"), "");
    await w.waitFor("document.querySelector('.commit-box .subject').value === '' && document.querySelector('.commit-box .body').value === ''");
  } finally {
    await w.close();
    scratch.remove();
  }
});
