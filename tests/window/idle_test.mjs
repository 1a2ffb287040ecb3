// The real program left alone with its window open for a while still
// answers through the bridge: idle script contexts of the web engine are
// dropped along the way, and an answer that comes late must find the
// program alive. Runs under tests/window/in_session.sh.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { call, openSession, startDriver, stopDriver } from "./driver.mjs";

const idleMs = 20000;
const home = mkdtempSync(join(tmpdir(), "brevanto-idle-"));
let driverProcess;
let driver;

before(async () => {
  const started = await startDriver(home, join(home, "opened.txt"));
  driverProcess = started.child;
  driver = await openSession(started.url);
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
  await stopDriver(driverProcess);
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

test("after 20 s of idling the window answers a command and an async command", async () => {
  assert.deepEqual(await call(driver, "get_last_error"), { ok: true, v: "" });
  await new Promise((r) => setTimeout(r, idleMs));
  assert.deepEqual(await call(driver, "get_last_error"), { ok: true, v: "" });
  assert.deepEqual(await call(driver, "plugin:app|version"), { ok: true, v: "7.0.0" });
  // Answered from the runtime's worker, posted back to the main loop.
  assert.deepEqual(await call(driver, "check_device_ban", { nick: 7 }), {
    ok: false,
    e: "invalid args `nick` for command `check_device_ban`: invalid type: integer `7`, expected a string",
  });
});
