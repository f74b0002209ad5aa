// Commands and plugin operations through the page's own bridge.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { Window, fixtureRepo, invokeTool, invokeToolLine, sleep } from "./harness.mjs";

describe("the command bridge", () => {
  let w, repo;
  before(async () => {
    w = await Window.open();
    repo = fixtureRepo(w.home.root);
  });
  after(() => w?.close());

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

  test("a reply of many blocks arrives whole through invoke and invokeStream", async () => {
    // Many branches open side by side: every row of the graph has dozens of
    // segments, and the reply runs to several of the blocks it is sent in.
    const dir = w.home.root + "/wide";
    execFileSync("git", ["init", "-q", "-b", "main", dir]);
    const branches = 100, rounds = 40;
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
    const args = { path: dir, limit: null };
    const untimed = (text) => text.slice(0, text.lastIndexOf(',"tookMs":'));
    const line = invokeToolLine("commit_graph", args);
    assert.ok(line.startsWith("ok "), line.slice(0, 200));
    const expected = untimed(line.slice(3));
    assert.ok(expected.length > 3 * (1 << 20), `the reply is ${expected.length} bytes`);

    const got = await w.runAsync(`
      const done = arguments[arguments.length - 1];
      const untimed = (text) => text.slice(0, text.lastIndexOf(',"tookMs":'));
      (async () => {
        const value = await window.__VELMOR__.invoke("commit_graph", arguments[0]);
        const whole = untimed(JSON.stringify(value));
        const stream = await window.__VELMOR__.invokeStream("commit_graph", arguments[0]);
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
        const streamed = untimed(new TextDecoder("utf-8", { fatal: true }).decode(bytes));
        return { whole, streamed, rows: value.rows.length };
      })().then(done, (e) => done({ error: String(e) }));`, args);
    assert.equal(got.error, undefined);
    assert.equal(got.rows, branches * rounds + 1);
    assert.ok(got.whole === expected, "invoke's result is the reply velmor-invoke prints");
    assert.ok(got.streamed === expected, "invokeStream's bytes are the reply velmor-invoke prints");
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
    execFileSync("xdotool", ["windowfocus", "--sync", dialog.split("\n")[0]]);
    // Name the file in the location field and open it.
    execFileSync("xdotool", ["key", "ctrl+l"]);
    execFileSync("xdotool", ["type", "--delay", "15", `${dir}/one.PATCH`]);
    await sleep(300);
    execFileSync("xdotool", ["key", "Return"]);
    const picked = JSON.parse(await w.waitFor("window.__picked !== 'pending' ? JSON.stringify(window.__picked) : ''"));
    assert.deepEqual(picked, [`${dir}/one.PATCH`]);
  });
});
