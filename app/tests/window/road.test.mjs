// The everyday road of a stack, walked in the real window: three stacked
// branches made in the window, a commit added to the lowest, Restack until
// nothing is stale, each branch pushed to a remote on this machine, the
// lowest amended from the commit box with Amend ticked, Restack again and
// push again. git checks the chain and the remote after each leg.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { Window, invokeTool, mainViewProp, privateEnvironment, shapedRepo, sleep, waitForSelected, clickWhenEnabled } from "./support.mjs";

const STACK = ["b1", "b2", "b3"];

// main with one commit, pushed to a bare repository beside it (named by its
// path) that main tracks.
function roadRepo(root) {
  const remote = join(root, "remote.git");
  execFileSync("git", ["init", "-q", "--bare", "-b", "main", remote]);
  const repo = shapedRepo(root, "road", "main", (git, write) => {
    write("base.txt", "base\n");
    git("add", "base.txt");
    git("commit", "-q", "-m", "base");
    git("remote", "add", "origin", remote);
    git("push", "-q", "-u", "origin", "main");
  });
  return { ...repo, remote };
}

const gitIn = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { encoding: "utf8" }).trim();
const gitOk = (dir, ...args) => {
  try {
    execFileSync("git", ["-C", dir, ...args], { stdio: "ignore" });
    return true;
  } catch (e) {
    return false;
  }
};

// Waits until `check()` (run here, not in the page) holds.
async function until(check, what, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting until ${what}`);
    await sleep(150);
  }
}

const idle = `(() => { const b = document.querySelector('.toolbar button[aria-label="Branch"]'); return !!b && !b.disabled; })()`;
const dangerToasts = `Array.from(document.querySelectorAll('.toast.danger .toast-text')).map((t) => t.textContent)`;

async function typeInto(w, selector, text) {
  const el = await w.request("POST", `/session/${w.session}/element`, { using: "css selector", value: selector });
  const id = Object.values(el)[0];
  await w.request("POST", `/session/${w.session}/element/${id}/value`, { text });
}

const paletteShown = `!!document.querySelector('[role=dialog][aria-label="Commands"]')`;

// Runs the palette's command labelled `label`, found by typing `typed`.
async function fromPalette(w, typed, label) {
  await w.waitFor(idle, 30000);
  w.keys("ctrl+k");
  for (let i = 0; i < 10 && !(await w.run(`return ${paletteShown}`)); ++i) await sleep(100);
  if (!(await w.run(`return ${paletteShown}`))) await w.run(`${mainViewProp("actions")}.openPalette(); return null;`);
  await w.waitFor(paletteShown);
  execFileSync("xdotool", ["windowfocus", "--sync", w.xwindow()]);
  execFileSync("xdotool", ["type", "--delay", "30", typed]);
  await w.waitFor(
    `(document.querySelector('[role=option][aria-selected=true] .palette-label') || {}).textContent === ${JSON.stringify(label)}`,
  );
  w.keys("Return");
  await w.waitFor(`!${paletteShown}`);
}

async function checkOut(w, repo, branch) {
  if (gitIn(repo.dir, "rev-parse", "--abbrev-ref", "HEAD") === branch) return;
  await fromPalette(w, `check out ${branch}`, `Check out ${branch}`);
  await until(() => gitIn(repo.dir, "rev-parse", "--abbrev-ref", "HEAD") === branch, `HEAD is on ${branch}`);
  await w.waitFor(`${idle} && document.querySelector('.repo-branch').textContent === ${JSON.stringify(branch)}`, 30000);
}

// A new branch from the toolbar's Branch button, made where HEAD is and
// switched to.
async function newBranch(w, repo, name) {
  await w.waitFor(idle, 30000);
  await clickWhenEnabled(w, `document.querySelector('.toolbar button[aria-label="Branch"]')`, 30000);
  await w.waitFor(`!!document.querySelector('[role=dialog][aria-label="New branch"] input')`);
  await typeInto(w, '[role=dialog][aria-label="New branch"] input', name);
  await w.run(`document.querySelector('[role=dialog][aria-label="New branch"] .button-primary').click(); return null;`);
  await until(() => gitIn(repo.dir, "rev-parse", "--abbrev-ref", "HEAD") === name, `HEAD is on ${name}`);
}

async function showChanges(w) {
  await w.waitFor(idle, 30000);
  await w.run(`document.querySelector('.seg button[aria-label="Changes"]').click(); return null;`);
  await w.waitFor(`!!document.querySelector('.commit-box')`);
}

async function showHistory(w) {
  await w.run(`document.querySelector('.seg button[aria-label="History"]').click(); return null;`);
}

// Writes `file` into the working tree and stages it with its row's button.
async function writeAndStage(w, repo, file, text) {
  writeFileSync(join(repo.dir, file), text);
  await showChanges(w);
  const stage = `document.querySelector(${JSON.stringify(`button[aria-label="Stage ${file}"]`)})`;
  // The watcher reports the new file; a refresh is the user's way when it is slow.
  try {
    await w.waitFor(`!!${stage}`, 8000);
  } catch (e) {
    await w.run(`${mainViewProp("actions")}.refresh(); return null;`);
    await w.waitFor(`!!${stage}`, 30000);
  }
  await w.waitFor(idle, 30000);
  await clickWhenEnabled(w, stage, 30000);
  await until(() => gitIn(repo.dir, "diff", "--cached", "--name-only").split("\n").includes(file), `${file} is staged`);
  await w.waitFor(`${idle} && !${stage} && document.querySelector('.commit-submit').textContent !== 'Commit'`, 30000);
}

// A commit of one new or changed file from the commit box.
async function commitFile(w, repo, file, text, subject) {
  const before = gitIn(repo.dir, "rev-parse", "HEAD");
  await writeAndStage(w, repo, file, text);
  await typeInto(w, ".commit-box .subject", subject);
  await clickWhenEnabled(w, "document.querySelector('.commit-submit')");
  await until(() => gitIn(repo.dir, "rev-parse", "HEAD") !== before, `"${subject}" is committed`);
  assert.equal(gitIn(repo.dir, "log", "-1", "--format=%s"), subject);
  await w.waitFor(idle, 30000);
}

// Presses the toolbar's Restack (which restacks the first stale branch) until
// it has nothing left to do. Answers how many times it was pressed.
async function restackUntilCurrent(w, repo) {
  await showHistory(w);
  let presses = 0;
  for (;;) {
    await w.waitFor(idle, 30000);
    // The stacks are read last in a reload: wait for the status bar to count them.
    await w.waitFor(`/\\d+ stacked/.test(document.querySelector('.statusbar').textContent)`, 30000);
    const disabled = await w.run(`return document.querySelector('.toolbar button[aria-label="Restack"]').disabled`);
    if (disabled) return presses;
    assert.ok(presses < 6, "Restack kept offering work");
    const tips = STACK.map((b) => gitIn(repo.dir, "rev-parse", b)).join(" ");
    await w.run(`document.querySelector('.toolbar button[aria-label="Restack"]').click(); return null;`);
    presses += 1;
    await until(() => STACK.map((b) => gitIn(repo.dir, "rev-parse", b)).join(" ") !== tips, "a branch moved");
    await w.waitFor(idle, 30000);
    assert.deepEqual(await w.run(`return ${dangerToasts}`), []);
  }
}

// Every branch current on its parent (the lowest grows from the trunk, which
// the model shows as no parent), each with its own commits only.
function assertChain(repo, own) {
  const stacks = invokeTool("stacks", { path: repo.dir, trunk: null });
  assert.ok(stacks.ok, JSON.stringify(stacks));
  const shape = stacks.value.branches
    .filter((b) => STACK.includes(b.name))
    .map((b) => `${b.name} on ${b.parent} ${b.state}`);
  assert.deepEqual(shape, ["b1 on null current", "b2 on b1 current", "b3 on b2 current"]);
  const below = ["main", ...STACK];
  STACK.forEach((b, i) => {
    assert.ok(gitOk(repo.dir, "merge-base", "--is-ancestor", below[i], b), `${below[i]} is below ${b}`);
    assert.equal(gitIn(repo.dir, "rev-list", "--count", `${below[i]}..${b}`), String(own[i]), `commits of ${b}`);
  });
}

const remoteTip = (repo, b) => {
  const line = gitIn(repo.remote, "for-each-ref", "--format=%(objectname)", `refs/heads/${b}`);
  return line || null;
};

test("a stack made in the window keeps its shape through restack, push, amend, restack and push again", { timeout: 600000 }, async () => {
  const scratch = privateEnvironment();
  const repo = roadRepo(scratch.root);
  const w = await Window.open({ args: [repo.dir] });
  try {
    await waitForSelected(w, "base");

    // Three stacked branches, each with a commit, all made in the window.
    for (const b of STACK) {
      await newBranch(w, repo, b);
      await commitFile(w, repo, `${b}.txt`, `${b}\n`, `${b} one`);
    }
    // A second commit on the lowest.
    await checkOut(w, repo, "b1");
    await commitFile(w, repo, "b1-more.txt", "more\n", "b1 two");

    assert.ok((await restackUntilCurrent(w, repo)) >= 2);
    assertChain(repo, [2, 1, 1]);

    // Each branch pushed; the push makes the pushed branch its upstream, so
    // the window counts against it from now on.
    for (const b of STACK) {
      await checkOut(w, repo, b);
      await fromPalette(w, "push this branch", "Push this branch");
      await until(() => remoteTip(repo, b) === gitIn(repo.dir, "rev-parse", b), `${b} is on the remote`);
      assert.equal(gitIn(repo.dir, "rev-parse", "--abbrev-ref", `${b}@{upstream}`), `origin/${b}`);
      await w.waitFor(`${idle} && document.querySelector('.status-sync').textContent === 'up to date'`, 30000);
    }
    assert.deepEqual(await w.run(`return ${dangerToasts}`), []);

    // The lowest amended from the commit box: Amend ticked brings the last
    // message, a change is staged with it and the subject is extended.
    await checkOut(w, repo, "b1");
    const parent = gitIn(repo.dir, "rev-parse", "b1~1");
    const pushed = gitIn(repo.dir, "rev-parse", "b1");
    await writeAndStage(w, repo, "b1-more.txt", "more, and better\n");
    const amend = `Array.from(document.querySelectorAll('.commit-actions label')).find((l) => l.textContent.trim() === 'Amend').querySelector('input')`;
    await w.waitFor(`!${amend}.disabled`, 30000);
    await clickWhenEnabled(w, amend, 30000);
    await w.waitFor(`document.querySelector('.commit-box .subject').value === 'b1 two'`);
    assert.equal(await w.run(`return document.querySelector('.commit-submit').textContent`), "Amend");
    await typeInto(w, ".commit-box .subject", ", amended");
    await w.waitFor(`document.querySelector('.commit-box .subject').value === 'b1 two, amended'`);
    await clickWhenEnabled(w, `document.querySelector('.commit-submit')`, 30000);
    await until(() => gitIn(repo.dir, "rev-parse", "b1") !== pushed, "b1 is amended");
    assert.equal(gitIn(repo.dir, "log", "-1", "--format=%s", "b1"), "b1 two, amended");
    assert.equal(gitIn(repo.dir, "rev-parse", "b1~1"), parent);
    assert.equal(gitIn(repo.dir, "show", "b1:b1-more.txt"), "more, and better");
    // Push stays usable: the branch and its upstream have each moved by one.
    await w.waitFor(`${idle} && document.querySelector('.status-sync').textContent === '↑1 ↓1'`, 30000);
    assert.equal(await w.run(`return document.querySelector('.toolbar button[aria-label="Push"]').disabled`), false);

    assert.ok((await restackUntilCurrent(w, repo)) >= 2);
    assertChain(repo, [2, 1, 1]);

    // Pushed again: the rewritten branches need a forced push with lease,
    // which the window offers beside the plain one.
    for (const b of STACK) {
      await checkOut(w, repo, b);
      await fromPalette(w, "force push", "Force push, with lease");
      await until(() => remoteTip(repo, b) === gitIn(repo.dir, "rev-parse", b), `${b} is on the remote again`);
      await w.waitFor(`${idle} && document.querySelector('.status-sync').textContent === 'up to date'`, 30000);
    }
    assert.deepEqual(await w.run(`return ${dangerToasts}`), []);
    for (const b of ["main", ...STACK]) assert.equal(remoteTip(repo, b), gitIn(repo.dir, "rev-parse", b), b);
    assert.equal(gitIn(repo.dir, "status", "--porcelain"), "");
  } finally {
    await w.close();
    scratch.remove();
  }
});
