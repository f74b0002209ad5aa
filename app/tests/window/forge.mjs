// The loopback forge of the window tests: the test program velmor-test-forge
// (an HTTPS API with answers set by the test, trusted only through
// SSL_CERT_FILE, and on request an sshd beside it), and a private git
// credential store holding a token for it.
import { spawn } from "node:child_process";
import { appendFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const tool = process.env.VELMOR_TEST_FORGE;

// Starts the forge (with an sshd beside it when `ssh`). Resolves
// {port, host, ca, ssh?, answer(answers, token?), stop()}: `answer` sets the
// answers ({target: body text or {status, body, headers}}) and, with
// `token`, requires "Authorization: Bearer TOKEN" of every request.
export async function startForge({ ssh = false } = {}) {
  if (!tool) throw new Error("VELMOR_TEST_FORGE names no program");
  const child = spawn(tool, ssh ? ["--ssh"] : [], { stdio: ["pipe", "pipe", "pipe"] });
  let err = "";
  child.stderr.on("data", (d) => (err += d));
  const exited = new Promise((r) => child.on("exit", r));
  let buffered = "";
  const waiting = [];
  const lines = [];
  child.stdout.on("data", (d) => {
    buffered += d;
    for (let nl = buffered.indexOf("\n"); nl >= 0; nl = buffered.indexOf("\n")) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      if (waiting.length) waiting.shift()(line);
      else lines.push(line);
    }
  });
  const nextLine = () =>
    new Promise((resolve, reject) => {
      if (lines.length) return resolve(lines.shift());
      waiting.push(resolve);
      exited.then(() => reject(new Error("the test forge stopped: " + err)));
      setTimeout(() => reject(new Error("the test forge did not answer in time: " + err)), 30000).unref();
    });
  const where = JSON.parse(await nextLine());
  return {
    ...where,
    async answer(answers, token = null) {
      const order = { answers: {} };
      for (const [target, a] of Object.entries(answers))
        order.answers[target] = typeof a === "string" ? { body: a } : { status: 200, headers: [], ...a };
      if (token) order.require = ["Authorization", `Bearer ${token}`];
      child.stdin.write(JSON.stringify(order) + "\n");
      const reply = await nextLine();
      if (reply !== "ok") throw new Error("the test forge refused the answers: " + reply);
    },
    async stop() {
      child.stdin.end();
      await exited;
    },
  };
}

// The user's git configuration stores credentials in a file of the test's;
// `token` is stored for the forge as `user`.
export function storeToken(user, forge, token, login = "octo") {
  const file = join(user.root, "credentials");
  writeFileSync(file, token ? `https://${login}:${token}@${forge.host}\n` : "");
  appendFileSync(join(user.dirs.home, ".gitconfig"), `[credential]\n\thelper = store --file=${file}\n`);
  return file;
}

// What the program needs beside the user's environment to reach the forge:
// its authority trusted, and no ssh agent of the test run's.
export const forgeEnv = (user, forge) => ({ ...user.env, SSL_CERT_FILE: forge.ca, SSH_AUTH_SOCK: "" });
