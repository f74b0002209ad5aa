// The native menu: own items send "menu" with their id to the page; the
// standard items stay native. Driven with real key presses through xdotool.
import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { Window, sleep } from "./harness.mjs";

describe("the menu", () => {
  let w;
  before(async () => {
    w = await Window.open();
    const id = await w.runAsync(`
      const done = arguments[0];
      window.__heard = [];
      window.__VELMOR__.listen("menu", (payload) => window.__heard.push(payload)).then(done, (e) => done("error: " + e));`);
    assert.equal(typeof id, "number");
  });
  after(() => w?.close());
  beforeEach(() => w.run("window.__heard.length = 0; return null;"));

  const heard = () => w.run("return window.__heard.slice()");

  async function expectHeard(expected) {
    for (let i = 0; i < 50; ++i) {
      if ((await heard()).length >= expected.length) break;
      await sleep(100);
    }
    await sleep(300);  // nothing more may follow
    assert.deepEqual(await heard(), expected);
  }

  test("accelerators send their item's id", async () => {
    w.keys("ctrl+w");
    await expectHeard(["close-tab"]);
    await w.run("window.__heard.length = 0; return null;");
    w.keys("ctrl+r");
    await expectHeard(["refresh"]);
  });

  test("an item chosen in the menu by keyboard sends its id", async () => {
    // F10 opens File; its third item is Refresh.
    w.keys("F10", "Down", "Down", "Down", "Return");
    await expectHeard(["refresh"]);
  });

  test("the Branch and View items' accelerators send their ids; New Branch is the first Branch item reached", async () => {
    for (const [key, id] of [["ctrl+shift+n", "new-branch"], ["ctrl+shift+s", "stash"], ["ctrl+k", "commands"], ["ctrl+comma", "settings"]]) {
      await w.run("window.__heard.length = 0; return null;");
      w.keys(key);
      await expectHeard([id]);
    }
    await w.run("window.__heard.length = 0; return null;");
    w.keys("F10", "Right", "Right", "Down", "Return");
    await expectHeard(["new-branch"]);
  });

  test("in Help, the keyboard help is the first item reached, then the update check", async () => {
    w.keys("F10", "Left", "Down", "Return");
    await expectHeard(["keyboard"]);
    await w.run("window.__heard.length = 0; return null;");
    w.keys("F10", "Left", "Down", "Down", "Return");
    await expectHeard(["check-updates"]);
  });

  test("Shift+/ is shown but left to the page: typing ? reaches the page and sends nothing", async () => {
    await w.run("window.__keys = []; addEventListener('keydown', (e) => window.__keys.push(e.key), true); return null;");
    w.keys("question");
    await sleep(500);
    assert.deepEqual(await heard(), []);
    assert.deepEqual(await w.run("return window.__keys.filter((k) => k !== 'Shift')"), ["?"]);
  });

  test("the editing keys shown in the Edit menu reach the page", async () => {
    await w.run(`window.__ctrlKeys = [];
      addEventListener('keydown', (e) => { if (e.ctrlKey && e.key !== 'Control') window.__ctrlKeys.push(e.key); }, true);
      return null;`);
    w.keys("ctrl+x", "ctrl+c", "ctrl+v", "ctrl+a");
    await sleep(500);
    assert.deepEqual(await w.run("return window.__ctrlKeys"), ["x", "c", "v", "a"]);
    assert.deepEqual(await heard(), []);
    // Close whatever the page opened for its own "?" key.
    w.keys("Escape");
  });

  test("the edit items send nothing when chosen", async () => {
    // F10 opens File, Right moves to Edit; Undo and Redo are disabled, so the
    // first item reached is Cut, then Copy.
    w.keys("F10", "Right", "Down", "Return");
    w.keys("F10", "Right", "Down", "Down", "Return");
    await sleep(500);
    assert.deepEqual(await heard(), []);
  });

  // The toolkit's About dialog, once it shows (its window's id).
  async function aboutWindow() {
    let about = "";
    for (let i = 0; i < 50 && !about; ++i) {
      try {
        about = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "Velmor"], { encoding: "utf8" })
          .trim().split("\n").filter((id) => id !== w.xwindowOrNull()).join("");
      } catch (e) {
        // not yet
      }
      if (!about) await sleep(100);
    }
    return about;
  }

  test("About opens the toolkit's own dialog and sends nothing", async () => {
    w.keys("F10", "Left", "Up", "Return");
    const about = await aboutWindow();
    assert.ok(about, "the About dialog opened");
    const name = execFileSync("xprop", ["-id", about, "WM_NAME"], { encoding: "utf8" });
    assert.match(name, /About Velmor/);
    execFileSync("xdotool", ["windowfocus", "--sync", about]);
    execFileSync("xdotool", ["key", "Escape"]);
    await sleep(300);
    assert.deepEqual(await heard(), []);
  });
});
