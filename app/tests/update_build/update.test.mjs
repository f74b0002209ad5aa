// A build that names its update server and key as build settings
// (VELMOR_UPDATE_ENDPOINT, VELMOR_UPDATE_PUBKEY), run by
// scripts/test.d/update-settings against a loopback HTTPS server on the port
// that build names, with the key the script made. Nothing in the program's
// environment names the server or the key: they come from the build.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, copyFileSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:https";
import { join } from "node:path";
import { Window, click, privateEnvironment, program, sleep } from "../window/support.mjs";
import { localhostCertificates, otherKey, releaseKey } from "./release_key.mjs";

const port = Number(process.env.VELMOR_UPDATE_PORT);
const keyDir = process.env.VELMOR_UPDATE_KEY_DIR;
if (!port || !keyDir) throw new Error("run by scripts/test.d/update-settings, which names the port and the key");


// The update server on the build's port, serving a release 0.3.0 whose
// package is `pkg` signed by `key`; `asked` lists the paths requested.
async function updateServer(tls, pkg, key) {
  const asked = [];
  const routes = {
    "/velmor/latest/manifest.json": JSON.stringify({
      version: "0.3.0", notes: "faster", date: "2026-12-01T10:00:00Z",
      url: `https://localhost:${port}/velmor/0.3.0/velmor`, signature: key.signature(Buffer.from(pkg)),
    }),
    "/velmor/0.3.0/velmor": pkg,
  };
  const server = createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    asked.push(req.url);
    const body = routes[req.url];
    if (body === undefined) res.writeHead(404).end();
    else res.writeHead(200, { "Content-Length": Buffer.byteLength(body) }).end(body);
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  return { server, asked };
}

// A copy of the build's program, started as a single-file package of itself.
async function startCopy(scratch, tls) {
  const copy = join(scratch.root, "Velmor.AppImage");
  copyFileSync(program, copy);
  chmodSync(copy, 0o755);
  const env = { APPIMAGE: copy, SSL_CERT_FILE: tls.ca };
  const w = await Window.open({ binary: copy, env });
  return { w, copy };
}

const notice = `(document.querySelector('.update-notice strong') || {}).textContent`;

for (const name of ["VELMOR_TEST_UPDATE_ENDPOINT", "VELMOR_TEST_UPDATE_PUBKEY"]) delete process.env[name];

test("the build's update server is asked at start, and a release signed with the build's key is installed", async () => {
  const scratch = privateEnvironment();
  const tls = localhostCertificates(scratch.root);
  const marker = join(scratch.root, "restarted");
  const pkg = `#!/bin/sh\necho "new version ran" > '${marker}'\n`;
  const { server, asked } = await updateServer(tls, pkg, releaseKey(keyDir));
  const { w, copy } = await startCopy(scratch, tls);
  try {
    await w.waitFor(`${notice} === "Velmor 0.3.0 is available"`, 20000);
    assert.ok(asked.includes("/velmor/latest/manifest.json"), `the manifest was asked at the build's address: ${asked}`);
    await click(w, ".update-notice .button-primary");
    for (let i = 0; i < 200 && !(existsSync(marker) && readFileSync(marker, "utf8").endsWith("\n")); ++i) await sleep(100);
    assert.equal(existsSync(marker) ? readFileSync(marker, "utf8") : "nothing ran", "new version ran\n");
    assert.equal(readFileSync(copy, "utf8"), pkg);
  } finally {
    await w.close();
    server.close();
    scratch.remove();
  }
});

test("a release signed with another key than the build's installs nothing", async () => {
  const scratch = privateEnvironment();
  const tls = localhostCertificates(scratch.root);
  const pkg = "#!/bin/sh\necho tampered\n";
  const { server } = await updateServer(tls, pkg, otherKey(keyDir));
  const { w, copy } = await startCopy(scratch, tls);
  try {
    const original = readFileSync(program);
    await w.waitFor(`${notice} === "Velmor 0.3.0 is available"`, 20000);
    await click(w, ".update-notice .button-primary");
    await w.waitFor(`(document.querySelector('.update-notice') || {}).textContent.includes("That did not install. Download it instead.")`);
    assert.ok(readFileSync(copy).equals(original), "the program's file is unchanged");
  } finally {
    await w.close();
    server.close();
    scratch.remove();
  }
});
