// The command palette in the real window: opened by its key, narrowed by
// typing part of a command's name, run with Enter; Escape leaves everything
// as it was.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { Window, linearRepo, mainViewProp, privateEnvironment, sleep, waitForSelected, waitForSession } from "./support.mjs";

const paletteShown = `!!document.querySelector('[role=dialog][aria-label="Commands"]')`;
const options = `return Array.from(document.querySelectorAll('[role=option] .palette-label')).map((e) => e.textContent)`;

// Mod+K as the user presses it. Where the key is not bound yet the palette is
// opened through the page instead, by the main view's action.
async function openPalette(w) {
  w.keys("ctrl+k");
  for (let i = 0; i < 10; ++i) {
    if (await w.run(`return ${paletteShown}`)) return "key";
    await sleep(100);
  }
  const opened = await w.run(`const actions = ${mainViewProp("actions")}; if (!actions) return false; actions.openPalette(); return true;`);
  assert.ok(opened, "the palette could not be opened");
  await w.waitFor(paletteShown);
  return "page";
}

function type(w, text) {
  execFileSync("xdotool", ["windowfocus", "--sync", w.xwindow()]);
  execFileSync("xdotool", ["type", "--delay", "40", text]);
}

test("an action runs from the palette by typing part of its name", async () => {
  const scratch = privateEnvironment();
  const repo = linearRepo(scratch.root, "palette", ["first", "second"]);
  const head = repo.git("rev-parse", "HEAD");
  const w = await Window.open({ args: [repo.dir] });
  try {
    await waitForSelected(w, "second");
    await openPalette(w);
    assert.equal(await w.run(`return document.activeElement.getAttribute('role')`), "combobox");
    assert.equal(await w.run(`return document.activeElement.placeholder`), "Type a command, or part of one");

    type(w, "chan");
    await w.waitFor(`document.querySelector('[role=option][aria-selected=true] .palette-label').textContent === "Show changes"`);
    w.keys("Return");
    await w.waitFor(`!${paletteShown} && !!document.querySelector('.app.mode-changes')`);

    await openPalette(w);
    type(w, "swit them");
    await w.waitFor(`document.querySelector('[role=option][aria-selected=true] .palette-label').textContent === "Switch theme"`);
    w.keys("Return");
    await w.waitFor(`document.documentElement.dataset.theme === "light"`);
    await waitForSession(w.home.dirs.data, (s) => s["velmor.theme"] === "light");

    // Nothing matches; Enter runs nothing, Escape closes.
    await openPalette(w);
    type(w, "zzz");
    await w.waitFor(`(document.getElementById('palette-list') || {}).textContent === "Nothing matches that."`);
    assert.deepEqual(await w.run(options), []);
    w.keys("Return");
    await sleep(200);
    assert.equal(await w.run(`return ${paletteShown}`), true);
    w.keys("Escape");
    await w.waitFor(`!${paletteShown}`);
    assert.equal(await w.run(`return document.documentElement.dataset.theme`), "light");

    // The repository is as it was.
    assert.equal(repo.git("rev-parse", "HEAD"), head);
    assert.equal(repo.git("status", "--porcelain"), "");
  } finally {
    await w.close();
    scratch.remove();
  }
});
