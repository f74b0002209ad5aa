// The signing key of a test's update server: `node release_key.mjs DIR`
// makes a new Ed25519 key pair, keeps it in DIR and prints the public key in
// the form a build takes (Base64 of the minisign public key file);
// `releaseKey(DIR)` signs update packages with it.
import { execFileSync } from "node:child_process";
import { createPrivateKey, createPublicKey, generateKeyPairSync, randomBytes, sign } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

// A minisign key of the Ed25519 `privateKey` with the key id `keyId` (16 hex
// digits): its public key in the form a build takes, and a signer.
export function minisignKey(privateKey, keyId) {
  const raw = Buffer.from(createPublicKey(privateKey).export({ format: "jwk" }).x, "base64url");
  const id = Buffer.from(keyId, "hex");
  const keyFile = `untrusted comment: minisign public key ${keyId}\n${Buffer.concat([Buffer.from("Ed"), id, raw]).toString("base64")}\n`;
  return {
    pubkey: Buffer.from(keyFile).toString("base64"),
    // A minisign signature file over `data`, its signed comment naming the
    // release's version and the file name it is published under.
    signature(data, version = "0.3.0", file = "velmor") {
      const sig = sign(null, data, privateKey);
      const comment = `timestamp:1765000000\tfile:${file}\tversion:${version}`;
      const global = sign(null, Buffer.concat([sig, Buffer.from(comment)]), privateKey);
      return `untrusted comment: signature from minisign secret key\n${Buffer.concat([Buffer.from("Ed"), id, sig]).toString("base64")}\ntrusted comment: ${comment}\n${global.toString("base64")}\n`;
    },
  };
}

// A throw-away authority in `dir` and a certificate for localhost signed by it.
export function localhostCertificates(dir) {
  const ssl = (...a) => execFileSync("openssl", a, { cwd: dir, stdio: "ignore" });
  ssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
      "-days", "2", "-subj", "/CN=velmor update test authority", "-addext", "basicConstraints=critical,CA:TRUE",
      "-addext", "keyUsage=critical,keyCertSign,cRLSign");
  ssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key", "-out", "server.csr",
      "-subj", "/CN=localhost");
  writeFileSync(join(dir, "server.ext"), "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
  ssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "server.pem", "-days", "2",
      "-extfile", "server.ext");
  return { ca: join(dir, "ca.pem"), key: readFileSync(join(dir, "server.key")), cert: readFileSync(join(dir, "server.pem")) };
}

// The key pair kept in `dir`.
export function releaseKey(dir) {
  const privateKey = createPrivateKey(readFileSync(join(dir, "release.key")));
  return minisignKey(privateKey, readFileSync(join(dir, "release.id"), "utf8"));
}

// Another key pair with the same key id, made now: what it signs must not
// verify with the release key.
export function otherKey(dir) {
  const { privateKey } = generateKeyPairSync("ed25519");
  return minisignKey(privateKey, readFileSync(join(dir, "release.id"), "utf8"));
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const dir = process.argv[2];
  const { privateKey } = generateKeyPairSync("ed25519");
  writeFileSync(join(dir, "release.key"), privateKey.export({ format: "pem", type: "pkcs8" }), { mode: 0o600 });
  writeFileSync(join(dir, "release.id"), randomBytes(8).toString("hex"));
  process.stdout.write(releaseKey(dir).pubkey);
}
