// Everyday actions driven as a user would, checked with git afterwards:
// switching branches (and a switch that is blocked), creating and deleting a
// branch through its prompts, stashing and popping, undoing the last commit,
// and the "?" key that opens the keyboard help except while typing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { Window, click, privateEnvironment, shapedRepo, sleep, dialogTitle, hasToast, mainViewProp, clickWhenEnabled } from "./support.mjs";

// main: "first"; feature: "second" changing a.txt; HEAD on main.
function twoBranches(parent) {
  return shapedRepo(parent, "work", "main", (git, write) => {
    write("a.txt", "one\n");
    git("add", "a.txt");
    git("commit", "-q", "-m", "first");
    git("checkout", "-q", "-b", "feature");
    write("a.txt", "one\ntwo\n");
    git("commit", "-q", "-am", "second");
    git("checkout", "-q", "main");
  });
}

const toasts = `return Array.from(document.querySelectorAll('.toast .toast-text')).map((t) => t.textContent)`;
const buttonNamed = (name) =>
  `Array.from(document.querySelectorAll('button')).find((b) => (b.getAttribute('aria-label') || b.textContent.trim()) === ${JSON.stringify(name)})`;
const enabled = (name) => `(() => { const b = ${buttonNamed(name)}; return !!b && !b.disabled; })()`;

// Clicks the button whose accessible name (or text) is `name`.
async function press(w, name) {
  await w.waitFor(enabled(name));
  const ok = await w.run(`const b = ${buttonNamed(name)}; if (!b) return false; b.click(); return true;`);
  assert.ok(ok, `no button ${name}`);
}

// Types into the focused field through the X server, one key at a time.
function typeText(w, text) {
  const names = { "/": "slash", "-": "minus", "?": "question", " ": "space", ".": "period" };
  w.keys(...[...text].map((ch) => names[ch] ?? ch));
}


async function openOn(dir) {
  const w = await Window.open({ args: [dir] });
  await w.waitFor(`!!document.querySelector('.graph-wrap .row') && !!document.querySelector('.statusbar')`);
  return w;
}

test("switching branches from the detached bar; a blocked switch shows what is in the way and moves nothing", async () => {
  const scratch = privateEnvironment();
  const repo = twoBranches(scratch.root);
  repo.git("checkout", "-q", "--detach", "main");
  const w = await openOn(repo.dir);
  try {
    const at = repo.git("rev-parse", "HEAD").trim();
    // (disabled while the window reads: pressed in the look that finds it enabled)
    const featureButton = `Array.from(document.querySelectorAll('.detached-bar button')).find((b) => b.textContent === 'feature')`;
    // A local edit to the file the other branch changes blocks the switch.
    writeFileSync(join(repo.dir, "a.txt"), "local\n");
    await w.waitFor(`/1 changed/.test(document.querySelector('.statusbar').textContent)`);
    await clickWhenEnabled(w, featureButton);
    await w.waitFor(`${dialogTitle} === 'Changes in the way'`);
    assert.deepEqual(await w.run(`return Array.from(document.querySelectorAll('[role=dialog] li')).map((l) => l.textContent)`), ["a.txt"]);
    assert.match(await w.run(`return document.querySelector('[role=dialog] p').textContent`), /so switching would overwrite it\.$/);
    assert.equal(repo.git("rev-parse", "HEAD").trim(), at);
    assert.equal(repo.git("rev-parse", "--abbrev-ref", "HEAD").trim(), "HEAD", "still detached");
    assert.equal(readFileSync(join(repo.dir, "a.txt"), "utf8"), "local\n");
    assert.deepEqual((await w.run(toasts)).filter((t) => t.startsWith("On ")), []);
    await press(w, "Stay here");
    await w.waitFor(`!document.querySelector('[role=dialog]')`);

    // Without the edit the same button switches.
    repo.git("checkout", "-q", "--", "a.txt");
    await w.waitFor(`/clean/.test(document.querySelector('.statusbar').textContent)`);
    await clickWhenEnabled(w, featureButton);
    await w.waitFor(hasToast("On feature"));
    assert.equal(repo.git("symbolic-ref", "--short", "HEAD").trim(), "feature");
    await w.waitFor(`!document.querySelector('.detached-bar') && document.querySelector('.repo-branch').textContent === 'feature'`);
  } finally {
    await w.close();
    scratch.remove();
  }
});

test("a branch is created and deleted through its prompts; changes are stashed and popped", async () => {
  const scratch = privateEnvironment();
  const repo = twoBranches(scratch.root);
  const w = await openOn(repo.dir);
  try {
    await press(w, "Branch");
    await w.waitFor(`${dialogTitle} === 'New branch' && document.activeElement && document.activeElement.tagName === 'INPUT'`);
    typeText(w, "fix/thing");
    await press(w, "Create and switch");
    await w.waitFor(hasToast("On fix/thing"));
    assert.equal(repo.git("symbolic-ref", "--short", "HEAD").trim(), "fix/thing");

    // Work of its own on it (by git), then back on main: deleting it needs the
    // confirmation that forces.
    repo.write("c.txt", "c\n");
    repo.git("add", "c.txt");
    repo.git("commit", "-q", "-m", "own work");
    repo.git("checkout", "-q", "main");
    await w.waitFor(`document.querySelector('.repo-branch').textContent === 'main'`);
    await w.run(`${mainViewProp("actions")}.deleteBranch('fix/thing'); return null;`);
    await w.waitFor(`${dialogTitle} === 'Delete fix/thing?'`);
    await press(w, "Delete anyway");
    await w.waitFor(hasToast("Deleted fix/thing"));
    assert.equal(repo.git("branch", "--list", "fix/thing").trim(), "");

    // Stash from the toolbar, pop through the action the stash list calls.
    writeFileSync(join(repo.dir, "a.txt"), "edited\n");
    await w.waitFor(enabled("Stash"));
    await press(w, "Stash");
    await w.waitFor(hasToast("Stashed, working tree clean"));
    assert.equal(repo.git("stash", "list").trim().split("\n").length, 1);
    assert.equal(readFileSync(join(repo.dir, "a.txt"), "utf8"), "one\n");
    await w.run(`${mainViewProp("actions")}.popStash(0); return null;`);
    await w.waitFor(hasToast("Stash restored"));
    assert.equal(repo.git("stash", "list").trim(), "");
    assert.equal(readFileSync(join(repo.dir, "a.txt"), "utf8"), "edited\n");
  } finally {
    await w.close();
    scratch.remove();
  }
});

test("the last commit is undone through the undo dialog, keeping its changes", async () => {
  const scratch = privateEnvironment();
  const repo = twoBranches(scratch.root);
  const before = repo.git("rev-parse", "HEAD").trim();
  repo.write("b.txt", "new\n");
  repo.git("add", "b.txt");
  repo.git("commit", "-q", "-m", "third");
  const w = await openOn(repo.dir);
  try {
    await press(w, "Undo");
    await w.waitFor(`${dialogTitle} === 'Undo'`);
    assert.equal(
      await w.run(`return document.querySelector('[role=dialog] p').textContent`),
      "Move main back to where it was before the last commit.",
    );
    assert.equal(await w.run(`return !!${buttonNamed("Undo and discard")}`), true);
    await press(w, "Undo, keeping the changes");
    await w.waitFor(hasToast(`main is back at ${before.slice(0, 7)}`));
    assert.equal(repo.git("rev-parse", "HEAD").trim(), before);
    assert.equal(readFileSync(join(repo.dir, "b.txt"), "utf8"), "new\n");
    assert.match(repo.git("status", "--porcelain"), /b\.txt/);
  } finally {
    await w.close();
    scratch.remove();
  }
});

test("? opens and closes the keyboard help, but types into a prompt or the commit box that has the focus", async () => {
  const scratch = privateEnvironment();
  const repo = twoBranches(scratch.root);
  const w = await openOn(repo.dir);
  try {
    w.keys("question");
    await w.waitFor(`${dialogTitle} === 'Keyboard'`);
    // Every row's key caps lie whole in their column, clear of its description.
    const hidden = await w.run(`
      return Array.from(document.querySelectorAll('.shortcut')).flatMap((row) => {
        const keys = row.querySelector('.keys').getBoundingClientRect(), what = row.querySelector('.what').getBoundingClientRect();
        return Array.from(row.querySelectorAll('.kbd')).filter((k) => {
          const r = k.getBoundingClientRect();
          return r.right > what.left - 1 || r.left < keys.left - 0.5 || r.right > keys.right + 0.5;
        }).map((k) => row.querySelector('.what').textContent + ': ' + k.textContent);
      });`);
    assert.deepEqual(hidden, []);
    w.keys("question");
    await w.waitFor(`!document.querySelector('[role=dialog]')`);

    await press(w, "Branch");
    await w.waitFor(`${dialogTitle} === 'New branch' && document.activeElement.tagName === 'INPUT'`);
    typeText(w, "why?");
    await sleep(200);
    assert.equal(await w.run(`return document.querySelector('[role=dialog] input').value`), "why?");
    assert.equal(await w.run(`return ${dialogTitle}`), "New branch");
    w.keys("Escape");
    await w.waitFor(`!document.querySelector('[role=dialog]')`);
    assert.equal(repo.git("branch", "--list", "why?").trim(), "");

    // The commit box takes the key as text too.
    await w.run(`${mainViewProp("actions")}.setMode('changes'); return null;`);
    await w.waitFor(`!!document.querySelector('.commit-box .subject')`);
    await w.run("document.querySelector('.commit-box .subject').focus(); return null;");
    typeText(w, "why?");
    await w.waitFor(`document.querySelector('.commit-box .subject').value === 'why?'`);
    assert.equal(await w.run(`return !!document.querySelector('[role=dialog]')`), false);
  } finally {
    await w.close();
    scratch.remove();
  }
});
