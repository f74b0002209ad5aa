// Commands and plugin operations through the page's own bridge.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, copyFileSync, mkdtempSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Window, fixtureRepo, invokeTool, invokeToolLine, program, replyFiles, sleep } from "./harness.mjs";

// Many branches open side by side (made with fast-import): every row of the
// graph has dozens of segments, and the reply runs to several of the blocks
// it is sent in. Summaries and names need escapes and multi-byte characters.
const branches = 100, rounds = 40;
function wideRepo(dir) {
  execFileSync("git", ["init", "-q", "-b", "main", dir]);
  let script = "commit refs/heads/main\nmark :1\ncommitter Ünïcode Äuthor <a@example.com> 1700000000 +0000\ndata 4\nroot\n\n";
  let mark = 1;
  const tips = new Array(branches).fill(1);
  for (let r = 0; r < rounds; ++r) {
    for (let b = 0; b < branches; ++b) {
      const message = `wörk €${b}.${r} 😀 "q"\\`;
      script += `commit refs/heads/t${b}\nmark :${++mark}\ncommitter Ünïcode Äuthor <a@example.com> ${1700000000 + mark} +0000\n` +
        `data ${Buffer.byteLength(message)}\n${message}\nfrom :${tips[b]}\n\n`;
      tips[b] = mark;
    }
  }
  execFileSync("git", ["fast-import", "--quiet"], { cwd: dir, input: script });
}

const untimed = (text) => text.slice(0, text.lastIndexOf(',"tookMs":'));
const digest = (text) => `${Buffer.byteLength(text)}:${createHash("sha256").update(text).digest("hex")}`;

// velmor-invoke's reply text of a command that succeeds.
function okLine(name, args) {
  const line = invokeToolLine(name, args);
  assert.ok(line.startsWith("ok "), line.slice(0, 200));
  return line.slice(3);
}

// In the page: a command read through invoke (re-serialised) and through
// invokeStream (its bytes decoded as strict UTF-8), tookMs left out, the
// sizes of the pieces the stream gave, and the rejections. The pieces are
// given back as the graph's reader does.
const readBoth = `
  const done = arguments[arguments.length - 1];
  const [name, args] = [arguments[0], arguments[1]];
  const untimed = (text) => text.slice(0, text.lastIndexOf(',"tookMs":'));
  // Texts are compared by their SHA-256 and length: a large text takes
  // WebDriver long to carry.
  const digest = async (text) => {
    const bytes = new TextEncoder().encode(text);
    const hash = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
    return bytes.length + ":" + Array.from(hash, (b) => b.toString(16).padStart(2, "0")).join("");
  };
  (async () => {
    const out = { piped: window.__velmorPipe === 1 };
    try {
      const value = await window.__VELMOR__.invoke(name, args);
      out.whole = await digest(untimed(JSON.stringify(value)));
      out.rows = value.rows.length;
    } catch (e) {
      out.invokeError = e;
    }
    try {
      const stream = await window.__VELMOR__.invokeStream(name, args);
      const reader = stream.getReader();
      const parts = [];
      let size = 0;
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        parts.push(value);
        size += value.length;
      }
      const bytes = new Uint8Array(size);
      let at = 0;
      for (const p of parts) { bytes.set(p, at); at += p.length; }
      out.streamed = await digest(untimed(new TextDecoder("utf-8", { fatal: true }).decode(bytes)));
      out.pieces = parts.map((p) => p.length);
      for (const p of parts) window.__VELMOR__.release(p.buffer);
    } catch (e) {
      out.streamError = e;
    }
    return out;
  })().then(done, (e) => done({ error: String(e) }));`;

// The reply memory files left in the window's processes, once the page had
// a moment to give them back.
async function noReplyFiles(w) {
  let files;
  for (let i = 0; i < 30; ++i) {
    files = replyFiles(w.homeDir);
    if (!files.open && !files.mapped) break;
    await sleep(100);
  }
  return files;
}

// Calls whose arguments name this folder have their reply broken off after
// its last block (the test build's hook).
const broken = join(tmpdir(), `velmor-broken-${process.pid}`);

describe("the command bridge", () => {
  let w, repo, shared, wide;
  before(async () => {
    // The many-branch repository, made once for the windows of this file.
    shared = mkdtempSync(join(tmpdir(), "velmor-bridge-"));
    wide = join(shared, "wide");
    wideRepo(wide);
    w = await Window.open({ env: { VELMOR_TEST_BREAK_REPLIES: broken } });
    repo = fixtureRepo(w.home.root);
  });
  after(async () => {
    await w?.close();
    if (shared) rmSync(shared, { recursive: true, force: true });
  });

  test("answers a command exactly as the dispatcher does outside the window", async () => {
    const cases = [
      ["stacks", { path: repo.dir, trunk: null }],
      ["stacks", { path: w.home.root + "/nowhere", trunk: null }],
      ["stacks", {}],
      ["stacks", { path: 5 }],
      ["startup_paths", { unrelated: true }],
    ];
    for (const [name, args] of cases) {
      const page = await w.invoke(name, args);
      assert.deepEqual(page, invokeTool(name, args), `${name} ${JSON.stringify(args)}`);
    }
    const ok = await w.invoke("stacks", { path: repo.dir, trunk: null });
    assert.equal(ok.ok, true);
    assert.equal(ok.value.trunk, "main");
  });

  test("a reply of many blocks arrives whole through invoke and invokeStream, in shared memory", async () => {
    const args = { path: wide, limit: null };
    const text = untimed(okLine("commit_graph", args));
    assert.ok(text.length > 3 * (1 << 20), `the reply is ${text.length} bytes`);
    const expected = digest(text);
    const got = await w.runAsync(readBoth, "commit_graph", args);
    assert.equal(got.error, undefined);
    assert.equal(got.invokeError, undefined);
    assert.equal(got.streamError, undefined);
    assert.equal(got.piped, true, "the web process's helper is loaded");
    assert.equal(got.rows, branches * rounds + 1);
    assert.ok(got.whole === expected, "invoke's result is the reply velmor-invoke prints");
    assert.ok(got.streamed === expected, "invokeStream's bytes are the reply velmor-invoke prints");
    // The blocks the program wrote, not the body's small reads.
    assert.ok(got.pieces.length >= 2 && got.pieces.every((n) => n <= 4 << 20), JSON.stringify(got.pieces));
    assert.ok(Math.max(...got.pieces) > 1 << 20, JSON.stringify(got.pieces));
    // Every block given back: no memory file left open or mapped anywhere.
    assert.deepEqual(await noReplyFiles(w), { open: 0, mapped: 0 });
  });

  test("a failed reply rejects invoke and invokeStream, also after its blocks went out", async () => {
    symlinkSync(wide, broken);
    try {
      const cases = [
        [{ path: w.home.root + "/nowhere", limit: null }, invokeTool("commit_graph", { path: w.home.root + "/nowhere", limit: null }).error],
        [{ path: broken, limit: null }, "the reply broke off"],
      ];
      for (const [args, error] of cases) {
        assert.equal(typeof error, "string");
        const got = await w.runAsync(readBoth, "commit_graph", args);
        assert.deepEqual({ invokeError: got.invokeError, streamError: got.streamError }, { invokeError: error, streamError: error }, args.path);
      }
      assert.deepEqual(await noReplyFiles(w), { open: 0, mapped: 0 });
      // The bridge goes on as before.
      assert.equal((await w.invoke("stacks", { path: repo.dir, trunk: null })).ok, true);
    } finally {
      rmSync(broken, { force: true });
    }
  });

  test("a reader that stops part way frees the blocks it left", async () => {
    const got = await w.runAsync(`
      const done = arguments[arguments.length - 1];
      (async () => {
        const reader = (await window.__VELMOR__.invokeStream("commit_graph", arguments[0])).getReader();
        const first = await reader.read();
        await reader.cancel();
        window.__VELMOR__.release(first.value.buffer);
        return first.value.length;
      })().then(done, (e) => done(String(e)));`, { path: wide, limit: null });
    assert.equal(got, 4 << 20);
    assert.deepEqual(await noReplyFiles(w), { open: 0, mapped: 0 });
  });

  test("a subframe gets no blocks and cannot ask for them", async () => {
    const got = await w.runAsync(`
      const done = arguments[arguments.length - 1];
      const frame = document.createElement("iframe");
      document.body.appendChild(frame);
      const inner = frame.contentWindow;
      const seen = { mark: String(inner.__velmorPipe), shell: typeof inner.__VELMOR__, receiver: typeof inner.__velmorReceive, reader: typeof inner.__velmorRead };
      inner.fetch("velmor://localhost/__velmor/ipc/commit_graph", {
        method: "POST", headers: { "X-Velmor-Pipe": "1" }, body: JSON.stringify(arguments[0]),
      }).then((r) => r.status, (e) => "failed: " + e).then((status) => {
        frame.remove();
        done({ ...seen, status });
      });`, { path: wide, limit: null });
    assert.deepEqual(got, { mark: "undefined", shell: "undefined", receiver: "undefined", reader: "undefined", status: 403 });
    assert.deepEqual(await noReplyFiles(w), { open: 0, mapped: 0 });
  });

  test("without the helper beside the program the replies come as bodies, the same bytes and errors", async () => {
    // A copy of the program in a folder of its own: no web-extensions/ there.
    const folder = mkdtempSync(join(tmpdir(), "velmor-alone-"));
    const copy = join(folder, "velmor-automation");
    copyFileSync(program, copy);
    chmodSync(copy, 0o755);
    let alone;
    try {
      alone = await Window.open({ binary: copy, env: { VELMOR_TEST_BREAK_REPLIES: broken } });
      const args = { path: wide, limit: null };
      const expected = digest(untimed(okLine("commit_graph", args)));
      const got = await alone.runAsync(readBoth, "commit_graph", args);
      assert.equal(got.piped, false);
      assert.equal(got.invokeError, undefined);
      assert.equal(got.streamError, undefined);
      assert.ok(got.whole === expected, "invoke's result is the reply velmor-invoke prints");
      assert.ok(got.streamed === expected, "invokeStream's bytes are the reply velmor-invoke prints");
      symlinkSync(wide, broken);
      const failed = await alone.runAsync(readBoth, "commit_graph", { path: broken, limit: null });
      assert.deepEqual({ invokeError: failed.invokeError, streamError: failed.streamError },
                       { invokeError: "the reply broke off", streamError: "the reply broke off" });
    } finally {
      rmSync(broken, { force: true });
      await alone?.close();
      rmSync(folder, { recursive: true, force: true });
    }
  });

  test("answers names that are no command with the name as sent", async () => {
    for (const name of ["Stacks", "stacks ", "abc", "a_name_that_is_far_too_long", "", "plugin"]) {
      assert.deepEqual(await w.invoke(name, {}), { ok: false, error: `Command ${name} not found` });
    }
  });

  test("refuses plugin operations the window was not granted", async () => {
    for (const name of ["plugin:dialog|save", "plugin:dialog|ask", "plugin:process|exit", "plugin:opener|open_path",
                        "plugin:fs|read_file", "plugin:dialog", "plugin:dialog|open|x"]) {
      assert.deepEqual(await w.invoke(name, {}), { ok: false, error: `Command ${name} not allowed by ACL` });
    }
  });

  test("the opener opens only web, mail and phone addresses", async () => {
    for (const url of ["file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/", "https://exa mple.com/"]) {
      assert.deepEqual(await w.invoke("plugin:opener|open_url", { url }), {
        ok: false,
        error: `not allowed to open the address ${url}`,
      });
    }
  });

  test("the updater's check fails in a build that names no update server", async () => {
    const r = await w.invoke("plugin:updater|check", {});
    assert.equal(r.ok, false);
    assert.equal(r.error, "no update server is configured for this build");
  });

  test("a request without the page's secret runs nothing", async () => {
    const tags = () => execFileSync("git", ["tag", "-l"], { cwd: repo.dir, encoding: "utf8" }).trim();
    const statuses = await w.runAsync(`
      const done = arguments[arguments.length - 1];
      const body = JSON.stringify({ path: arguments[0], name: "sneaky", rev: "main", message: null });
      const url = "velmor://localhost/__velmor/ipc/create_tag";
      Promise.all([
        fetch(url, { method: "POST", body }),
        fetch(url, { method: "POST", body, headers: { "X-Velmor-Key": "0".repeat(64) } }),
        fetch(url, { method: "GET" }),
      ].map((p) => p.then((r) => r.status))).then(done, (e) => done(String(e)));`, repo.dir);
    assert.deepEqual(statuses, [403, 403, 403]);
    assert.equal(tags(), "");
    // The same request through the bridge does run.
    assert.deepEqual(await w.invoke("create_tag", { path: repo.dir, name: "sneaky", rev: "main", message: null }), {
      ok: true,
      value: null,
    });
    assert.equal(tags(), "sneaky");
  });

  test("a picker answers later while other commands go on", async () => {
    await w.run(`
      window.__picked = "pending";
      window.__VELMOR__.invoke("plugin:dialog|open", { options: { directory: true, multiple: false, title: "Open a repository" } })
        .then((v) => (window.__picked = v), (e) => (window.__picked = "error: " + e));
      return null;`);
    // The dialog is up; the page's other commands are still served.
    let dialog = "";
    for (let i = 0; i < 50 && !dialog; ++i) {
      try {
        dialog = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Open a repository$"], { encoding: "utf8" }).trim();
      } catch (e) {
        await sleep(100);
      }
    }
    assert.ok(dialog, "the folder picker opened");
    assert.equal(await w.run("return window.__picked"), "pending");
    assert.equal((await w.invoke("stacks", { path: repo.dir, trunk: null })).ok, true);
    execFileSync("xdotool", ["windowfocus", "--sync", dialog.split("\n")[0]]);
    execFileSync("xdotool", ["key", "Escape"]);
    assert.equal(await w.waitFor("window.__picked !== 'pending' ? JSON.stringify(window.__picked) : ''"), "null");
  });

  test("a multi-file picker answers the chosen files as a list", async () => {
    const dir = w.home.root;
    execFileSync("sh", ["-c", `printf x > '${dir}/one.PATCH' && printf z > '${dir}/three.txt'`]);
    await w.run(`
      window.__picked = "pending";
      window.__VELMOR__.invoke("plugin:dialog|open", { options: { multiple: true, title: "Apply patches",
          filters: [{ name: "Patches", extensions: ["patch", "diff", "mbox", "eml"] }] } })
        .then((v) => (window.__picked = v), (e) => (window.__picked = "error: " + e));
      return null;`);
    let dialog = "";
    for (let i = 0; i < 50 && !dialog; ++i) {
      try {
        dialog = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Apply patches$"], { encoding: "utf8" }).trim();
      } catch (e) {
        await sleep(100);
      }
    }
    assert.ok(dialog, "the file picker opened");
    // Name the file in the location field and open it. A busy machine may
    // draw the field after the first keys came: then the dialog is still up
    // and the name is typed again.
    let answer = "";
    for (let attempt = 1; attempt <= 3 && !answer; ++attempt) {
      execFileSync("xdotool", ["windowfocus", "--sync", dialog.split("\n")[0]]);
      execFileSync("xdotool", ["key", "ctrl+l"]);
      await sleep(300 * attempt);
      execFileSync("xdotool", ["key", "ctrl+a"]);
      execFileSync("xdotool", ["type", "--delay", "15", `${dir}/one.PATCH`]);
      await sleep(300 * attempt);
      execFileSync("xdotool", ["key", "Return"]);
      try {
        answer = await w.waitFor("window.__picked !== 'pending' ? JSON.stringify(window.__picked) : ''", 5000 * attempt);
      } catch (e) {
        if (attempt === 3) throw e;
      }
    }
    assert.deepEqual(JSON.parse(answer), [`${dir}/one.PATCH`]);
  });
});
