// The update check in the real window against a loopback HTTPS update
// server: a newer, correctly signed release is offered, installed over the
// running program's own file and started; a badly signed one installs
// nothing. The server, its authority and the signing key exist only here.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createPrivateKey } from "node:crypto";
import { chmodSync, copyFileSync, existsSync, readFileSync, readdirSync, readlinkSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { join } from "node:path";
import { Window, click, privateEnvironment, program, sleep } from "./support.mjs";
import { localhostCertificates, minisignKey } from "../update_build/release_key.mjs";

// Ed25519 key pairs made from fixed seeds (PKCS #8 around the raw seed).
function keyFrom(seedByte, keyId) {
  const der = Buffer.concat([Buffer.from("302e020100300506032b657004220420", "hex"), Buffer.alloc(32, seedByte)]);
  return minisignKey(createPrivateKey({ key: der, format: "der", type: "pkcs8" }), keyId);
}
const releaseKey = keyFrom(0x5a, "0102030405060708");
const otherKey = keyFrom(0x33, "0102030405060708");


// Serves `routes` (path to body, read at each request); answers the port.
async function updateServer(tls, routes) {
  const server = createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    const body = routes[req.url];
    if (body === undefined) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { "Content-Length": Buffer.byteLength(body) }).end(body);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, port: server.address().port };
}

// A copy of the test build in a folder of its own, started as a single-file
// package of itself, with the update server and key of this test.
async function startCopy(scratch, tls, port, pubkey) {
  const copy = join(scratch.root, "Velmor.AppImage");
  copyFileSync(program, copy);
  chmodSync(copy, 0o755);
  const w = await Window.open({
    binary: copy,
    env: {
      APPIMAGE: copy,
      SSL_CERT_FILE: tls.ca,
      VELMOR_TEST_UPDATE_ENDPOINT: `https://localhost:${port}/velmor/latest/manifest.json`,
      VELMOR_TEST_UPDATE_PUBKEY: pubkey,
    },
  });
  return { w, copy };
}

// The arguments (after the program's name) the running copy was started with.
function argumentsOf(copy) {
  for (const pid of readdirSync("/proc").filter((e) => /^\d+$/.test(e))) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== copy) continue;
      return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0").slice(1, -1);
    } catch (e) {
      // gone, or not ours
    }
  }
  throw new Error("the copy is not running");
}

const notice = `(document.querySelector('.update-notice strong') || {}).textContent`;

test("a newer signed release is offered, installed over the program and started", async () => {
  const scratch = privateEnvironment();
  const tls = localhostCertificates(scratch.root);
  const marker = join(scratch.root, "restarted");
  // The new version: a program that tells it ran, and with what.
  const pkg = `#!/bin/sh\necho "new version ran: $*" > '${marker}'\n`;
  const routes = {};
  const { server, port } = await updateServer(tls, routes);
  routes["/velmor/latest/manifest.json"] = JSON.stringify({
    version: "0.3.0", notes: "faster", date: "2026-12-01T10:00:00Z",
    url: `https://localhost:${port}/velmor/0.3.0/velmor`, signature: releaseKey.signature(Buffer.from(pkg)),
  });
  routes["/velmor/0.3.0/velmor"] = pkg;
  const { w, copy } = await startCopy(scratch, tls, port, releaseKey.pubkey);
  try {
    await w.waitFor(`${notice} === "Velmor 0.3.0 is available"`, 20000);
    assert.equal(await w.run(`return !!document.querySelector('.update-notice') && document.querySelector('.update-notice').getAttribute('role')`), "status");
    const before = statSync(copy).size;
    assert.ok(before > pkg.length);
    const args = argumentsOf(copy);
    await click(w, ".update-notice .button-primary");
    // The program's file is replaced, and the restart runs the new one with
    // the same arguments.
    for (let i = 0; i < 200 && !(existsSync(marker) && readFileSync(marker, "utf8").endsWith("\n")); ++i) await sleep(100);
    if (!existsSync(marker)) {
      const shown = await w.run(`return (document.querySelector('.update-notice') || {}).textContent`).catch((e) => String(e));
      assert.fail(`the new version did not run; the notice shows: ${shown}; the driver says: ${w.driverLog.slice(-2000)}`);
    }
    assert.equal(readFileSync(marker, "utf8"), `new version ran: ${args.join(" ")}\n`);
    assert.equal(readFileSync(copy, "utf8"), pkg);
    assert.equal(statSync(copy).mode & 0o777, 0o755);
  } finally {
    await w.close();
    server.close();
    scratch.remove();
  }
});

test("a release with a bad signature installs nothing and offers the download page instead", async () => {
  const scratch = privateEnvironment();
  const tls = localhostCertificates(scratch.root);
  const pkg = "#!/bin/sh\necho tampered\n";
  const routes = {};
  const { server, port } = await updateServer(tls, routes);
  routes["/velmor/latest/manifest.json"] = JSON.stringify({
    version: "0.3.0", url: `https://localhost:${port}/velmor/0.3.0/velmor`, signature: otherKey.signature(Buffer.from(pkg)),
  });
  routes["/velmor/0.3.0/velmor"] = pkg;
  const { w, copy } = await startCopy(scratch, tls, port, releaseKey.pubkey);
  try {
    const original = readFileSync(program);
    await w.waitFor(`${notice} === "Velmor 0.3.0 is available"`, 20000);
    await click(w, ".update-notice .button-primary");
    await w.waitFor(`(document.querySelector('.update-notice') || {}).textContent.includes("That did not install. Download it instead.")`);
    assert.equal(await w.run(`return Array.from(document.querySelectorAll('.update-notice button')).map((b) => b.textContent).join('|')`), "How to update|Later");
    assert.ok(readFileSync(copy).equals(original), "the program's file is unchanged");
    // The page still runs: nothing restarted it.
    assert.equal(await w.run("return !!window.__VELMOR__"), true);
    await w.run(`Array.from(document.querySelectorAll('.update-notice button')).find((b) => b.textContent === 'Later').click(); return null;`);
    await w.waitFor(`!document.querySelector('.update-notice')`);
  } finally {
    await w.close();
    server.close();
    scratch.remove();
  }
});
