// What the application's window tests share beyond the shell's harness:
// fixture repositories of a given shape, the session file on disk, and
// looks at the page's graph, tabs and detail.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { gitAt, sleep } from "../../../shell/tests/window/harness.mjs";

export * from "../../../shell/tests/window/harness.mjs";

// A repository made with git with fixed people and a ticking clock, so the
// newest commit is always the last one made. `steps` runs with a `git`
// function and a `write(name, text)` function. `opened` is the path the
// program answers for it: the real work-tree folder, ending in "/".
export function shapedRepo(parent, name, branch, steps) {
  const dir = join(parent, name);
  mkdirSync(dir, { recursive: true });
  const git = gitAt(dir, "Fixture Person");
  const write = (file, text) => writeFileSync(join(dir, file), text);
  git("init", "-q", "-b", branch);
  steps(git, write);
  return { dir, opened: realpathSync(dir) + "/", git, write };
}

// A linear history on `branch`, one commit per summary (oldest first).
export function linearRepo(parent, name, summaries, branch = "main") {
  return shapedRepo(parent, name, branch, (git, write) => {
    summaries.forEach((s, i) => {
      write("a.txt", `${i}\n`);
      git("add", "a.txt");
      git("commit", "-q", "-m", s);
    });
  });
}

// main: base, then a topic commit beside a trunk commit, joined by a merge.
export function mergeRepo(parent, name = "merged") {
  return shapedRepo(parent, name, "main", (git, write) => {
    write("a.txt", "base\n");
    git("add", "a.txt");
    git("commit", "-q", "-m", "base");
    git("checkout", "-q", "-b", "topic");
    write("t.txt", "topic\n");
    git("add", "t.txt");
    git("commit", "-q", "-m", "topic work");
    git("checkout", "-q", "main");
    write("a.txt", "trunk\n");
    git("commit", "-q", "-am", "trunk work");
    git("merge", "-q", "--no-ff", "-m", "merge topic", "topic");
  });
}

// The session file of the user whose XDG data folder is `dataDir`.
export const sessionFile = (dataDir) => join(dataDir, "dev.velmor.app", "session.json");

export function readSessionText(dataDir) {
  const f = sessionFile(dataDir);
  return existsSync(f) ? readFileSync(f, "utf8") : null;
}

export function readSession(dataDir) {
  const t = readSessionText(dataDir);
  return t === null ? null : JSON.parse(t);
}

export function writeSession(dataDir, object) {
  mkdirSync(join(dataDir, "dev.velmor.app"), { recursive: true });
  writeFileSync(sessionFile(dataDir), JSON.stringify(object));
}

// Waits until `check(session)` holds for the stored session; returns it.
export async function waitForSession(dataDir, check, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    let s = null;
    try {
      s = readSession(dataDir);
    } catch (e) {
      s = null; // between the write and the rename nothing half-written is read, but be patient
    }
    if (s && check(s)) return s;
    if (Date.now() > end) throw new Error("the session never held what was expected; it holds " + JSON.stringify(s));
    await sleep(100);
  }
}

// The stored form of a session object: keys in byte order at every level,
// two spaces per level, no final line break.
export function canonicalSession(value) {
  const sort = (v) => {
    if (Array.isArray(v)) return v.map(sort);
    if (v && typeof v === "object") {
      const out = {};
      for (const k of Object.keys(v).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)))) out[k] = sort(v[k]);
      return out;
    }
    return v;
  };
  return JSON.stringify(sort(value), null, 2);
}

// Page-side looks, as expressions for Window.run / waitFor.
export const look = {
  tabs: `return Array.from(document.querySelectorAll('[role=tab]')).map((t) => ({
           name: t.getAttribute('aria-label'), active: t.getAttribute('aria-selected') === 'true' }))`,
  rows: `return Array.from(document.querySelectorAll('.graph-wrap .row')).map((r) => ({
           summary: r.querySelector('.summary').textContent, short: r.querySelector('.hash').textContent,
           selected: r.getAttribute('aria-selected') === 'true' }))`,
  selectedSummary: `(document.querySelector('.graph-wrap .row[aria-selected=true] .summary') || {}).textContent`,
  detailTitle: `(document.querySelector('.detail .detail-title') || {}).textContent`,
  welcome: `!!document.querySelector('.welcome')`,
};

// Waits until the graph shows `summary` as the selected row and the detail
// pane shows the same commit.
export async function waitForSelected(w, summary, timeoutMs = 15000) {
  await w.waitFor(
    `${look.selectedSummary} === ${JSON.stringify(summary)} && ${look.detailTitle} === ${JSON.stringify(summary)}`,
    timeoutMs,
  );
}

// Presses the button an expression finds once it is there and enabled, in
// the same look: the window disables its buttons while it reads the
// repository, which may start again between two looks.
export function clickWhenEnabled(w, button, timeoutMs) {
  return w.waitFor(`(() => { const b = ${button}; if (!b || b.disabled) return false; b.click(); return true; })()`, timeoutMs);
}

// Clicks the first element matching `selector` inside the page.
export function click(w, selector) {
  return w.run(
    `const el = document.querySelector(arguments[0]); if (!el) return false; el.click(); return true;`,
    selector,
  );
}

// The open dialog's title, or null (a script for `w.run`/`w.waitFor`).
export const dialogTitle = `(document.querySelector('[role=dialog]') || { getAttribute: () => null }).getAttribute('aria-label')`;

// Whether a toast with exactly this text is shown (a script for `w.waitFor`).
export const hasToast = (text) =>
  `Array.from(document.querySelectorAll('.toast .toast-text')).some((t) => t.textContent === ${JSON.stringify(text)})`;

// The main view's prop `name` (its action table or context handlers), found
// through React's own fibres, for starting actions whose menus are drawn
// elsewhere (an expression for `w.run`).
export const mainViewProp = (name) => `(() => {
  const root = document.getElementById('root');
  const key = Object.keys(root).find((k) => k.startsWith('__reactContainer'));
  const stack = [root[key]];
  while (stack.length) {
    const f = stack.pop();
    if (!f) continue;
    if (f.memoizedProps && f.memoizedProps[${JSON.stringify(name)}] && f.memoizedProps.controller) return f.memoizedProps[${JSON.stringify(name)}];
    stack.push(f.sibling, f.child);
  }
  return null;
})()`;

// The ids of the visible X windows titled exactly `title`.
function xwindowsTitled(title) {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`], { encoding: "utf8" }).trim().split("\n").filter(Boolean);
  } catch (e) {
    return []; // xdotool fails when nothing matches
  }
}

// The visible X window titled exactly `title` (a native dialog of the
// program's), waited for.
export async function waitForXWindow(title, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const ids = xwindowsTitled(title);
    if (ids.length) return ids[0];
    if (Date.now() > end) throw new Error(`no window titled "${title}" came up`);
    await sleep(100);
  }
}

// Chooses `folder` in the native folder picker titled `title` (GTK's file
// chooser in folder mode) with the keyboard, as a user would: alt+Home
// leaves the "Recent" view it opens on (there the accept button stays greyed
// and a typed location is never taken), ctrl+l opens the location field,
// the path is typed, Delete drops what the field completed it with (a "/"
// and then the only folder inside, which Return would choose instead) and
// Return selects it. While the picker is still up the keys are given again:
// under load the chooser may still be reading a folder when they arrive.
export async function chooseFolder(title, folder, timeoutMs = 30000) {
  const id = await waitForXWindow(title);
  const end = Date.now() + timeoutMs;
  while (xwindowsTitled(title).includes(id)) {
    if (Date.now() > end) throw new Error(`the picker "${title}" did not take ${folder}`);
    execFileSync("xdotool", ["windowfocus", "--sync", id]);
    await sleep(500);
    execFileSync("xdotool", ["key", "--clearmodifiers", "alt+Home"]);
    await sleep(700);
    execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+l"]);
    await sleep(300);
    execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+a", "BackSpace"]);
    execFileSync("xdotool", ["type", "--delay", "15", folder]);
    await sleep(700);
    execFileSync("xdotool", ["key", "--clearmodifiers", "Delete", "Return"]);
    for (let i = 0; i < 30 && xwindowsTitled(title).includes(id); ++i) await sleep(100);
  }
}
