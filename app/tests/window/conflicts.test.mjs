// The conflicts view in the real window: a merge settled disagreement by
// disagreement and committed, and a cherry-pick aborted once confirmed;
// afterwards the repository is checked with git.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { Window, click, privateEnvironment, shapedRepo, clickWhenEnabled } from "./support.mjs";

const crlf = (lines) => lines.map((l) => `${l}\r\n`).join("");

// Fifteen lines; both branches change lines 2, 8 and 14, so the merge stands
// in three separate disagreements. The file's lines end in CR LF.
function threeWayMerge(parent) {
  const base = Array.from({ length: 15 }, (_, i) => `line ${i + 1}`);
  const change = (tag) => base.map((l, i) => ([1, 7, 13].includes(i) ? `${l} ${tag}` : l));
  return shapedRepo(parent, "merging", "main", (git, write) => {
    write("a.txt", crlf(base));
    git("add", "a.txt");
    git("commit", "-q", "-m", "base");
    git("checkout", "-q", "-b", "topic");
    write("a.txt", crlf(change("theirs")));
    git("commit", "-q", "-am", "topic work");
    git("checkout", "-q", "main");
    write("a.txt", crlf(change("ours")));
    git("commit", "-q", "-am", "trunk work");
    assert.throws(() => git("merge", "-q", "topic"));
  });
}

// Sets a React-controlled text field the way typing does.
const typeInto = (w, selector, text) =>
  w.run(
    `const el = document.querySelector(arguments[0]);
     const set = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set;
     set.call(el, arguments[1]);
     el.dispatchEvent(new Event('input', { bubbles: true }));
     return true;`,
    selector,
    text,
  );

// Clicks the button with exactly `text` inside the `index`-th element
// matching `scope`, once it is there and enabled (the window is busy while
// it reads the repository).
const clickIn = async (w, scope, index, text) => {
  const find = `(() => { const host = document.querySelectorAll(${JSON.stringify(scope)})[${index}];
     return host && Array.from(host.querySelectorAll('button')).find((x) => x.textContent === ${JSON.stringify(text)}); })()`;
  return clickWhenEnabled(w, find);
};

test("a merge in three disagreements is settled by ours, theirs and an edit, then committed", async () => {
  const user = privateEnvironment();
  const repo = threeWayMerge(user.root);
  const w = await Window.open({ env: user.env, args: [repo.dir] });
  try {
    await w.waitFor(`document.querySelectorAll('.region.hunk').length === 3`, 20000);
    const state = await w.invoke("conflicts", { path: repo.opened });
    assert.equal(state.ok, true);
    const { oursLabel, theirsLabel } = state.value;
    assert.equal(await w.run(`return document.querySelector('.conflict-list .panel-head').textContent`), "Conflicts · merge1");

    assert.equal(await clickIn(w, ".region.hunk", 0, oursLabel), true);
    // A decided disagreement is drawn in the success colour, not the accent.
    await w.waitFor(`!!document.querySelector('.region.hunk.decided')`);
    const border = await w.run(`
      const probe = (value) => {
        const el = document.createElement('div');
        el.style.border = '1px solid ' + value;
        document.body.append(el);
        const c = getComputedStyle(el).borderTopColor;
        el.remove();
        return c;
      };
      return { decided: getComputedStyle(document.querySelector('.region.hunk.decided')).borderTopColor,
               success: probe('color-mix(in srgb, var(--success) 40%, var(--border))'), accent: probe('var(--primary)') };`);
    assert.equal(border.decided, border.success, JSON.stringify(border));
    assert.notEqual(border.decided, border.accent);
    assert.equal(await clickIn(w, ".region.hunk", 1, theirsLabel), true);
    assert.equal(await clickIn(w, ".region.hunk", 2, "Edit"), true);
    await w.waitFor(`!!document.querySelector('.region-edit')`);
    assert.equal(await typeInto(w, ".region-edit", "line 14, both ways"), true);
    await w.waitFor(`document.querySelector('.regions-left').textContent === 'All 3 decided'`);
    assert.equal(await click(w, ".regions-foot .button-primary"), true);

    await w.waitFor(`Array.from(document.querySelectorAll('.empty-title')).some((t) => t.textContent === 'Everything is resolved')`);
    const expected = Array.from({ length: 15 }, (_, i) => `line ${i + 1}`);
    expected[1] += " ours";
    expected[7] += " theirs";
    expected[13] = "line 14, both ways";
    // The file keeps its CR LF line endings.
    assert.equal(readFileSync(join(repo.dir, "a.txt"), "utf8"), crlf(expected));
    assert.equal(repo.git("diff", "--name-only", "--diff-filter=U"), "");

    // The message git prepared is offered, and the merge is committed with it.
    const prepared = readFileSync(join(repo.dir, ".git", "MERGE_MSG"), "utf8");
    assert.equal(await w.run(`return document.querySelector('.merge-message textarea').value`), prepared);
    assert.equal(await clickIn(w, ".conflict-actions", 0, "Commit the merge"), true);
    await w.waitFor(`!document.querySelector('.conflicted-body') && !!document.querySelector('.graph-wrap')`);
    const raw = repo.git("cat-file", "commit", "HEAD");
    assert.equal(raw.slice(raw.indexOf("\n\n") + 2), prepared);
    const parents = repo.git("log", "-1", "--format=%P").trim().split(" ");
    assert.equal(parents.length, 2);
    assert.equal(parents[1], repo.git("rev-parse", "topic").trim());
    assert.equal(repo.git("show", "HEAD:a.txt"), crlf(expected));
    assert.equal(repo.git("status", "--porcelain"), "");
  } finally {
    await w.close();
    user.remove();
  }
});

test("a cherry-pick in conflict is aborted only once the abort is confirmed", async () => {
  const user = privateEnvironment();
  const repo = shapedRepo(user.root, "picking", "main", (git, write) => {
    write("a.txt", "base\n");
    git("add", "a.txt");
    git("commit", "-q", "-m", "base");
    git("checkout", "-q", "-b", "topic");
    write("a.txt", "topic\n");
    git("commit", "-q", "-am", "topic work");
    git("checkout", "-q", "main");
    write("a.txt", "trunk\n");
    git("commit", "-q", "-am", "trunk work");
    assert.throws(() => git("cherry-pick", "topic"));
  });
  const head = repo.git("rev-parse", "HEAD").trim();
  const w = await Window.open({ env: user.env, args: [repo.dir] });
  try {
    await w.waitFor(`!!document.querySelector('.conflict-list .conflict-row')`, 20000);
    assert.equal(await clickIn(w, ".conflict-list .conflict-actions", 0, "Abort cherry-pick"), true);
    await w.waitFor(`!!document.querySelector('[role=dialog]')`);
    assert.equal(await w.run(`return document.querySelector('[role=dialog] h3').textContent`), "Abort the cherry-pick?");
    // Nothing is aborted while the question stands.
    assert.ok(existsSync(join(repo.dir, ".git", "CHERRY_PICK_HEAD")));
    assert.equal(await clickIn(w, "[role=dialog] .dialog-actions", 0, "Abort cherry-pick"), true);

    await w.waitFor(`!document.querySelector('.conflicted-body') && !!document.querySelector('.graph-wrap')`);
    await w.waitFor(
      `Array.from(document.querySelectorAll('.toast .toast-text')).some((t) => t.textContent === 'Aborted the cherry-pick')`,
    );
    assert.equal(existsSync(join(repo.dir, ".git", "CHERRY_PICK_HEAD")), false);
    assert.equal(repo.git("rev-parse", "HEAD").trim(), head);
    assert.equal(repo.git("status", "--porcelain"), "");
    assert.equal(readFileSync(join(repo.dir, "a.txt"), "utf8"), "trunk\n");
  } finally {
    await w.close();
    user.remove();
  }
});
