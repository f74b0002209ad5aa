// The window opens with the embedded page, served by path from the program.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { Window, sleep } from "./harness.mjs";

describe("the window", () => {
  let w;
  before(async () => (w = await Window.open()));
  after(() => w?.close());

  test("is titled Velmor, 1400 x 900, no smaller than 900 x 560, with a 32 x 32 icon", () => {
    const id = w.xwindow();
    const geometry = execFileSync("xdotool", ["getwindowgeometry", id], { encoding: "utf8" });
    assert.match(geometry, /Geometry: 1400x900/);
    const hints = execFileSync("xprop", ["-id", id, "WM_NORMAL_HINTS", "_NET_WM_ICON", "WM_NAME"], { encoding: "utf8" });
    assert.match(hints, /minimum size: 900 by 560/);
    assert.doesNotMatch(hints, /maximum size/);
    assert.match(hints, /Icon \(32 x 32\)/);
    assert.match(hints, /WM_NAME\(\w+\) = "Velmor"/);
  });

  test("shows the embedded page with the bridge in place", async () => {
    assert.equal(await w.run("return document.title"), "Velmor");
    assert.equal(await w.run("return location.href"), "velmor://localhost/index.html");
    assert.equal(await w.run("return typeof window.__VELMOR__.invoke"), "function");
    // The module script ran and drew into the root.
    await w.waitFor("document.getElementById('root') && document.getElementById('root').childNodes.length > 0");
    // Nothing the page asked for was refused by its content policy.
    assert.doesNotMatch(w.driverLog, /Refused to|Content Security Policy/);
  });

  test("serves each file by its path with its type; the query plays no part", async () => {
    const answers = await w.runAsync(`
      const done = arguments[0];
      const script = document.querySelector('script[type=module]').getAttribute('src');
      const style = document.querySelector('link[rel=stylesheet]').getAttribute('href');
      const paths = ['/', '/index.html', script, style, '/favicon.svg?v=1', '/favicon.svg', '/no/such/file.js',
                     '/index.html/'];
      Promise.all(paths.map((p) => fetch(p).then(async (r) => ({
        path: p, status: r.status, type: r.headers.get('content-type'),
        csp: r.headers.get('content-security-policy'), body: await r.text() }))))
        .then(done, (e) => done(String(e)));`);
    const by = Object.fromEntries(answers.map((a) => [a.path, a]));
    const [root, index, script, style, iconQ, icon, missing, slash] = answers;
    assert.equal(index.status, 200);
    assert.equal(index.type, "text/html");
    assert.match(index.csp, /script-src 'self'/);
    assert.equal(root.body, index.body);
    assert.equal(script.status, 200);
    assert.equal(script.type, "text/javascript");
    assert.equal(style.type, "text/css");
    assert.equal(iconQ.status, 200);
    assert.equal(iconQ.type, "image/svg+xml");
    assert.equal(iconQ.body, icon.body);
    assert.equal(missing.status, 404);
    assert.equal(slash.status, 404);
    assert.ok(by["/index.html"]);
  });

  test("refuses to leave its own origin and opens no second window", async () => {
    assert.equal(await w.run("return window.open('https://example.com/') === null"), true);
    for (const target of ["file:///etc/passwd", "https://example.com/", "about:blank"]) {
      await w.run("location.href = arguments[0]; return null;", target);
      await sleep(400);
      assert.equal(await w.run("return location.href"), "velmor://localhost/index.html", target);
    }
    // Only one window exists.
    w.xwindow();
  });
});
