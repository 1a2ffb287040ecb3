// The real program left alone with its window open for a while still
// answers through the bridge: idle script contexts of the web engine are
// dropped along the way, and an answer that comes late must find the
// program alive. Runs under tests/window/in_session.sh.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { call, openSession, startDriver, stopDriver, waitFor } from "./driver.mjs";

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

test("hidden to the tray the page's animations rest, shown again they run", async () => {
  const resting = () => driver.executeScript("return document.documentElement.classList.contains('bv-rest')");
  // Every endless animation of the page, and whether each is paused.
  const endless = () =>
    driver.executeScript(
      "return document.getAnimations().filter((a) => a.effect?.getTiming().iterations === Infinity)" +
        ".map((a) => a.playState)",
    );
  await waitFor(() => driver.executeScript("return !!document.querySelector('[data-shell]')"), 60000, "the page root");
  assert.equal(await resting(), false);
  assert.deepEqual(await call(driver, "plugin:window|hide", { label: "main" }), { ok: true, v: null });
  await waitFor(resting, 20000, "the rest class while the window is hidden");
  assert.ok((await endless()).every((state) => state === "paused"), "an animation ran on");
  assert.deepEqual(await call(driver, "plugin:window|show", { label: "main" }), { ok: true, v: null });
  await waitFor(async () => (await resting()) === false, 20000, "the rest class gone once shown");
  assert.ok((await endless()).every((state) => state === "running"), "an animation stayed paused");
});
