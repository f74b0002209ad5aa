// Pull requests in the real window, read from the loopback forge on its own
// port: the open requests listed, one reviewed with its verdicts, code
// comments and conversation, its branch checked out; a request named at
// start-up opened directly.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { Window, hasToast, privateEnvironment, shapedRepo } from "./support.mjs";
import { forgeEnv, startForge, storeToken } from "./forge.mjs";

const base = "/api/v3/repos/octo/repo";
const token = "tok-pulls-3";

const pull = (number, title, author, source, extra = {}) => ({
  number, title, user: { login: author }, head: { ref: source }, base: { ref: "main" },
  html_url: `https://example.invalid/octo/repo/pull/${number}`, review_comments: 0, ...extra,
});

const answers = {
  [`${base}/pulls?state=open&per_page=50`]: JSON.stringify([
    pull(4, "Stack the parser", "alice", "stack/b", { review_comments: 2 }),
    pull(5, "From a fork", "bob", "fork/x", { draft: true }),
  ]),
  [`${base}/pulls/4/reviews?per_page=100`]: JSON.stringify([
    { state: "APPROVED", user: { login: "rev" }, body: "Looks **good**", submitted_at: "2026-12-01T10:00:00Z" },
    { state: "CHANGES_REQUESTED", user: { login: "sam" }, body: "One <b>thing</b>" },
  ]),
  [`${base}/pulls/4/comments?per_page=100`]: JSON.stringify([
    { user: { login: "rev" }, body: "Why `parse` here?", path: "a.txt", line: 1, diff_hunk: "@@ -1 +1 @@\n-base\n+stacked", created_at: "t1" },
  ]),
  [`${base}/issues/4/comments?per_page=100`]: JSON.stringify([{ user: { login: "alice" }, body: "Ready for review.", created_at: "t2" }]),
  [`${base}/pulls/9`]: JSON.stringify(pull(9, "Closed last week", "carol", "old/work")),
  [`${base}/pulls/9/reviews?per_page=100`]: "[]",
  [`${base}/pulls/9/comments?per_page=100`]: "[]",
  [`${base}/issues/9/comments?per_page=100`]: "[]",
};

const rows = `Array.from(document.querySelectorAll('.pulls-panel .pull')).map((p) => [
  p.querySelector('.pull-number').textContent, p.querySelector('.pull-title').textContent,
  p.querySelector('.pull-meta').textContent, Array.from(p.querySelectorAll('.pull-actions button, .pull-hint')).map((b) => b.textContent).join('|')])`;

const pressIn = (w, scope, index, text) =>
  w.run(
    `const s = document.querySelectorAll(arguments[0])[arguments[1]]; if (!s) return false;
     const b = Array.from(s.querySelectorAll('button')).find((x) => x.textContent === arguments[2]);
     if (!b || b.disabled) return false; b.click(); return true;`,
    scope,
    index,
    text,
  );

function pulledRepo(user, forge) {
  return shapedRepo(user.root, "pulled", "main", (git, write) => {
    write("a.txt", "base\n");
    git("add", "a.txt");
    git("commit", "-q", "-m", "base");
    git("checkout", "-q", "-b", "stack/b");
    write("a.txt", "stacked\n");
    git("commit", "-q", "-am", "stack b work");
    git("checkout", "-q", "main");
    git("remote", "add", "origin", `https://${forge.host}/octo/repo.git`);
    git("config", "velmor.forge", "github");
  });
}

test("open requests are read from the forge's own port, one is reviewed and its branch checked out", async () => {
  const user = privateEnvironment();
  const forge = await startForge();
  await forge.answer(answers, token);
  storeToken(user, forge, token);
  const repo = pulledRepo(user, forge);
  const w = await Window.open({ env: forgeEnv(user, forge), args: [repo.dir, "pulls"] });
  try {
    await w.waitFor(`document.querySelectorAll('.pulls-panel .pull').length === 2`, 20000);
    // The forge's own word once the remotes are read (until then the neutral "change requests").
    await w.waitFor(`document.querySelector('.pulls-panel .panel-head').textContent === "Open pull requests2"`);
    // "Check out" once the local branches are read: only stack/b is one.
    const expected = [
      ["#4", "Stack the parser", "alicestack/b → main2 comments", "Review|Check out|Open on the web"],
      ["#5", "From a fork", "bobfork/x → main", "Review|fetch to get fork/x|Open on the web"],
    ];
    await w.waitFor(`JSON.stringify(${rows.replace(/\n\s*/g, " ")}) === ${JSON.stringify(JSON.stringify(expected))}`).catch(() => null);
    assert.deepEqual(await w.run(`return ${rows}`), expected);

    // The review: verdicts, the comment on the code under its file, the conversation.
    assert.equal(await pressIn(w, ".pulls-panel .pull", 0, "Review"), true);
    await w.waitFor(`!!document.querySelector('.review') && document.querySelector('.review').textContent.includes("Ready for review.")`);
    assert.equal(await w.run(`return document.querySelector('.review-title h2').textContent`), "Stack the parser");
    assert.deepEqual(
      await w.run(`return Array.from(document.querySelectorAll('.review .review-head')).map((h) => h.textContent)`),
      ["revapproved", "samchanges requested", "revline 1", "alice"],
    );
    assert.equal(await w.run(`return document.querySelector('.review-file-head').textContent`), "a.txt");
    assert.equal(await w.run(`return document.querySelector('.review-context').textContent`), "@@ -1 +1 @@\n-base\n+stacked");
    // Markdown is drawn, markup in a review stays text.
    assert.equal(await w.run(`return document.querySelector('.review .review-body strong').textContent`), "good");
    assert.equal(await w.run(`return document.querySelectorAll('.review .review-body b').length`), 0);
    assert.ok((await w.run(`return document.querySelector('.review').textContent`)).includes("One <b>thing</b>"));

    await w.run(`document.querySelector('.review-back').click(); return null;`);
    await w.waitFor(`document.querySelectorAll('.pulls-panel .pull').length === 2`);

    // Its branch checked out, as git sees it.
    assert.equal(await pressIn(w, ".pulls-panel .pull", 0, "Check out"), true);
    await w.waitFor(hasToast("On stack/b"));
    assert.equal(repo.git("symbolic-ref", "--short", "HEAD").trim(), "stack/b");
    assert.equal(repo.git("status", "--porcelain"), "");
    assert.equal(execFileSync("cat", [`${repo.dir}/a.txt`], { encoding: "utf8" }), "stacked\n");
  } finally {
    await w.close();
    await forge.stop();
    user.remove();
  }
});

test("a request named at start-up opens at once, read by its number", async () => {
  const user = privateEnvironment();
  const forge = await startForge();
  await forge.answer(answers, token);
  storeToken(user, forge, token);
  const repo = pulledRepo(user, forge);
  const w = await Window.open({ env: forgeEnv(user, forge), args: [repo.dir, "pulls:9"] });
  try {
    await w.waitFor(`(document.querySelector('.review-title h2') || {}).textContent === "Closed last week"`, 20000);
    await w.waitFor(`document.querySelector('.review').textContent.includes("Nobody has said anything yet")`);
    assert.equal(await w.run(`return document.querySelector('.review .panel-head .num').textContent`), "#9");
    // Nothing was changed in the repository.
    assert.equal(repo.git("symbolic-ref", "--short", "HEAD").trim(), "main");
  } finally {
    await w.close();
    await forge.stop();
    user.remove();
  }
});
