// The commit detail and the ways of looking around the history in the real
// window: files and notes of a commit, a note written from the editor, the
// blame and commits of a file, a comparison of two branches, and the search.
// Each outcome is checked against what git itself says.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Window, click, look, privateEnvironment, shapedRepo, waitForSelected } from "./support.mjs";

// main: "base" (a.txt, b.txt; with a note), "second" (a.txt changed);
// topic from base: "topic work" (t.txt added, b.txt changed, a.txt removed).
function historyRepo(root) {
  return shapedRepo(root, "storied", "main", (git, write) => {
    write("a.txt", "one\ntwo\nthree\n");
    write("b.txt", "x\n");
    git("add", "a.txt", "b.txt");
    git("commit", "-q", "-m", "base");
    git("notes", "add", "-m", "checked by hand", "HEAD");
    git("checkout", "-q", "-b", "topic");
    write("t.txt", "topic\n");
    write("b.txt", "x\ny\n");
    git("rm", "-q", "a.txt");
    git("add", "t.txt", "b.txt");
    git("commit", "-q", "-m", "topic work");
    git("checkout", "-q", "main");
    write("a.txt", "one\nTWO\nthree\nfour\n");
    git("commit", "-q", "-am", "second");
  });
}

// Puts a text into a field the way typing would, so the page sees the change.
const typeInto = `
  const [selector, text] = arguments;
  const el = document.querySelector(selector);
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, text);
  el.dispatchEvent(new Event('input', { bubbles: true }));
  return true;`;

// Clicks the first element matching `selector` whose text is `text`.
const clickText = `
  const [selector, text] = arguments;
  const el = Array.from(document.querySelectorAll(selector)).find((e) => e.textContent === text);
  if (!el) return false;
  el.click();
  return true;`;

const toasts = `Array.from(document.querySelectorAll('.toast .toast-text')).map((t) => t.textContent)`;

async function selectRow(w, summary) {
  assert.ok(await w.run(clickText, ".graph-wrap .row .summary", summary), `no row ${summary}`);
  await waitForSelected(w, summary);
}

test("a commit shows its files and notes, and a note written in the editor is what git shows", async () => {
  const scratch = privateEnvironment();
  const repo = historyRepo(scratch.root);
  const base = repo.git("rev-parse", "main~1").trim();
  const second = repo.git("rev-parse", "main").trim();
  const w = await Window.open({ args: [repo.dir] });
  try {
    await waitForSelected(w, "second");
    await selectRow(w, "base");
    const files = await w.run(`return Array.from(document.querySelectorAll('.commit-files .file')).map((f) =>
      f.querySelector('.status').textContent + ' ' + f.getAttribute('title'))`);
    const fromGit = repo.git("show", "--no-renames", "--name-status", "--format=", base).trim().split("\n")
      .map((l) => l.replace("\t", " "));
    assert.deepEqual(files, fromGit);
    assert.deepEqual(await w.run(`return Array.from(document.querySelectorAll('.note')).map((n) =>
      [n.querySelector('.note-ns').textContent, n.querySelector('pre').textContent])`), [["commits", "checked by hand"]]);

    // Edit the note and save it with the button.
    assert.ok(await w.run(clickText, ".note .link-button", "Edit"));
    await w.waitFor("!!document.querySelector('.notes-draft')");
    await w.run(typeInto, ".notes-draft", "checked twice\nand signed off");
    assert.ok(await w.run(clickText, ".notes button", "Save note"));
    await w.waitFor(`${toasts}.includes("Note saved")`);
    await w.waitFor(`(document.querySelector('.note pre') || {}).textContent === "checked twice\\nand signed off"`);
    assert.equal(repo.git("notes", "show", base).trim(), "checked twice\nand signed off");

    // An editor opened on one commit closes when another is selected: nothing
    // typed for "base" lands on "second".
    assert.ok(await w.run(clickText, ".note .link-button", "Edit"));
    await w.run(typeInto, ".notes-draft", "meant for base");
    await selectRow(w, "second");
    assert.equal(await w.run("return document.querySelector('.notes-draft')"), null);
    assert.ok(await w.run(clickText, ".notes button", "Add a note"));
    assert.equal(await w.run("return document.querySelector('.notes-draft').value"), "");
    assert.equal(repo.git("notes", "list").trim().split("\n").length, 1);

    // A blank note removes it.
    await selectRow(w, "base");
    assert.ok(await w.run(clickText, ".note .link-button", "Edit"));
    await w.run(typeInto, ".notes-draft", "  ");
    assert.ok(await w.run(clickText, ".notes button", "Remove note"));
    await w.waitFor(`${toasts}.includes("Note removed")`);
    await w.waitFor("!!document.querySelector('.notes-add')");
    assert.equal(repo.git("notes", "list").trim(), "");
    assert.notEqual(second, base);
  } finally {
    await w.close();
    scratch.remove();
  }
});

test("the blame and the commits of a file agree with git, and a commit picked there is selected", async () => {
  const scratch = privateEnvironment();
  const repo = historyRepo(scratch.root);
  const w = await Window.open({ args: [repo.dir] });
  try {
    await waitForSelected(w, "second");
    assert.ok(await w.run(clickText, ".commit-files .file .file-name", "a.txt"));
    await w.waitFor(`(document.querySelector('.file-pane .file-path') || {}).textContent === "a.txt"`);
    await click(w, '.pane-pick button[aria-label="Blame"]');
    await w.waitFor("document.querySelectorAll('.blame-line').length > 0");
    const shown = await w.run(`return Array.from(document.querySelectorAll('.blame-run')).flatMap((r) => {
      const short = r.querySelector('.blame-who .hash').textContent;
      return Array.from(r.querySelectorAll('.blame-line')).map((l) => [short, Number(l.querySelector('.n').textContent), l.querySelector('code').textContent]);
    })`);
    const porcelain = repo.git("blame", "--line-porcelain", "a.txt").split("\n");
    const fromGit = [];
    for (let i = 0; i < porcelain.length; i++) {
      const m = /^([0-9a-f]{40}) \d+ (\d+)/.exec(porcelain[i]);
      if (!m) continue;
      let j = i + 1;
      while (!porcelain[j].startsWith("\t")) j++;
      fromGit.push([m[1].slice(0, 7), Number(m[2]), porcelain[j].slice(1)]);
      i = j;
    }
    assert.deepEqual(shown, fromGit);

    await click(w, '.pane-pick button[aria-label="Commits"]');
    await w.waitFor("document.querySelectorAll('.past-row').length > 0");
    const commits = await w.run("return Array.from(document.querySelectorAll('.past-row .hash')).map((h) => h.textContent)");
    assert.deepEqual(commits, repo.git("log", "--format=%H", "--", "a.txt").trim().split("\n").map((h) => h.slice(0, 7)));

    // The older commit of the file: the pane closes and that commit is selected.
    const older = repo.git("rev-parse", "main~1").trim();
    await click(w, `.past-row[title="base"]`);
    await waitForSelected(w, "base");
    assert.equal(await w.run("return document.querySelector('.file-pane')"), null);
    assert.equal(await w.run("return document.querySelector('.detail button.hash').textContent"), older.slice(0, 7));
  } finally {
    await w.close();
    scratch.remove();
  }
});

test("comparing two branches lists the files git's tree diff lists, and the search finds a commit", async () => {
  const scratch = privateEnvironment();
  const repo = historyRepo(scratch.root);
  const w = await Window.open({ args: [repo.dir] });
  try {
    await waitForSelected(w, "second");
    assert.ok(await w.run(clickText, ".detail-actions button", "Compare with…"));
    await w.waitFor("!!document.querySelector('.compare')");
    await w.run(typeInto, 'input[aria-label="Compare from"]', "main");
    await w.run(typeInto, 'input[aria-label="Compare to"]', "topic");
    const fromGit = repo.git("diff", "--no-renames", "--name-status", "main", "topic").trim().split("\n").map((l) => l.replace("\t", " "));
    await w.waitFor(`Array.from(document.querySelectorAll('.compare-files .file')).map((f) =>
      f.querySelector('.status').textContent + ' ' + f.getAttribute('title')).join('|') === ${JSON.stringify(fromGit.join("|"))}`, 5000);
    const numstat = repo.git("diff", "--no-renames", "--numstat", "main", "topic").trim().split("\n").map((l) => l.split("\t"));
    const plus = numstat.reduce((n, [a]) => n + Number(a), 0);
    const minus = numstat.reduce((n, [, d]) => n + Number(d), 0);
    assert.equal(await w.run("return document.querySelector('.compare-stat').textContent"), `${fromGit.length} files +${plus} −${minus}`);
    // Swapped, the same files with the opposite status.
    await click(w, 'button[aria-label="Swap"]');
    const swapped = repo.git("diff", "--no-renames", "--name-status", "topic", "main").trim().split("\n").map((l) => l.replace("\t", " "));
    await w.waitFor(`Array.from(document.querySelectorAll('.compare-files .file')).map((f) =>
      f.querySelector('.status').textContent + ' ' + f.getAttribute('title')).join('|') === ${JSON.stringify(swapped.join("|"))}`, 5000);
    // A revision that names nothing.
    await w.run(typeInto, 'input[aria-label="Compare to"]', "no-such-branch");
    await w.waitFor("(document.querySelector('.compare-files .empty-title') || {}).textContent === 'Nothing to compare'", 5000);
    assert.ok(await w.run(clickText, ".compare-bar button", "Done"));
    await w.waitFor("!!document.querySelector('.graph-wrap')");

    // The search: Control+F, a word of a summary, then the match picked.
    w.keys("ctrl+f");
    await w.waitFor("document.activeElement === document.querySelector('.history-search input')");
    await w.run(typeInto, ".history-search input", "topic");
    await w.waitFor("document.querySelectorAll('.search-row').length === 1");
    assert.equal(await w.run("return document.querySelector('.search-count').textContent"), `1 of ${repo.git("rev-list", "--count", "--branches").trim()}`);
    await click(w, ".search-row");
    await w.waitFor(`${look.detailTitle} === "topic work"`);
    w.keys("Escape");
    await w.waitFor("!document.querySelector('.history-search')");
  } finally {
    await w.close();
    scratch.remove();
  }
});

test("a large change opened from a commit draws only the rows in view, with the diff's display controls", async () => {
  const scratch = privateEnvironment();
  const lines = (word) => Array.from({ length: 20000 }, (_, i) => `${word} ${i}`).join("\n") + "\n";
  const repo = shapedRepo(scratch.root, "large", "main", (git, write) => {
    write("big.txt", lines("before"));
    git("add", "big.txt");
    git("commit", "-q", "-m", "base");
    write("big.txt", lines("after"));
    git("commit", "-q", "-am", "every line");
  });
  const w = await Window.open({ args: [repo.dir] });
  try {
    await waitForSelected(w, "every line");
    assert.ok(await w.run(clickText, ".commit-files .file .file-name", "big.txt"));
    await w.waitFor("!!document.querySelector('.file-pane .diff .diff-line')", 60000);
    const drawn = await w.run("return document.querySelectorAll('.file-pane .diff-line').length");
    assert.ok(drawn > 0 && drawn < 500, `${drawn} line elements drawn for a pane of a few dozen rows`);
    // The pane scrolls the diff itself: the far end is reached and drawn.
    await w.run("const d = document.querySelector('.file-pane .diff'); d.scrollTop = d.scrollHeight; d.dispatchEvent(new Event('scroll')); return null;");
    await w.waitFor("Array.from(document.querySelectorAll('.file-pane .diff-line')).some((l) => l.textContent.includes('after 19999'))", 15000);

    // The same layout, wrapping and white-space controls as everywhere else.
    await click(w, '.file-pane .diff-head [aria-label="Split diff"]');
    await w.waitFor("!!document.querySelector('.file-pane .diff.split .split-row')");
    assert.ok(await w.run("return document.querySelectorAll('.file-pane .split-row').length < 500"));
    await click(w, '.file-pane .diff-head [aria-label="Unified diff"]');
    await w.waitFor("!!document.querySelector('.file-pane .diff.unified .diff-line')");
  } finally {
    await w.close();
    scratch.remove();
  }
});
