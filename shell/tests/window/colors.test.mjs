// The desktop's light/dark preference, read from the settings portal's
// signal on the session bus, reaches the page's prefers-color-scheme live.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { Window, privateEnvironment } from "./harness.mjs";

// A private session bus that starts no services: no portal answers, so only
// the signals sent here tell the program anything.
const busConfig = `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=${tmpdir()}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

function startBus(dir) {
  const config = join(dir, "bus.conf");
  writeFileSync(config, busConfig);
  return new Promise((resolve, reject) => {
    const bus = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address=1"],
                      { stdio: ["ignore", "pipe", "ignore"] });
    let out = "";
    bus.stdout.on("data", (d) => {
      out += d;
      const line = out.split("\n")[0];
      if (out.includes("\n")) resolve({ bus, address: line.trim() });
    });
    bus.on("error", reject);
  });
}

function setScheme(address, value) {
  execFileSync("gdbus", ["emit", "--session", "--object-path", "/org/freedesktop/portal/desktop", "--signal",
                         "org.freedesktop.portal.Settings.SettingChanged", "org.freedesktop.appearance",
                         "color-scheme", `<uint32 ${value}>`],
               { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address } });
}

test("the desktop's colour scheme follows into the page", async () => {
  const scratch = privateEnvironment();
  const { bus, address } = await startBus(scratch.root);
  const w = await Window.open({ env: { DBUS_SESSION_BUS_ADDRESS: address } });
  try {
    const dark = "matchMedia('(prefers-color-scheme: dark)').matches";
    assert.equal(await w.run(`return ${dark}`), false);
    setScheme(address, 1);
    await w.waitFor(dark, 5000);
    setScheme(address, 2);
    await w.waitFor(`!${dark}`, 5000);
    // Another namespace's setting changes nothing.
    execFileSync("gdbus", ["emit", "--session", "--object-path", "/org/freedesktop/portal/desktop", "--signal",
                           "org.freedesktop.portal.Settings.SettingChanged", "org.gnome.desktop.interface",
                           "color-scheme", "<uint32 1>"], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address } });
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await w.run(`return ${dark}`), false);
  } finally {
    await w.close();
    bus.kill();
    scratch.remove();
  }
});
