// The views and dialogs `scripts/screens DIR` photographs, in order, each in
// the light and the dark theme. To add a view, add a step: a file name and
// what brings the window there (`w` is the harness's window, `page` the
// helpers below). Each step starts from the history view with no dialog open.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { Window, privateEnvironment, shapedRepo, sleep } from "../../app/tests/window/support.mjs";
import { forgeEnv, startForge, storeToken } from "../../app/tests/window/forge.mjs";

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
  // The settings' other sections, and the account panes against the loopback forge.
  ...["Identity", "Appearance"].map((section) => ({
    name: `settings-${section.toLowerCase()}`,
    show: async (w, page) => {
      await page.dialog({ kind: "settings" });
      await page.press(".settings-nav", section);
    },
  })),
  {
    name: "settings-add-account",
    show: async (w, page) => {
      await page.dialog({ kind: "settings" });
      await page.press(".settings-pane", "Add an account");
    },
  },
  {
    name: "settings-repositories",
    forge: true,
    show: async (w, page) => {
      await page.dialog({ kind: "settings" });
      await w.waitFor(`!!document.querySelector('.account')`);
      await page.press(".account", "Repositories");
      await w.waitFor(`!!document.querySelector('.repo-list .repo')`);
    },
  },
  {
    name: "pulls",
    forge: true,
    show: async (w, page) => {
      await page.set(`{ mode: 'pulls' }`);
      await w.waitFor(`!!document.querySelector('.pulls-panel .pull')`);
    },
  },
  {
    name: "pulls-review",
    forge: true,
    show: async (w, page) => {
      await page.set(`{ mode: 'pulls' }`);
      await w.waitFor(`!!document.querySelector('.pulls-panel .pull')`);
      await page.press(".pulls-panel .pull", "Review");
      await w.waitFor(`!!document.querySelector('.review .review-row')`);
    },
  },
];

// What the loopback forge answers for the fixture's remote "team/work" and
// its account: open pull requests, one discussion, the account's repositories.
const forgeToken = "tok-screens";
function forgeAnswers(host) {
  const base = "/api/v3/repos/team/work";
  const pull = (number, title, author, source, extra = {}) => ({
    number, title, user: { login: author }, head: { ref: source }, base: { ref: "main" },
    html_url: `https://${host}/team/work/pull/${number}`, review_comments: 0, ...extra,
  });
  const repo = (name, description, priv) => ({ full_name: `team/${name}`, clone_url: `https://${host}/team/${name}.git`, description, private: priv });
  return {
    [`${base}/pulls?state=open&per_page=50`]: JSON.stringify([
      pull(12, "Count in digits and add a line", "ada", "feature", { review_comments: 2 }),
      pull(13, "Add the answer", "ada", "feature-part-2", { draft: true }),
      pull(9, "Translate the README", "lin", "docs/translate"),
    ]),
    [`${base}/pulls/12/reviews?per_page=100`]: JSON.stringify([
      { state: "APPROVED", user: { login: "grace" }, body: "Reads **much** better." },
      { state: "CHANGES_REQUESTED", user: { login: "linus" }, body: "Keep `two` spelled out in the heading." },
    ]),
    [`${base}/pulls/12/comments?per_page=100`]: JSON.stringify([
      { user: { login: "linus" }, body: "Why a digit here?", path: "a.txt", line: 2, diff_hunk: "@@ -1,3 +1,4 @@\n one\n-two\n+2" },
    ]),
    [`${base}/issues/12/comments?per_page=100`]: JSON.stringify([
      { user: { login: "ada" }, body: "Ready for another look.\n\n> Keep `two` spelled out\n\nDone in the heading." },
    ]),
    "/api/v3/user": JSON.stringify({ login: "ada" }),
    "/api/v3/user/repos?per_page=50&sort=pushed&affiliation=owner,collaborator,organization_member": JSON.stringify([
      repo("work", "The fixture of these screenshots", true),
      repo("notes", "Meeting notes", false),
      repo("site", "", false),
    ]),
  };
}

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
    reset: () =>
      w.run(`const c = ${mainView}.controller; c.openDialog(null); c.set({ paletteOpen: false, openFile: null, openPull: null, mode: 'history' }); return null;`),
    // Clicks the button reading `text` in the first element matching `scope`.
    press: async (scope, text) => {
      await w.waitFor(
        `Array.from(document.querySelectorAll(${JSON.stringify(scope + " button")})).some((b) => b.textContent === ${JSON.stringify(text)})`,
      );
      await w.run(
        `Array.from(document.querySelectorAll(arguments[0] + ' button')).find((b) => b.textContent === arguments[1]).click(); return null;`,
        scope,
        text,
      );
    },
  };
}

async function main() {
  const out = process.argv[2];
  mkdirSync(out, { recursive: true });
  const scratch = privateEnvironment();
  const repo = fixture(scratch.root);
  // With the test forge built, the fixture's remote is on it and an account
  // is signed in; without it the forge's steps are left out.
  const forge = process.env.VELMOR_TEST_FORGE ? await startForge() : null;
  let env = scratch.env;
  if (forge) {
    await forge.answer(forgeAnswers(forge.host), forgeToken);
    storeToken(scratch, forge, forgeToken, "ada");
    repo.git("remote", "set-url", "origin", `https://${forge.host}/team/work.git`);
    repo.git("config", "velmor.forge", "github");
    repo.git("config", "--file", join(scratch.dirs.home, ".gitconfig"), `velmor.account.${forge.host}.kind`, "github");
    env = forgeEnv(scratch, forge);
  }
  // The last commit on main gives the undo dialog something to undo.
  const w = await Window.open({ env, args: [repo.dir] });
  try {
    await w.waitFor(`!!document.querySelector('.graph-wrap .row') && !!document.querySelector('.statusbar')`, 30000);
    const page = helpers(w);
    for (const theme of ["light", "dark"]) {
      await page.theme(theme);
      for (const step of steps) {
        if (step.forge && !forge) continue;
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
    if (forge) await forge.stop();
    scratch.remove();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
