// What stays within reach in small windows: the commit detail's actions are
// on screen, not inside the head's own scroll, at 1024 x 700 and at the
// smallest window, however long the commit's message.
import { test } from "node:test";
import assert from "node:assert/strict";
import { Window, clickWhenEnabled, privateEnvironment, shapedRepo, waitForSelected } from "./support.mjs";

// Whether the element labelled `label` is drawn where a click lands on it.
const reachable = (label) => `(() => {
  const el = document.querySelector('[aria-label="${label}"]');
  if (!el) return false;
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return false;
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return !!hit && (hit === el || el.contains(hit));
})()`;

test("the commit detail's actions stay on screen at 1024 x 700 and at the smallest window", async () => {
  const scratch = privateEnvironment();
  const body = Array.from({ length: 40 }, (_, i) => `line ${i + 1} of a long explanation`).join("\n");
  const repo = shapedRepo(scratch.root, "long-message", "main", (git, write) => {
    write("a.txt", "a\n");
    git("add", "a.txt");
    git("commit", "-q", "-m", "base");
    write("a.txt", "b\n");
    git("commit", "-q", "-am", `a change with a long message\n\n${body}`);
  });
  const w = await Window.open({ env: scratch.env, args: [repo.dir] });
  try {
    await waitForSelected(w, "a change with a long message");
    for (const [width, height] of [[1024, 700], [900, 560]]) {
      await w.request("POST", `/session/${w.session}/window/rect`, { width, height });
      await w.waitFor(`window.innerWidth <= ${width} && window.innerHeight <= ${height}`);
      await w.waitFor(`!!document.querySelector('.detail-body')`);
      const seen = await w.run(`return { visit: ${reachable("Visit this commit")}, compare: ${reachable("Compare with…")} }`);
      assert.deepEqual(seen, { visit: true, compare: true }, `at ${width} x ${height}`);
    }
  } finally {
    await w.close();
    scratch.remove();
  }
});

// The changes view at the smallest window keeps the file list above the diff
// at the sizes its layout gives (the diff gets what is left): every action a
// commit needs is still where a click lands, the list's rows once scrolled to.
test("the changes view's actions stay within reach at the smallest window", async () => {
  const scratch = privateEnvironment();
  const lines = (changed) => Array.from({ length: 60 }, (_, k) => `line ${k}${changed && k % 7 === 0 ? " changed" : ""}`).join("\n") + "\n";
  const repo = shapedRepo(scratch.root, "small-window", "main", (git, write) => {
    for (let i = 0; i < 6; i++) write(`f${i}.txt`, lines(false));
    git("add", ".");
    git("commit", "-q", "-m", "base");
    for (let i = 0; i < 6; i++) write(`f${i}.txt`, lines(true));
    git("add", "f0.txt", "f1.txt", "f2.txt");
  });
  const w = await Window.open({ env: scratch.env, args: [repo.dir] });
  try {
    await w.waitFor(`!!document.querySelector('.graph-wrap .row') && /6 changed/.test(document.querySelector('.statusbar').textContent)`);
    await w.request("POST", `/session/${w.session}/window/rect`, { width: 900, height: 560 });
    await w.waitFor(`window.innerWidth <= 900 && window.innerHeight <= 560`);
    await w.run(`Array.from(document.querySelectorAll('button')).find((b) => b.textContent.trim().startsWith('Changes')).click(); return null;`);
    await w.waitFor(`!!document.querySelector('.split.stacked [aria-label="f3.txt"]')`);
    await w.run(`const b = document.querySelector('[aria-label="f3.txt"]'); b.scrollIntoView({ block: 'nearest' }); b.click(); return null;`);
    await w.waitFor(`!!Array.from(document.querySelectorAll('.diff-wrap button')).find((b) => b.textContent.trim() === 'Stage this hunk')`);
    const within = (expr) => `(() => {
      const el = ${expr};
      if (!el) return false;
      el.scrollIntoView({ block: 'nearest' });
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0 || r.bottom > innerHeight || r.right > innerWidth) return false;
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return !!hit && (hit === el || el.contains(hit));
    })()`;
    const seen = await w.run(`return {
      commit: ${within(`document.querySelector('.commit-submit')`)},
      hunk: ${within(`Array.from(document.querySelectorAll('.diff-wrap button')).find((b) => b.textContent.trim() === 'Stage this hunk')`)},
      stage: ${within(`document.querySelector('[aria-label="Stage f5.txt"]')`)},
      unstage: ${within(`document.querySelector('[aria-label="Unstage f0.txt"]')`)},
      subject: ${within(`document.querySelector('[aria-label="Commit subject"]')`)},
    }`);
    assert.deepEqual(seen, { commit: true, hunk: true, stage: true, unstage: true, subject: true });
    // And the hunk's button does its work from there (pressed in the look that
    // finds it enabled: the window disables it while it reads).
    await clickWhenEnabled(w, `Array.from(document.querySelectorAll('.diff-wrap button')).find((b) => b.textContent.trim() === 'Stage this hunk')`);
    await w.waitFor(`/4 staged/.test(document.querySelector('.statusbar').textContent)`);
    assert.match(repo.git("diff", "--cached", "--name-only"), /f3\.txt/);
  } finally {
    await w.close();
    scratch.remove();
  }
});
