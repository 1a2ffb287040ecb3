// The page in the real program's window (test build, under
// tests/window/in_session.sh), driven through WebKitWebDriver: with a
// cached live document signed by the test keys the shell replaces the start
// screen (screenshot in window-screenshots/), no policy violation happens
// from document start on, the discord button hands the live link to the
// system opener, and a collapsed sidebar stays collapsed after a restart.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createPrivateKey, sign } from "node:crypto";
import { createRequire } from "node:module";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { openSession, startDriver, stopDriver, waitFor } from "./driver.mjs";

const require = createRequire(join(process.env.BREVANTO_FRONTEND, "package.json"));
const { By } = require("selenium-webdriver");

const shots = process.env.BREVANTO_WINDOW_SCREENSHOTS;
const home = mkdtempSync(join(tmpdir(), "brevanto-page-window-"));
const opened = join(home, "opened.txt");
let driverProcess;
let server;
let driver;

// The content key the test deployment trusts (its private half is public
// test data, tests/support/test_keys.cpp).
const CONTENT_KEY = { kid: "content-2026-09", seed: "HzryUItc3JmyS4HbUVGWmXbIlzJRoCVtuFO7X0HWj5c=" };
const LIVE_DISCORD = "https://chat.brevanto.test/from-live";

function plantLiveDocument() {
  const body = JSON.stringify({
    revision: 3,
    settings: { note: "page window test" },
    links: { discord: LIVE_DISCORD },
    ui: { "sidebar.title": "Brevanto" },
  });
  const der = Buffer.concat([Buffer.from("302e020100300506032b657004220420", "hex"), Buffer.from(CONTENT_KEY.seed, "base64")]);
  const key = createPrivateKey({ key: der, format: "der", type: "pkcs8" });
  const signature = JSON.stringify({ alg: "ed25519", kid: CONTENT_KEY.kid, sig: sign(null, Buffer.from(body), key).toString("base64") });
  const dir = join(home, ".config", "com.corvalen.brevanto");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "live_signed.json"), JSON.stringify({ body, signature }));
}

// The page root, in a session of the driven program.
async function openShell() {
  const d = await openSession(server);
  await waitFor(() => d.executeScript("return !!document.querySelector('[data-shell]')"), 60000, "the page root");
  return d;
}

const openedUrls = () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);

before(async () => {
  plantLiveDocument();
  const started = await startDriver(home, opened);
  driverProcess = started.child;
  server = started.url;
  driver = await openShell();
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
  await stopDriver(driverProcess);
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

test("the shell replaces the start screen without a policy violation", async () => {
  assert.equal(await driver.executeScript("return document.getElementById('splash-container')"), null);
  const nav = await driver.executeScript("return [...document.querySelectorAll('[data-nav]')].map((e) => e.dataset.nav)");
  assert.deepEqual(nav, ["news", "shop", "rules", "settings", "changelog"]);
  // The version comes from the shell.
  await waitFor(() => driver.executeScript("return document.querySelector('[data-version]')?.textContent"), 10000, "the version");
  assert.equal((await driver.executeScript("return document.querySelector('[data-version]').textContent")).trim(), "Версия 7.0.0");
  await new Promise((r) => setTimeout(r, 500));
  // The driver's own screenshots end the session here: the X server's image.
  if (shots && process.env.BREVANTO_WINDOW_SHOT) {
    mkdirSync(shots, { recursive: true });
    const r = spawnSync(process.env.BREVANTO_WINDOW_SHOT, ["Minecraft Brevanto", join(shots, "page-shell.png")]);
    assert.equal(r.status, 0, "the window's screenshot");
  }
  assert.deepEqual(await driver.executeScript("return window.__BREVANTO_TEST_CSP_VIOLATIONS__"), []);
});

test("the discord button hands the live link to the system opener", async () => {
  await driver.findElement(By.css("[data-community-button=discord]")).click();
  await waitFor(() => openedUrls().includes(LIVE_DISCORD), 10000, () => `the opener (${openedUrls()})`);
});

test("a collapsed sidebar stays collapsed after a restart", async () => {
  await driver.findElement(By.css("[data-collapse]")).click();
  assert.equal(await driver.executeScript("return document.querySelector('[data-sidebar]').dataset.compact"), "1");
  await driver.quit();
  driver = undefined;
  driver = await openShell();
  assert.equal(await driver.executeScript("return document.querySelector('[data-sidebar]').dataset.compact"), "1");
  assert.equal(await driver.executeScript("return window.__BREVANTO_TEST_CSP_VIOLATIONS__.length"), 0);
});
