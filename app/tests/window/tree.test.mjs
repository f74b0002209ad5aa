// The repository tree as the user works it: context menus opened by the
// mouse and by the keyboard, a branch dragged onto another, a long group
// scrolled, tabbed through and dragged from, and the panel's divider dragged
// and remembered across a restart.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { Window, gitAt, privateEnvironment, readSession, shapedRepo, sleep, waitForSelected, waitForSession } from "./support.mjs";

// Pointer and keys through the X server, at points of the page.
class Pointer {
  constructor(w) {
    this.w = w;
    this.offset = null;
  }

  xdo(...args) {
    return execFileSync("xdotool", args.map(String), { encoding: "utf8" });
  }

  moveTo(x, y) {
    this.xdo("mousemove", Math.max(0, x), Math.max(0, y));
  }

  // Keys to the program's window found at calibration (tooltips are windows
  // of the same name, so it is not looked up again).
  keys(...keys) {
    this.xdo("windowfocus", "--sync", this.id);
    for (const k of keys) {
      this.xdo("key", "--clearmodifiers", k);
      execFileSync("sleep", ["0.15"]);
    }
  }

  // Where the page's (0, 0) is on the screen: the pointer is moved to a known
  // point over the page and the page says where it saw it.
  async calibrate() {
    const id = (this.id = this.w.xwindow());
    this.xdo("windowfocus", "--sync", id);
    const geo = Object.fromEntries(
      this.xdo("getwindowgeometry", "--shell", id).trim().split("\n").map((l) => l.split("=")),
    );
    await this.w.run(`window.__seen = null; window.addEventListener('mousemove', (e) => (window.__seen = [e.clientX, e.clientY]));`);
    const sx = Number(geo.X) + Math.floor(Number(geo.WIDTH) / 2);
    const sy = Number(geo.Y) + Math.floor(Number(geo.HEIGHT) / 2);
    for (let i = 0; i < 20; i++) {
      const x = sx + (i % 2);
      this.moveTo(x, sy);
      await sleep(100);
      const seen = await this.w.run("return window.__seen");
      if (seen) {
        this.offset = [x - seen[0], sy - seen[1]];
        return;
      }
    }
    throw new Error("the page never saw the pointer");
  }

  // The screen point at a fraction of an element's box (centre by default).
  async at(selector, fx = 0.5, fy = 0.5) {
    const r = await this.w.run(
      `const el = document.querySelector(arguments[0]); if (!el) return null; el.scrollIntoView({ block: 'nearest' });
       const b = el.getBoundingClientRect(); return [b.left, b.top, b.width, b.height];`,
      selector,
    );
    if (!r) throw new Error("nothing matches " + selector);
    return [Math.round(this.offset[0] + r[0] + r[2] * fx), Math.round(this.offset[1] + r[1] + r[3] * fy)];
  }

  async rightClick(selector) {
    const [x, y] = await this.at(selector, 0.3);
    this.moveTo(x, y);
    await sleep(60);
    this.xdo("click", 3);
  }

  async drag(from, to, steps = 12) {
    this.moveTo(from[0], from[1]);
    await sleep(80);
    this.xdo("mousedown", 1);
    await sleep(80);
    for (let i = 1; i <= steps; i++) {
      this.moveTo(Math.round(from[0] + ((to[0] - from[0]) * i) / steps), Math.round(from[1] + ((to[1] - from[1]) * i) / steps));
      await sleep(40);
    }
    await sleep(150);
    this.xdo("mouseup", 1);
    await sleep(150);
  }

  // A drag and drop through the toolkit, tried again (up to three times)
  // until `landed` holds in the page: the X server under load can lose a
  // drag before it starts. Nothing happens in the page until the drop.
  async dragAndDrop(from, to, landed) {
    for (let attempt = 0; ; ++attempt) {
      this.moveTo(from[0], from[1]);
      await sleep(150);
      this.xdo("mousedown", 1);
      await sleep(150);
      const steps = 16;
      for (let i = 1; i <= steps; i++) {
        this.moveTo(Math.round(from[0] + ((to[0] - from[0]) * i) / steps), Math.round(from[1] + ((to[1] - from[1]) * i) / steps));
        await sleep(70);
      }
      for (let i = 0; i < 4; i++) {
        this.moveTo(to[0] + (i % 2), to[1]);
        await sleep(100);
      }
      this.xdo("mouseup", 1);
      try {
        await this.w.waitFor(landed, 4000);
        return;
      } catch (e) {
        if (attempt === 2) throw e;
      }
    }
  }
}

const menuLabels = `return Array.from(document.querySelectorAll('.context-menu [role=menuitem] .label')).map((e) => e.textContent)`;
const openSection = (title) =>
  `const b = Array.from(document.querySelectorAll('.section-head')).find((h) => h.querySelector('.title').textContent === ${JSON.stringify(title)});
   if (b.getAttribute('aria-expanded') !== 'true') b.click(); return true;`;
// The button of a tree row by its tooltip.
const rowButton = (title) => `.repo-tree button.branch[title=${JSON.stringify(title)}]`;

// main with one commit past where feat/a began.
function stackRepo(root) {
  return shapedRepo(root, "stack", "main", (git, write) => {
    write("a.txt", "base\n");
    git("add", "a.txt");
    git("commit", "-q", "-m", "base");
    git("checkout", "-q", "-b", "feat/a");
    write("f.txt", "feature\n");
    git("add", "f.txt");
    git("commit", "-q", "-m", "feature work");
    git("checkout", "-q", "main");
    write("a.txt", "trunk moved\n");
    git("commit", "-q", "-am", "trunk work");
  });
}

// main with one commit past where feat/a began, feat/a with its own work, a
// tag, a stash, a remote with one branch of its own, a linked worktree and a
// submodule.
function treeRepo(root) {
  const lib = shapedRepo(root, "lib", "main", (git, write) => {
    write("lib.txt", "lib\n");
    git("add", "lib.txt");
    git("commit", "-q", "-m", "lib start");
  });
  const repo = shapedRepo(root, "work", "main", (git, write) => {
    write("a.txt", "base\n");
    git("add", "a.txt");
    git("commit", "-q", "-m", "base");
    git("checkout", "-q", "-b", "feat/a");
    write("f.txt", "feature\n");
    git("add", "f.txt");
    git("commit", "-q", "-m", "feature work");
    git("checkout", "-q", "main");
    write("a.txt", "trunk moved\n");
    git("commit", "-q", "-am", "trunk work");
    git("tag", "v1.0");
    git("-c", "protocol.file.allow=always", "submodule", "add", "-q", lib.dir, "vendor/lib");
    git("commit", "-q", "-m", "add lib");
    git("clone", "-q", "--bare", ".", join(root, "origin.git"));
    git("remote", "add", "origin", join(root, "origin.git"));
    git("fetch", "-q", "origin");
    git("push", "-q", "origin", "main:only-there");
    git("fetch", "-q", "origin");
    git("worktree", "add", "-q", join(root, "side"), "-b", "side");
    write("a.txt", "uncommitted\n");
    git("stash", "push", "-q", "-m", "half done");
  });
  return repo;
}

test("every context menu of the tree and the graph opens by right click and by the menu key", async () => {
  const scratch = privateEnvironment();
  const repo = treeRepo(scratch.root);
  const w = await Window.open({ args: [repo.dir] });
  try {
    await waitForSelected(w, "add lib");
    await w.waitFor(`!!document.querySelector(${JSON.stringify(rowButton("feat/a"))})`);
    for (const s of ["Remotes", "Tags", "Stashes", "Submodules", "Worktrees"]) await w.run(openSection(s));
    const p = new Pointer(w);
    await p.calibrate();

    const cases = [
      ["a commit", ".graph-wrap .row[aria-selected=true]", "Check out this commit", ".graph-wrap"],
      ["a local branch", rowButton("feat/a"), "Check out feat/a"],
      ["the branch HEAD is on", rowButton("main"), "Push"],
      ["a remote branch with a local one", rowButton("origin/main"), "Check out main"],
      ["a remote-only branch", rowButton("origin/only-there"), "Check out as a local branch"],
      ["a tag", rowButton("v1.0 — lightweight"), "Go to the commit"],
      ["a stash", `.repo-tree button.branch[title$="half done"]`, "Apply, keeping the stash"],
      ["a submodule", `.repo-tree button.branch[title^="vendor/lib"]`, "Check out the recorded commit"],
      ["a worktree", `.repo-tree button.branch[title$="/side"]`, "Open in a tab"],
    ];
    for (const [what, selector, first, focusSelector] of cases) {
      await p.rightClick(selector);
      await w.waitFor(`!!document.querySelector('.context-menu[role=menu]')`, 15000);
      const labels = await w.run(menuLabels);
      assert.equal(labels[0], first, `the right-click menu of ${what}: ${labels}`);
      p.keys("Escape");
      await w.waitFor(`!document.querySelector('.context-menu')`, 15000);

      await w.run(`document.querySelector(arguments[0]).focus(); return true;`, focusSelector ?? selector);
      p.keys(what === "a tag" ? "shift+F10" : "Menu");
      await w.waitFor(`!!document.querySelector('.context-menu[role=menu]')`, 15000);
      assert.equal((await w.run(menuLabels))[0], first, `the keyboard menu of ${what}`);
      // The arrows and Escape stay in the menu: Down makes the first enabled item active.
      p.keys("Down");
      assert.equal(
        await w.run(`return document.querySelector('.context-menu .active .label').textContent`),
        await w.run(`return document.querySelector('.context-menu [role=menuitem]:not(:disabled) .label').textContent`),
      );
      p.keys("Escape");
      await w.waitFor(`!document.querySelector('.context-menu')`, 15000);
    }

    // A branch other than the one HEAD is on, while the trunk is out.
    await p.rightClick(rowButton("feat/a"));
    await w.waitFor(`!!document.querySelector('.context-menu[role=menu]')`, 15000);
    const labels = await w.run(menuLabels);
    assert.deepEqual(labels.slice(0, 2), ["Check out feat/a", "Merge into main"]);
    assert.ok(labels.includes("Delete feat/a"));
    assert.ok(!labels.includes("Push"));
    p.keys("Escape");
  } finally {
    await w.close();
    scratch.remove();
  }
});

test("a branch dragged onto another asks what to do; rebasing replays it on the target", async () => {
  const scratch = privateEnvironment();
  const repo = stackRepo(scratch.root);
  const w = await Window.open({ args: [repo.dir] });
  try {
    await waitForSelected(w, "trunk work");
    await w.waitFor(`!!document.querySelector(${JSON.stringify(rowButton("feat/a"))})`);
    const p = new Pointer(w);
    await p.calibrate();
    const from = await p.at(rowButton("feat/a"));
    const to = await p.at(rowButton("main"));
    await p.dragAndDrop(from, to, `document.querySelector('.app').dataset.dialog === 'drop'`);
    // Nothing was dragged on afterwards.
    assert.equal(await w.run(`return document.querySelectorAll('.branch-row.dragging, .branch-row.drop-target').length`), 0);

    // Where the dialog host draws the choice, rebasing restacks feat/a on main.
    const drawn = await w.run(`return !!document.querySelector('[role=dialog]')`);
    if (drawn) {
      const title = await w.run(`return document.querySelector('[role=dialog]').textContent`);
      assert.match(title, /Two branches/);
      await w.run(
        `const b = Array.from(document.querySelectorAll('[role=dialog] button')).find((x) => x.textContent.includes('Rebase feat/a onto main')); b.click(); return true;`,
      );
      const git = gitAt(repo.dir);
      const deadline = Date.now() + 15000;
      for (;;) {
        const base = git("merge-base", "feat/a", "main").trim();
        if (base === git("rev-parse", "main").trim()) break;
        if (Date.now() > deadline) throw new Error("feat/a was never rebased onto main");
        await sleep(200);
      }
      assert.equal(git("log", "--format=%s", "main..feat/a").trim(), "feature work");
    }
  } finally {
    await w.close();
    scratch.remove();
  }
});

// main with one commit and 150 branches of one commit each on it, made in one
// go with git fast-import: a group far longer than the panel.
function longRepo(root) {
  return shapedRepo(root, "long", "main", (git, write) => {
    write("a.txt", "base\n");
    git("add", "a.txt");
    git("commit", "-q", "-m", "base");
    const base = git("rev-parse", "HEAD").trim();
    const lines = [];
    for (let i = 0; i < 150; i++) {
      const name = `topic/b${String(i).padStart(3, "0")}`;
      const text = `${name}\n`;
      lines.push(`commit refs/heads/${name}`, `committer Fixture <fixture@example.com> ${1700001000 + i} +0000`, `data ${text.length}`, text.trimEnd());
      lines.push(`from ${base}`, `M 100644 inline b${i}.txt`, `data ${text.length}`, text.trimEnd(), "");
    }
    execFileSync("git", ["fast-import", "--quiet"], { cwd: git("rev-parse", "--show-toplevel").trim(), input: lines.join("\n") + "\n" });
  });
}

test("a long group draws the rows in view; scrolled rows answer the mouse, the menu key, Tab and a drag", async () => {
  const scratch = privateEnvironment();
  const repo = longRepo(scratch.root);
  const w = await Window.open({ args: [repo.dir] });
  const drawnRows = `return document.querySelectorAll('.repo-tree .branch-row').length`;
  const focusedTitle = `return document.activeElement && document.activeElement.getAttribute('title')`;
  try {
    // 151 branches take the stacks read a while on a busy machine.
    await w.waitFor(`!!document.querySelector('.graph-wrap .row')`, 120000);
    await w.waitFor(
      `Array.from(document.querySelectorAll('.repo-tree button.group-label')).some((b) => /In flight/.test(b.textContent) && /150/.test(b.textContent))`,
      120000,
    );
    const drawn = await w.run(drawnRows);
    assert.ok(drawn > 10 && drawn < 120, `${drawn} rows are drawn for 151 branches`);
    const p = new Pointer(w);
    await p.calibrate();

    // The end of the list, scrolled to, answers the right button.
    // (Set again at every look: a re-read of the repository may redraw the list.)
    await w.waitFor(`((v) => (v.scrollTop = v.scrollHeight, !!document.querySelector(${JSON.stringify(rowButton("topic/b149"))})))(document.querySelector('.repo-tree .tree-scroll'))`, 30000);
    assert.equal(await w.run(`return !!document.querySelector(${JSON.stringify(rowButton("topic/b000"))})`), false);
    await p.rightClick(rowButton("topic/b149"));
    await w.waitFor(`!!document.querySelector('.context-menu[role=menu]')`, 15000);
    assert.equal((await w.run(menuLabels))[0], "Check out topic/b149");
    p.keys("Escape");
    await w.waitFor(`!document.querySelector('.context-menu')`, 15000);

    // A focused row scrolled out of view keeps the focus and its menu key,
    // and Tab goes on to the next branch, which scrolls into view.
    await w.run(`document.querySelector(arguments[0]).focus(); return null;`, rowButton("topic/b140"));
    await w.waitFor(`((v) => (v.scrollTop = 0, !!document.querySelector(${JSON.stringify(rowButton("topic/b000"))})))(document.querySelector('.repo-tree .tree-scroll'))`, 30000);
    assert.equal(await w.run(focusedTitle), "topic/b140");
    p.keys("Menu");
    await w.waitFor(`!!document.querySelector('.context-menu[role=menu]')`, 15000);
    assert.equal((await w.run(menuLabels))[0], "Check out topic/b140");
    p.keys("Escape");
    await w.waitFor(`!document.querySelector('.context-menu')`, 15000);
    assert.equal(await w.run(focusedTitle), "topic/b140");
    p.keys("Tab");
    await w.waitFor(`document.activeElement && document.activeElement.getAttribute('title') === "topic/b141"`, 5000);
    p.keys("Tab");
    await w.waitFor(`document.activeElement && document.activeElement.getAttribute('title') === "topic/b142"`, 5000);
    p.keys("shift+Tab", "shift+Tab", "shift+Tab");
    await w.waitFor(`document.activeElement && document.activeElement.getAttribute('title') === "topic/b139"`, 5000);

    // The last drawn row tabs on to one that was not drawn yet.
    await w.run(`document.querySelector('.repo-tree .tree-scroll').scrollTop = 0; document.activeElement.blur(); return null;`);
    await w.waitFor(`!!document.querySelector(${JSON.stringify(rowButton("topic/b000"))})`);
    const last = await w.run(`const all = document.querySelectorAll('.repo-tree .tree-rows.windowed button.branch');
      const b = all[all.length - 1]; b.focus(); return b.getAttribute('title');`);
    const next = `topic/b${String(Number(last.slice(-3)) + 1).padStart(3, "0")}`;
    p.keys("Tab");
    await w.waitFor(`document.activeElement && document.activeElement.getAttribute('title') === ${JSON.stringify(next)}`, 5000);

    // A row of the long list dragged onto the trunk asks what to do.
    await w.run(`document.querySelector('.repo-tree .tree-scroll').scrollTop = 0; document.activeElement.blur(); return null;`);
    await w.waitFor(`!!document.querySelector(${JSON.stringify(rowButton("topic/b003"))})`);
    const from = await p.at(rowButton("topic/b003"));
    const to = await p.at(rowButton("main"));
    await p.dragAndDrop(from, to, `document.querySelector('.app').dataset.dialog === 'drop'`);
    assert.equal(await w.run(`return document.querySelectorAll('.branch-row.dragging, .branch-row.drop-target').length`), 0);

    // Nothing in the repository moved.
    assert.equal(repo.git("rev-parse", "topic/b003^").trim(), repo.git("rev-parse", "main").trim());
    assert.equal(repo.git("for-each-ref", "--count=200", "refs/heads").trim().split("\n").length, 151);
  } finally {
    await w.close();
    scratch.remove();
  }
});

test("the repository panel's divider follows the pointer, and its width comes back after a restart", async () => {
  const user = privateEnvironment();
  const repo = shapedRepo(user.root, "plain", "main", (git, write) => {
    write("a.txt", "a\n");
    git("add", "a.txt");
    git("commit", "-q", "-m", "only");
  });
  const panelWidth = `return Math.round(document.querySelector('nav.tree-panel').getBoundingClientRect().width)`;
  try {
    let w = await Window.open({ env: user.env, args: [repo.dir] });
    let dragged;
    try {
      await waitForSelected(w, "only");
      const p = new Pointer(w);
      await p.calibrate();
      const before = await w.run(panelWidth);
      assert.equal(before, 286);
      const grip = await p.at('[role=separator][aria-label="Repository panel width"]');
      await p.drag(grip, [grip[0] + 120, grip[1]], 8);
      dragged = await w.run(panelWidth);
      assert.ok(Math.abs(dragged - 406) <= 3, `the panel is ${dragged} px wide`);
      const s = await waitForSession(user.dirs.data, (s) => typeof s["velmor.pane.tree"] === "number" && s["velmor.pane.tree"] !== 286);
      assert.ok(Math.abs(s["velmor.pane.tree"] - dragged) <= 3);
      // Dragging far to the left stops at 150 px.
      const grip2 = await p.at('[role=separator][aria-label="Repository panel width"]');
      await p.drag(grip2, [grip2[0] - 600, grip2[1]], 8);
      assert.equal(await w.run(panelWidth), 150);
      await p.drag(await p.at('[role=separator][aria-label="Repository panel width"]'), grip2, 8);
      dragged = await w.run(panelWidth);
      await waitForSession(user.dirs.data, (s) => s["velmor.pane.tree"] === dragged);
    } finally {
      await w.close();
    }
    w = await Window.open({ env: user.env });
    try {
      await waitForSelected(w, "only");
      assert.equal(await w.run(panelWidth), dragged);
      assert.equal(readSession(user.dirs.data)["velmor.pane.tree"], dragged);
    } finally {
      await w.close();
    }
  } finally {
    user.remove();
  }
});
