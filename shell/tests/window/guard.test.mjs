// What a page or the environment must not get from the window: WebKit's
// remote inspector in the shipped program, the engine's own context menu, and
// a reload that would run the page's start-up again.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { connect, createServer } from "node:net";
import { join } from "node:path";
import { Window, endProcesses, privateEnvironment, sleep } from "./harness.mjs";

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Whether something accepts connections on the port.
function listening(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port });
    socket.setTimeout(2000);
    socket.on("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
    socket.on("timeout", () => {
      socket.destroy();
      resolve(false);
    });
  });
}

test("the shipped program starts no remote inspector, whatever its environment asks", async () => {
  const user = privateEnvironment();
  const [httpPort, serverPort] = [await freePort(), await freePort()];
  const session = join(user.dirs.data, "dev.velmor.app", "session.json");
  mkdirSync(join(user.dirs.data, "dev.velmor.app"), { recursive: true });
  const stored = '{\n  "velmor.theme": "dark"\n}';
  writeFileSync(session, stored);
  const before = statSync(session).mtimeMs;
  const program = spawn(process.env.VELMOR_PROGRAM, [], {
    env: {
      ...user.env,
      WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${httpPort}`,
      WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${serverPort}`,
    },
    stdio: "ignore",
  });
  try {
    // The page has started once it has stored the session (it writes the
    // theme at start).
    for (let i = 0; i < 300 && statSync(session).mtimeMs === before; ++i) await sleep(100);
    assert.notEqual(statSync(session).mtimeMs, before, "the page started and wrote its session");
    await sleep(1000);
    assert.equal(program.exitCode, null, "the program runs");
    assert.equal(await listening(httpPort), false, "nothing listens on the inspector's HTTP address");
    assert.equal(await listening(serverPort), false, "nothing listens on the inspector's address");
    assert.equal(readFileSync(session, "utf8"), stored);
  } finally {
    await endProcesses(user.env.HOME);
    user.remove();
  }
});

// The windows the X server shows (menus included), by id.
const shownWindows = () =>
  new Set(
    execFileSync("xdotool", ["search", "--onlyvisible", "--name", ""], { encoding: "utf8" }).trim().split("\n").filter(Boolean),
  );

test("a right click shows none of the engine's own menu, and the page still hears it", async () => {
  const w = await Window.open();
  try {
    await w.run(`window.__menus = 0; addEventListener('contextmenu', () => window.__menus++); return null;`);
    const id = w.xwindow();
    execFileSync("xdotool", ["windowfocus", "--sync", id]);
    const before = shownWindows();
    execFileSync("xdotool", ["mousemove", "--window", id, "400", "300", "click", "3"]);
    await sleep(800);
    const appeared = [...shownWindows()].filter((x) => !before.has(x));
    execFileSync("xdotool", ["key", "Escape"]);
    assert.equal(await w.run("return window.__menus"), 1);
    assert.deepEqual(appeared, [], "no menu window appeared");
  } finally {
    await w.close();
  }
});

test("the page cannot be reloaded: its start-up runs once", async () => {
  const w = await Window.open();
  try {
    await w.run("window.__still = true; location.reload(); return null;");
    await sleep(1500);
    assert.equal(await w.run("return window.__still === true && !!window.__VELMOR__"), true);
    await w.run("window.__still = 'again'; history.go(0); return null;");
    await sleep(1500);
    assert.equal(await w.run("return window.__still"), "again");
  } finally {
    await w.close();
  }
});
