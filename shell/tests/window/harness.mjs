// Drives the real program in a window under the X server named by DISPLAY:
// WebKitWebDriver starts it and reaches its page; xdotool reaches what
// WebDriver cannot (the native menu, accelerators, the window's hints).
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

export const program = process.env.VELMOR_AUTOMATION_BINARY;
if (!program) throw new Error("VELMOR_AUTOMATION_BINARY names no program");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.unref();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Whether process `pid` listens on TCP `port`: the listening sockets on the
// port from /proc/net/tcp*, matched against the sockets the process holds.
// Window test files run side by side, so a port found free may be taken by
// another file's WebDriver before ours binds it; this tells the two apart.
function listensOn(pid, port) {
  const inodes = new Set();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let text;
    try {
      text = readFileSync(table, "latin1");
    } catch (e) {
      continue;
    }
    for (const line of text.split("\n").slice(1)) {
      const cols = line.trim().split(/\s+/);
      // local address, ..., state (0A: listening), ..., inode
      if (cols.length > 9 && cols[3] === "0A" && parseInt(cols[1].split(":")[1], 16) === port) inodes.add(cols[9]);
    }
  }
  if (!inodes.size) return false;
  try {
    for (const fd of readdirSync(`/proc/${pid}/fd`)) {
      try {
        const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
        if (m && inodes.has(m[1])) return true;
      } catch (e) {
        // closed meanwhile
      }
    }
  } catch (e) {
    // gone
  }
  return false;
}

// A private HOME, XDG folders and global Git configuration for one program.
export function privateEnvironment() {
  const root = mkdtempSync(join(tmpdir(), "velmor-window-"));
  const dirs = {};
  for (const d of ["home", "data", "config", "cache", "runtime"]) {
    dirs[d] = join(root, d);
    mkdirSync(dirs[d], { recursive: true, mode: 0o700 });
  }
  writeFileSync(join(dirs.home, ".gitconfig"), "[user]\n\tname = Window Test\n\temail = window@example.com\n[init]\n\tdefaultBranch = main\n");
  const env = { ...process.env };
  for (const k of Object.keys(env)) if (k.startsWith("GIT_") || k.startsWith("XDG_")) delete env[k];
  // No session bus of the desktop's; the test run's own, when it hands one
  // (a private one per test file, so that no program starts one itself).
  delete env.DBUS_SESSION_BUS_ADDRESS;
  if (process.env.VELMOR_TEST_SESSION_BUS) env.DBUS_SESSION_BUS_ADDRESS = process.env.VELMOR_TEST_SESSION_BUS;
  Object.assign(env, {
    HOME: dirs.home,
    XDG_DATA_HOME: dirs.data,
    XDG_CONFIG_HOME: dirs.config,
    XDG_CACHE_HOME: dirs.cache,
    XDG_RUNTIME_DIR: dirs.runtime,
    GIT_CONFIG_GLOBAL: join(dirs.home, ".gitconfig"),
    GIT_CONFIG_NOSYSTEM: "1",
    NO_AT_BRIDGE: "1",
    GTK_A11Y: "none",
  });
  return { root, dirs, env, remove: () => rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }) };
}

// The processes started with this private HOME: the program and WebKit's
// helpers.
function processesOf(home) {
  const mark = `HOME=${home}\0`;
  const pids = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, "latin1").includes(mark)) pids.push(Number(entry));
    } catch (e) {
      // gone, or not ours to read
    }
  }
  return pids;
}

// The resident memory of the program and of WebKit's processes started
// for it (the WebDriver left out): [{ name, kb }], from /proc.
export function residentMemory(home) {
  const out = [];
  for (const pid of processesOf(home)) {
    try {
      const status = readFileSync(`/proc/${pid}/status`, "latin1");
      const name = /^Name:\s*(.*)$/m.exec(status)?.[1] ?? "?";
      const kb = Number(/^VmRSS:\s*(\d+)/m.exec(status)?.[1] ?? 0);
      if (!name.startsWith("WebKitWebDriv")) out.push({ name, kb });
    } catch (e) {
      // gone
    }
  }
  return out;
}

// The memory files of replies on their way to the page that are still open
// or mapped in the program or WebKit's processes: { open, mapped }.
export function replyFiles(home) {
  let open = 0, mapped = 0;
  for (const pid of processesOf(home)) {
    try {
      for (const fd of readdirSync(`/proc/${pid}/fd`)) {
        try {
          if (readlinkSync(`/proc/${pid}/fd/${fd}`).includes("memfd:velmor-reply")) ++open;
        } catch (e) {
          // closed meanwhile
        }
      }
      mapped += readFileSync(`/proc/${pid}/maps`, "latin1").split("\n").filter((l) => l.includes("memfd:velmor-reply")).length;
    } catch (e) {
      // gone
    }
  }
  return { open, mapped };
}

export async function endProcesses(home) {
  for (const signal of ["SIGTERM", "SIGTERM", "SIGKILL"]) {
    const pids = processesOf(home);
    if (!pids.length) return;
    for (const pid of pids) {
      try {
        process.kill(pid, signal);
      } catch (e) {
        // already gone
      }
    }
    for (let i = 0; i < 30 && processesOf(home).length; ++i) await sleep(100);
  }
}

// One running program with a WebDriver session on its window.
export class Window {
  // `binary`: another copy of the program to start (default: the test build).
  static async open({ args = [], env: extraEnv = {}, binary = program } = {}) {
    const w = new Window();
    w.home = privateEnvironment();
    const env = { ...w.home.env, ...extraEnv };
    w.homeDir = env.HOME;
    // Our own WebDriver, listening on a port of its own: when another
    // took the port first, ours gives up, and another port is tried.
    for (let attempt = 1; ; ++attempt) {
      const port = await freePort();
      w.driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: ["ignore", "pipe", "pipe"] });
      w.driverLog = "";
      w.driver.stdout.on("data", (d) => (w.driverLog += d));
      w.driver.stderr.on("data", (d) => (w.driverLog += d));
      w.base = `http://127.0.0.1:${port}`;
      let listening = false;
      for (let i = 0; i <= 100 && w.driver.exitCode === null && w.driver.signalCode === null; ++i) {
        if ((listening = listensOn(w.driver.pid, port))) break;
        await sleep(100);
      }
      if (listening) break;
      if (w.driver.exitCode === null && w.driver.signalCode === null) {
        w.driver.kill("SIGKILL");
        throw new Error("WebKitWebDriver did not start: " + w.driverLog);
      }
      if (attempt >= 5) throw new Error("WebKitWebDriver did not start: " + w.driverLog);
    }
    for (let i = 0; ; ++i) {
      try {
        await fetch(`${w.base}/status`);
        break;
      } catch (e) {
        if (i > 100) throw new Error("WebKitWebDriver did not answer: " + w.driverLog);
        await sleep(100);
      }
    }
    const session = await w.request("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args } } },
    });
    w.session = session.sessionId;
    try {
      await w.waitFor("document.readyState === 'complete' && !!window.__VELMOR__", 30000);
    } catch (e) {
      throw new Error(`${e.message}; the program said: ${w.driverLog.slice(-4000)}`);
    }
    return w;
  }

  async request(method, path, body) {
    const r = await fetch(this.base + path, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await r.json();
    if (!r.ok) throw new Error(`WebDriver ${method} ${path}: ${JSON.stringify(json.value)}`);
    return json.value;
  }

  // Runs a function body in the page; returns its value.
  run(body, ...args) {
    return this.request("POST", `/session/${this.session}/execute/sync`, { script: body, args });
  }

  // Runs a function body whose last argument is the callback.
  runAsync(body, ...args) {
    return this.request("POST", `/session/${this.session}/execute/async`, { script: body, args });
  }

  // Invokes through the page's own bridge: {ok, value} or {ok: false, error}.
  invoke(name, args = {}) {
    return this.runAsync(
      `const done = arguments[arguments.length - 1];
       window.__VELMOR__.invoke(arguments[0], arguments[1]).then(
         (value) => done({ ok: true, value }), (error) => done({ ok: false, error }));`,
      name,
      args,
    );
  }

  async waitFor(expression, timeoutMs = 15000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      let value;
      try {
        value = await this.run(`return (${expression});`);
      } catch (e) {
        value = undefined;
      }
      if (value) return value;
      if (Date.now() > end) throw new Error(`timed out waiting for ${expression}`);
      await sleep(100);
    }
  }

  // The X window of the program (the visible one titled "Velmor").
  xwindow() {
    const out = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Velmor$"], { encoding: "utf8" });
    const ids = out.trim().split("\n").filter(Boolean);
    if (ids.length !== 1) throw new Error("expected one Velmor window, found " + ids.length);
    return ids[0];
  }

  xwindowOrNull() {
    try {
      return this.xwindow();
    } catch (e) {
      return null;
    }
  }

  // Presses keys on the program's window through the X server (as a user would).
  keys(...keys) {
    const id = this.xwindow();
    execFileSync("xdotool", ["windowfocus", "--sync", id]);
    for (const k of keys) {
      execFileSync("xdotool", ["key", "--clearmodifiers", k]);
      execFileSync("sleep", ["0.15"]);
    }
  }

  async screenshot(file) {
    const png = await this.request("GET", `/session/${this.session}/screenshot`);
    writeFileSync(file, Buffer.from(png, "base64"));
  }

  async close() {
    try {
      if (this.session) await this.request("DELETE", `/session/${this.session}`);
    } catch (e) {
      // the program may be gone already
    }
    this.driver.kill("SIGTERM");
    // Already ended, by its own exit or by a signal (another window of the
    // same HOME ends this one's processes on closing).
    const ended = () => this.driver.exitCode !== null || this.driver.signalCode !== null;
    await new Promise((r) => (ended() ? r() : this.driver.on("exit", r)));
    await endProcesses(this.homeDir);
    this.home.remove();
  }
}

// A git runner for the repository in `dir` with fixed people and a clock that
// ticks a minute per call, so ids and the order of commits are stable.
export function gitAt(dir, person = "Fixture") {
  let tick = 0;
  return (...args) => {
    tick += 60;
    const date = `${1700000000 + tick} +0000`;
    return execFileSync("git", args, {
      cwd: dir,
      encoding: "utf8",
      env: {
        ...process.env,
        GIT_CONFIG_NOSYSTEM: "1",
        GIT_CONFIG_GLOBAL: "/dev/null",
        GIT_AUTHOR_NAME: person,
        GIT_AUTHOR_EMAIL: "fixture@example.com",
        GIT_COMMITTER_NAME: person,
        GIT_COMMITTER_EMAIL: "fixture@example.com",
        GIT_AUTHOR_DATE: date,
        GIT_COMMITTER_DATE: date,
      },
    });
  };
}

// A small repository made with git, with fixed authors and dates.
export function fixtureRepo(parent, name = "repo") {
  const dir = join(parent, name);
  mkdirSync(dir, { recursive: true });
  const git = gitAt(dir);
  git("init", "-q", "-b", "main");
  writeFileSync(join(dir, "a.txt"), "one\n");
  git("add", "a.txt");
  git("commit", "-q", "-m", "first");
  git("checkout", "-q", "-b", "feature");
  writeFileSync(join(dir, "a.txt"), "one\ntwo\n");
  git("commit", "-q", "-am", "second");
  git("checkout", "-q", "main");
  return { dir, git };
}

// Runs one request through velmor-invoke: its one line of output.
export function invokeToolLine(name, args) {
  const tool = process.env.VELMOR_INVOKE;
  let out;
  try {
    out = execFileSync(tool, [name, JSON.stringify(args)], { encoding: "utf8", maxBuffer: 1 << 30 });
  } catch (e) {
    if (typeof e.stdout !== "string") throw e;
    out = e.stdout;
  }
  return out.trim();
}

// Runs one request through velmor-invoke: {ok, value} or {ok: false, error}.
export function invokeTool(name, args) {
  const tool = process.env.VELMOR_INVOKE;
  let out;
  try {
    out = execFileSync(tool, [name, JSON.stringify(args)], { encoding: "utf8", maxBuffer: 1 << 30 });
  } catch (e) {
    if (typeof e.stdout !== "string") throw e;
    out = e.stdout;
  }
  const line = out.trim();
  if (line.startsWith("ok ")) return { ok: true, value: JSON.parse(line.slice(3)) };
  return { ok: false, error: JSON.parse(line.slice(4)) };
}

export { sleep };
