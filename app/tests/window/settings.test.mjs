// The settings in the real window: a forge account signed in with a token
// (against the loopback forge), listed, its repositories searched, one cloned
// over ssh into a folder chosen in the native picker, signed out;
// the repository's identity set and dropped; theme,
// background and diff choices kept for the next start.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  Window, chooseFolder, click, dialogTitle, hasToast, linearRepo, look, privateEnvironment, waitForSelected, waitForSession,
} from "./support.mjs";
import { forgeEnv, startForge, storeToken } from "./forge.mjs";

// Opens the settings with the user's key, on the section named.
async function openSettings(w, section) {
  w.keys("ctrl+comma");
  await w.waitFor(`${dialogTitle} === "Settings"`);
  if (section) {
    await w.run(
      `Array.from(document.querySelectorAll('.settings-nav button')).find((b) => b.textContent === arguments[0]).click(); return null;`,
      section,
    );
    await w.waitFor(`(document.querySelector('.settings-nav [aria-current=true]') || {}).textContent === ${JSON.stringify(section)}`);
  }
}

// Focuses the field matching `selector`, empties it and types `text` as a user would.
async function fill(w, selector, text) {
  const found = await w.run(
    `const el = document.querySelector(arguments[0]); if (!el) return false; el.focus(); el.select && el.select(); return true;`,
    selector,
  );
  assert.ok(found, `no field ${selector}`);
  execFileSync("xdotool", ["windowfocus", "--sync", w.xwindow()]);
  execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+a", "BackSpace"]);
  if (text !== "") execFileSync("xdotool", ["type", "--delay", "20", text]);
  await w.waitFor(`(document.querySelector(${JSON.stringify(selector)}) || {}).value === ${JSON.stringify(text)}`);
}

// Clicks the button with exactly this text inside `scope`.
function press(w, scope, text) {
  return w.run(
    `const b = Array.from(document.querySelectorAll(arguments[0] + ' button')).find((x) => x.textContent === arguments[1]);
     if (!b || b.disabled) return false; b.click(); return true;`,
    scope,
    text,
  );
}

const accountRows = `Array.from(document.querySelectorAll('.account')).map((a) =>
  a.querySelector('.account-host').textContent + ' | ' + a.querySelector('.account-what').textContent)`;
const repoNames = `Array.from(document.querySelectorAll('.repo .repo-name')).map((r) => r.textContent)`;

// A bare repository served by the forge's sshd, reached as localhost (the
// account's own host): the user's key and the server's host key in the
// user's ~/.ssh, as ssh expects them. Returns its ssh URL and its tip.
function servedOverSsh(user, forge, name, summaries) {
  const seed = linearRepo(user.root, `${name}-seed`, summaries);
  const bare = join(user.root, "served", `${name}.git`);
  execFileSync("git", ["clone", "-q", "--bare", seed.dir, bare], { env: user.env });
  const ssh = join(user.dirs.home, ".ssh");
  mkdirSync(ssh, { recursive: true, mode: 0o700 });
  copyFileSync(forge.ssh.key, join(ssh, "id_ed25519"));
  chmodSync(join(ssh, "id_ed25519"), 0o600);
  writeFileSync(join(ssh, "known_hosts"), forge.ssh.knownHosts.replace(/^\[127\.0\.0\.1\]/, "[localhost]"));
  return { url: `ssh://${forge.ssh.user}@localhost:${forge.ssh.port}${bare}`, tip: seed.git("rev-parse", "HEAD").trim() };
}

test("an account signed in with a token is listed, its repositories searched and one cloned over ssh into a new tab", async () => {
  const user = privateEnvironment();
  const repo = linearRepo(user.root, "local", ["start"]);
  const token = "tok-window-7";
  const forge = await startForge({ ssh: true });
  const served = servedOverSsh(user, forge, "stacked", ["stacked base", "stacked top"]);
  // The folder cloned into holds another beside the clone, so the picker's
  // location field has no single name inside it to complete to.
  const clones = join(user.root, "clones");
  mkdirSync(join(clones, "older"), { recursive: true });
  const stacked = { full_name: "octo/stacked", clone_url: served.url, description: "Stacked branches", private: true };
  const other = { full_name: "octo/notes", clone_url: `https://${forge.host}/octo/notes.git`, description: "", private: false };
  await forge.answer(
    {
      "/api/v3/user": JSON.stringify({ login: "octo" }),
      "/api/v3/user/repos?per_page=50&sort=pushed&affiliation=owner,collaborator,organization_member": JSON.stringify([stacked, other]),
      "/api/v3/search/repositories?per_page=50&q=stack+user:@me": JSON.stringify({ items: [stacked] }),
    },
    token,
  );
  const credentials = storeToken(user, forge, null);
  const git = (...a) => execFileSync("git", a, { env: user.env, encoding: "utf8" }).trim();
  let w = null;
  try {
    w = await Window.open({ env: forgeEnv(user, forge), args: [repo.dir] });
    await waitForSelected(w, "start");
    await openSettings(w, "Accounts");
    await w.waitFor(`document.querySelector('.settings-pane').textContent.includes("No hosts yet")`);

    // The form: GitHub on the forge's own address, checked, then saved.
    assert.equal(await press(w, ".settings-pane", "Add an account"), true);
    await fill(w, 'input[placeholder="git.example.com"]', forge.host);
    await fill(w, 'input[placeholder="your account name on that host"]', "typed-name");
    await fill(w, "input[type=password]", token);
    assert.equal(await press(w, ".settings-actions", "Check it"), true);
    await w.waitFor(`(document.querySelector('.settings-ok') || {}).textContent === ${JSON.stringify(`${forge.host} says this token belongs to octo.`)}`);
    assert.equal(await press(w, ".settings-actions", "Save"), true);
    await w.waitFor(`${accountRows}.join(' / ') === ${JSON.stringify(`${forge.host} | Signed in as octo · GitHub`)}`);
    // Stored where git keeps it, and nowhere in the program's own files.
    assert.equal(
      execFileSync("git", ["credential", "fill"], {
        env: { ...user.env, GIT_TERMINAL_PROMPT: "0" }, encoding: "utf8", input: `protocol=https\nhost=${forge.host}\n\n`,
      }),
      `protocol=https\nhost=${forge.host}\nusername=octo\npassword=${token}\n`,
    );
    assert.equal(git("config", "--global", `velmor.account.${forge.host}.kind`), "github");
    const copies = spawnSync("grep", ["-rl", token, user.dirs.data, user.dirs.config, user.dirs.cache], { encoding: "utf8" });
    assert.equal(copies.stdout, "", "the token is kept nowhere but the credential store");
    assert.ok(readFileSync(credentials, "utf8").includes(token));

    // Its repositories, narrowed by a search typed into the focused field.
    assert.equal(await press(w, ".account", "Repositories"), true);
    await w.waitFor(`${repoNames}.join('|') === "octo/stackedPrivate|octo/notes"`);
    assert.equal(await w.run(`return document.activeElement.placeholder`), "Part of a name");
    execFileSync("xdotool", ["windowfocus", "--sync", w.xwindow()]);
    execFileSync("xdotool", ["type", "--delay", "20", "stack"]);
    await w.waitFor(`${repoNames}.join('|') === "octo/stackedPrivate"`);
    assert.equal(await w.run(`return document.querySelector('.repo .repo-what').textContent`), "Stacked branches");

    // Cloned into a folder chosen in the picker: the settings close and the
    // clone opens in a tab of its own beside the first.
    assert.equal(await press(w, ".repo", "Clone"), true);
    await chooseFolder("Clone into", clones);
    await w.waitFor(`${dialogTitle} === null`, 30000);
    await w.waitFor(`(() => { ${look.tabs} })().length === 2`, 30000);
    assert.deepEqual(await w.run(look.tabs), [{ name: "local", active: false }, { name: "stacked", active: true }]);
    await waitForSelected(w, "stacked top");
    const copy = join(clones, "stacked");
    assert.equal(git("-C", copy, "rev-parse", "HEAD"), served.tip);
    assert.equal(git("-C", copy, "remote", "get-url", "origin"), served.url);
    assert.equal(git("-C", copy, "status", "--porcelain"), "");

    // Cloned again into the same folder: refused in the pane, the settings
    // stay open and the first clone is left as it was.
    await openSettings(w, "Accounts");
    await w.waitFor(`${accountRows}.join(' / ') === ${JSON.stringify(`${forge.host} | Signed in as octo · GitHub`)}`);
    assert.equal(await press(w, ".account", "Repositories"), true);
    await w.waitFor(`${repoNames}.join('|') === "octo/stackedPrivate|octo/notes"`);
    assert.equal(await press(w, ".repo", "Clone"), true);
    await chooseFolder("Clone into", clones);
    await w.waitFor(`(document.querySelector('.settings-error') || {}).textContent === ${JSON.stringify(`'${copy}' exists and is not an empty directory`)}`, 30000);
    assert.equal(await w.run(`return ${dialogTitle}`), "Settings");
    assert.equal((await w.run(look.tabs)).length, 2);
    assert.equal(git("-C", copy, "rev-parse", "HEAD"), served.tip);
    assert.equal(git("-C", copy, "status", "--porcelain"), "");

    // Signed out again: gone from the list and from the credential store.
    assert.equal(await press(w, ".settings-actions", "Back"), true);
    assert.equal(await press(w, ".account", "Sign out"), true);
    await w.waitFor(`document.querySelector('.settings-pane').textContent.includes("No hosts yet")`);
    assert.equal(readFileSync(credentials, "utf8").includes(token), false);
    assert.equal(spawnSync("git", ["config", "--global", `velmor.account.${forge.host}.kind`], { env: user.env }).status, 1);
  } finally {
    if (w) await w.close();
    await forge.stop();
    user.remove();
  }
});

test("the repository's identity is set from the settings and dropped again; git config follows", async () => {
  const user = privateEnvironment();
  const repo = linearRepo(user.root, "named", ["start"]);
  const local = (key) => spawnSync("git", ["-C", repo.dir, "config", "--local", key], { env: user.env, encoding: "utf8" });
  const w = await Window.open({ env: user.env, args: [repo.dir] });
  try {
    await waitForSelected(w, "start");
    await openSettings(w, "Identity");
    // Inherited from the global configuration: shown as placeholders, nothing to drop.
    assert.deepEqual(
      await w.run(`return Array.from(document.querySelectorAll('.settings-pane input')).map((i) => [i.value, i.placeholder])`),
      [["", "Window Test"], ["", "window@example.com"]],
    );
    assert.equal(await press(w, ".settings-actions", "Use the global one"), false);
    await fill(w, ".settings-pane input[type=text]", "  Ada Lovelace ");
    await fill(w, ".settings-pane input[type=email]", "ada@example.org");
    assert.equal(await press(w, ".settings-actions", "Set for this repository"), true);
    await w.waitFor(hasToast("Identity set for this repository"));
    assert.equal(local("user.name").stdout, "Ada Lovelace\n");
    assert.equal(local("user.email").stdout, "ada@example.org\n");

    // Opened again, the pane reads the repository's own identity and offers to drop it.
    await click(w, "[role=dialog] .dialog-actions .button-primary");
    await w.waitFor(`${dialogTitle} === null`);
    await openSettings(w, "Identity");
    await w.waitFor(`Array.from(document.querySelectorAll('.settings-pane input')).map((i) => i.value).join('|') === "Ada Lovelace|ada@example.org"`);
    assert.equal(await press(w, ".settings-actions", "Use the global one"), true);
    await w.waitFor(hasToast("Back to your global identity"));
    assert.equal(local("user.name").status, 1);
    assert.equal(local("user.email").status, 1);
    // The global identity is untouched.
    assert.equal(execFileSync("git", ["-C", repo.dir, "config", "user.name"], { env: user.env, encoding: "utf8" }), "Window Test\n");
  } finally {
    await w.close();
    user.remove();
  }
});

test("theme, background and diff choices made in the settings are back after a restart", async () => {
  const user = privateEnvironment();
  const repo = linearRepo(user.root, "looks", ["start"]);
  const tick = (label) =>
    w.run(
      `const l = Array.from(document.querySelectorAll('.settings-pane label.choice')).find((x) => x.querySelector('.choice-label').textContent === arguments[0]);
       if (!l) return false; l.querySelector('input').click(); return true;`,
      label,
    );
  const ticked = `Array.from(document.querySelectorAll('.settings-pane label.choice')).filter((l) => l.querySelector('input').checked)
    .map((l) => l.querySelector('.choice-label').textContent).join('|')`;
  let w = await Window.open({ env: user.env, args: [repo.dir] });
  try {
    await waitForSelected(w, "start");
    await openSettings(w, "Appearance");
    // The defaults: the system's theme, the kana background, unified diffs.
    assert.equal(await w.run(`return ${ticked}`), "Follow the system|Kana behind the window");
    assert.equal(await w.run("return !!document.querySelector('.app canvas.telling')"), true);
    for (const label of ["Dark", "Kana behind the window", "Side by side", "Hide whitespace-only changes"]) assert.equal(await tick(label), true, label);
    await w.waitFor(`document.documentElement.getAttribute('data-theme') === "dark"`);
    await w.waitFor(`!document.querySelector('.app canvas.telling')`);
    const s = await waitForSession(user.dirs.data, (s) => s["velmor.theme"] === "dark" && s["velmor.texture"] === false && !!s["velmor.diff"] && s["velmor.diff"].ignoreWhitespace === true);
    assert.deepEqual(s["velmor.diff"], { mode: "split", wrap: false, ignoreWhitespace: true });
  } finally {
    await w.close();
  }

  w = await Window.open({ env: user.env });
  try {
    await waitForSelected(w, "start");
    assert.equal(await w.run("return document.documentElement.getAttribute('data-theme')"), "dark");
    assert.equal(await w.run("return !!document.querySelector('.app canvas.telling')"), false);
    await openSettings(w, "Appearance");
    assert.equal(await w.run(`return ${ticked}`), "Dark|Side by side|Hide whitespace-only changes");
    // The background and the system's theme back again.
    assert.equal(await tick("Kana behind the window"), true);
    assert.equal(await tick("Follow the system"), true);
    await w.waitFor(`!!document.querySelector('.app canvas.telling') && !document.documentElement.hasAttribute('data-theme')`);
    await waitForSession(user.dirs.data, (s) => s["velmor.theme"] === "system" && s["velmor.texture"] === true);
  } finally {
    await w.close();
    user.remove();
  }
});
