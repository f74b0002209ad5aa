// The views and dialogs `scripts/screens DIR` photographs, in order, each in
// the light and the dark theme. To add a view, add a step: a file name and
// what brings the window there (`w` is the harness's window, `page` the
// helpers below). Each step starts from the history view with no dialog open.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { Window, privateEnvironment, shapedRepo, sleep } from "../../app/tests/window/support.mjs";

const ID = "HEAD"; // dialogs given a revision show the one HEAD names

const steps = [
  { name: "history", show: async () => {} },
  {
    name: "history-file",
    show: async (w, page) => {
      await w.waitFor(`!!document.querySelector('.detail')`);
      await page.set(`{ openFile: c.getState().commitDetail && c.getState().commitDetail.files[0] ? c.getState().commitDetail.files[0].path : null }`);
    },
  },
  {
    name: "changes-diff",
    show: async (w, page) => {
      await page.set(`{ mode: 'changes' }`);
      await w.waitFor(`!!document.querySelector('.diff-wrap')`);
    },
  },
  { name: "palette", show: (w, page) => page.action("openPalette") },
  // One step per dialog kind, opened with the fields that kind takes.
  ...[
    { kind: "shortcuts" },
    { kind: "undo", undoable: "live" },
    { kind: "clone" },
    { kind: "add-remote" },
    { kind: "name-remote", url: "git@example.com:team/work.git" },
    { kind: "rename-remote", remote: "origin" },
    { kind: "remove-remote", remote: "origin" },
    { kind: "remote-url", remote: "origin" },
    { kind: "goto" },
    { kind: "tag", rev: ID },
    { kind: "new-branch" },
    { kind: "new-branch", at: ID, variant: "at" },
    { kind: "rename-branch", branch: "feature" },
    { kind: "delete-branch", branch: "feature", safe: false },
    { kind: "delete-branch", branch: "landed", safe: true, variant: "safe" },
    { kind: "discard", file: "a.txt" },
    { kind: "untrack", file: "build.log", pattern: "*.log" },
    { kind: "drop", dragged: "feature", onto: "main" },
    { kind: "restack-dirty", branch: "feature", parent: "main", from: null },
    { kind: "blocked", branch: "feature", files: Array.from({ length: 12 }, (_, i) => `src/module${i + 1}.ts`) },
    { kind: "worktree" },
    { kind: "reset", rev: ID },
    { kind: "identity" },
    { kind: "settings" },
    { kind: "finished" },
    { kind: "ignore", file: "build.log" },
    { kind: "absorb", plan: { targets: [], unplaced: [] } },
    { kind: "rewrite", steps: [] },
  ].map((d) => ({
    name: `dialog-${d.kind}${d.variant ? `-${d.variant}` : ""}`,
    show: async (w, page) => {
      const { variant: _v, ...dialog } = d;
      await page.dialog(dialog);
    },
  })),
];

// A small stack on a trunk, a landed branch, a remote, a stash and an
// uncommitted change, so every view has something to show.
function fixture(parent) {
  return shapedRepo(parent, "work", "main", (git, write) => {
    write("a.txt", "one\ntwo\nthree\n");
    write("README.md", "# work\n\nA fixture for screenshots.\n");
    git("add", ".");
    git("commit", "-q", "-m", "Start the project");
    git("checkout", "-q", "-b", "landed");
    write("b.txt", "landed\n");
    git("add", "b.txt");
    git("commit", "-q", "-m", "Work that is already on main");
    git("checkout", "-q", "main");
    git("merge", "-q", "--ff-only", "landed");
    git("checkout", "-q", "-b", "feature");
    write("a.txt", "one\n2\nthree\nfour\n");
    git("commit", "-q", "-am", "Count in digits and add a line");
    git("checkout", "-q", "-b", "feature-part-2");
    write("c.ts", "export const answer = 42;\n");
    git("add", "c.ts");
    git("commit", "-q", "-m", "Add the answer");
    git("checkout", "-q", "main");
    write("a.txt", "one\ntwo\nthree\nmore on main\n");
    git("commit", "-q", "-am", "Keep going on main");
    git("remote", "add", "origin", "git@example.com:team/work.git");
    write("README.md", "# work\n\nA fixture for screenshots.\nStashed line.\n");
    git("stash", "push", "-q", "-m", "an idea for later");
    write("a.txt", "one\ntwo, edited\nthree\nmore on main\n");
  });
}

// Page helpers: the App's controller and actions, reached through the main view.
function helpers(w) {
  const mainView = `(() => {
    const root = document.getElementById('root');
    const key = Object.keys(root).find((k) => k.startsWith('__reactContainer'));
    const stack = [root[key]];
    while (stack.length) {
      const f = stack.pop();
      if (!f) continue;
      if (f.memoizedProps && f.memoizedProps.actions && f.memoizedProps.controller) return f.memoizedProps;
      stack.push(f.sibling, f.child);
    }
    return null;
  })()`;
  return {
    set: (patch) => w.run(`const c = ${mainView}.controller; c.set(${patch}); return null;`),
    action: (name) => w.run(`${mainView}.actions[${JSON.stringify(name)}](); return null;`),
    dialog: (d) =>
      w.run(
        `const c = ${mainView}.controller; const d = arguments[0];
         if (d.undoable === 'live') d.undoable = c.getState().undoRecord;
         c.openDialog(d); return null;`,
        d,
      ),
    theme: (t) => w.run(`${mainView}.controller.setTheme(arguments[0]); return null;`, t),
    reset: () => w.run(`const c = ${mainView}.controller; c.openDialog(null); c.set({ paletteOpen: false, openFile: null, mode: 'history' }); return null;`),
  };
}

async function main() {
  const out = process.argv[2];
  mkdirSync(out, { recursive: true });
  const scratch = privateEnvironment();
  const repo = fixture(scratch.root);
  // The last commit on main gives the undo dialog something to undo.
  const w = await Window.open({ args: [repo.dir] });
  try {
    await w.waitFor(`!!document.querySelector('.graph-wrap .row') && !!document.querySelector('.statusbar')`, 30000);
    const page = helpers(w);
    for (const theme of ["light", "dark"]) {
      await page.theme(theme);
      for (const step of steps) {
        await page.reset();
        await sleep(150);
        await step.show(w, page);
        await sleep(400); // let the view settle and the fonts paint
        const file = join(out, `${step.name}-${theme}.png`);
        await w.screenshot(file);
        console.log(file);
      }
    }
  } finally {
    await w.close();
    scratch.remove();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
