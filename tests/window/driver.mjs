// What the WebDriver window tests share: the real program started by
// WebKitWebDriver in a private HOME, and calls through the page's bridge.
// Runs under tests/window/in_session.sh.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";

const require = createRequire(join(process.env.BREVANTO_FRONTEND, "package.json"));
const { Builder } = require("selenium-webdriver");

export const exe = process.env.BREVANTO_EXE;

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

export async function waitFor(check, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    try {
      const v = await check();
      if (v) return v;
    } catch {}
    if (Date.now() > end) throw new Error(`timed out waiting for ${typeof what === "function" ? what() : what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// The driver and the program it starts share this environment: the HOME
// given, and an xdg-open that only writes down what it was asked to open
// (one address a line, in `opened`).
export async function startDriver(home, opened) {
  const bin = join(home, "bin");
  mkdirSync(bin, { recursive: true });
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> "${opened}"\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, ".config"),
    XDG_DATA_HOME: join(home, ".local/share"),
    XDG_CACHE_HOME: join(home, ".cache"),
    PATH: `${bin}:${process.env.PATH}`,
    ASAN_OPTIONS: "detect_leaks=0",
  };
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const child = spawn(process.env.WEBKIT_WEBDRIVER, [`--port=${port}`, "--host=127.0.0.1"], {
      env,
      stdio: ["ignore", "ignore", "inherit"],
    });
    const url = `http://127.0.0.1:${port}`;
    try {
      await waitFor(async () => (await fetch(`${url}/status`)).ok, 30000, "WebKitWebDriver");
      return { child, url };
    } catch (e) {
      child.kill("SIGKILL");
    }
  }
  throw new Error("WebKitWebDriver did not start");
}

export async function stopDriver(child) {
  if (!child) return;
  const gone = new Promise((r) => child.once("exit", r));
  child.kill("SIGTERM");
  await Promise.race([gone, new Promise((r) => setTimeout(r, 3000))]);
}

export async function openSession(server) {
  const d = await new Builder()
    .usingServer(server)
    .withCapabilities({
      browserName: "Brevanto",
      "webkitgtk:browserOptions": { binary: exe, args: ["--automation"] },
    })
    .build();
  await waitFor(
    () => d.executeScript("return document.readyState === 'complete' && !!window.__BREVANTO_INTERNALS__"),
    60000,
    "the packed page",
  );
  return d;
}

// Calls through the page's bridge; gives {ok, v} or {ok: false, e}.
export function call(d, name, args = {}) {
  return d.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.__BREVANTO_INTERNALS__.invoke(arguments[0], arguments[1]).then(
       (v) => done({ ok: true, v: v === undefined ? null : v }),
       (e) => done({ ok: false, e: String(e) }));`,
    name,
    args,
  );
}
