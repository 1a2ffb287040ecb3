// The real program driven through WebKitWebDriver: commands and facilities
// through the real bridge, and the page's security policy and sound form in
// the real window. Runs under tests/window/in_session.sh.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { mkdtempSync, readFileSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { call, openSession, startDriver, stopDriver, waitFor } from "./driver.mjs";

const require = createRequire(join(process.env.BREVANTO_FRONTEND, "package.json"));
const { By } = require("selenium-webdriver");

const home = mkdtempSync(join(tmpdir(), "brevanto-bridge-"));
const opened = join(home, "opened.txt");
let driverProcess;
let server;
let driver;

function openedUrls() {
  return existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : [];
}

before(async () => {
  const started = await startDriver(home, opened);
  driverProcess = started.child;
  server = started.url;
  driver = await openSession(server);
});

after(async () => {
  if (driver) await driver.quit().catch(() => {});
  await stopDriver(driverProcess);
  // The web processes may still be writing their caches for a moment.
  rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

test("commands answer through the real bridge", async () => {
  assert.deepEqual(await call(driver, "no_such_command"), {
    ok: false,
    e: "Command no_such_command not found",
  });
  assert.deepEqual(await call(driver, "Start_Game"), { ok: false, e: "Command Start_Game not found" });
  assert.deepEqual(await call(driver, "save_config", { config: 5 }), {
    ok: false,
    e: "invalid args `config` for command `save_config`: invalid type: integer `5`, expected struct UserConfig",
  });
  assert.deepEqual(await call(driver, "create_desktop_shortcut"), {
    ok: false,
    e: "Ярлыки поддерживаются только в Windows",
  });
  assert.deepEqual(await call(driver, "get_last_error"), { ok: true, v: "" });
  // An async command answers from the runtime.
  assert.deepEqual(await call(driver, "check_device_ban", { nick: 7 }), {
    ok: false,
    e: "invalid args `nick` for command `check_device_ban`: invalid type: integer `7`, expected a string",
  });
});

test("facilities pass the access table", async () => {
  assert.deepEqual(await call(driver, "plugin:app|version"), { ok: true, v: "7.0.0" });
  assert.deepEqual(await call(driver, "plugin:window|show", { label: "main" }), { ok: true, v: null });
  assert.deepEqual(await call(driver, "plugin:window|set_title", { label: "main", value: "x" }), {
    ok: false,
    e: "Command plugin:window|set_title not allowed by ACL",
  });
  assert.deepEqual(await call(driver, "plugin:opener|open_url", { url: "file:///etc/passwd" }), {
    ok: false,
    e: "Not allowed to open url file:///etc/passwd",
  });
  assert.deepEqual(await call(driver, "plugin:opener|open_url", { url: "https://example.org/news" }), {
    ok: true,
    v: null,
  });
  await waitFor(() => openedUrls().includes("https://example.org/news"), 20000, "the opener");
  const home = await call(driver, "plugin:path|resolve_directory", { directory: "home" });
  assert.equal(home.ok, true);
  const joined = await call(driver, "plugin:path|join", { paths: [home.v, ".Brevanto"] });
  assert.equal(joined.v, join(home.v, ".Brevanto"));
});

test("events reach every listener of the page", async () => {
  const got = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const bridge = window.__BREVANTO_INTERNALS__;
    const seen = [];
    const emit = (n) => bridge.invoke("plugin:event|emit", { event: "test-event", payload: { n } });
    // Until the seen list has n entries (both listeners of one event are
    // called in one dispatch, so b's last entry closes a's chance too).
    const seenAll = (n) => new Promise((r) => {
      const poll = () => (seen.length >= n ? r() : setTimeout(poll, 20));
      poll();
    });
    Promise.all([
      bridge.listen("test-event", (e) => seen.push(["a", e.payload])),
      bridge.listen("test-event", (e) => seen.push(["b", e.payload])),
    ]).then(async ([a]) => {
      await emit(1);
      await seenAll(2);
      await bridge.unlisten("test-event", a);
      await emit(2);
      await seenAll(3);
      done(seen);
    });`);
  assert.deepEqual(got, [
    ["a", { n: 1 }],
    ["b", { n: 1 }],
    ["b", { n: 2 }],
  ]);
});

test("an inline script does not run and a fetch outside the policy is blocked", async () => {
  const got = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const violations = [];
    document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true;";
    document.body.appendChild(s);
    // The violation reports come as events of their own, some time later.
    const reported = () => ["script-src", "connect-src"].every((d) => violations.some((v) => v.startsWith(d)));
    const end = Date.now() + 20000;
    fetch("https://outside.example/data.json").then(() => "loaded", () => "blocked").then((fetched) => {
      const poll = () => reported() || Date.now() > end
        ? done({ ran: window.__inlineRan === true, fetched, violations })
        : setTimeout(poll, 20);
      poll();
    });`);
  assert.equal(got.ran, false);
  assert.equal(got.fetched, "blocked");
  assert.ok(got.violations.some((v) => v.startsWith("script-src")), got.violations.join());
  assert.ok(got.violations.some((v) => v.startsWith("connect-src")), got.violations.join());
});

test("a framed document cannot call a command", async () => {
  await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const f = document.createElement("iframe");
    f.id = "framed";
    const g = document.createElement("iframe");
    g.name = "shop";
    g.src = "https://example.org/framed";
    document.body.appendChild(g);
    f.onload = () => done();
    document.body.appendChild(f);`);
  await driver.switchTo().frame(await driver.findElement(By.id("framed")));
  const got = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const handlers = window.webkit && window.webkit.messageHandlers;
    const channel = handlers && handlers.brevanto;
    const result = { bridge: typeof window.__BREVANTO_INTERNALS__ };
    if (!channel) return done({ ...result, call: "no channel" });
    channel.postMessage(JSON.stringify({ t: "guess", c: "get_last_error", a: {} }))
      .then((r) => done({ ...result, call: r }), (e) => done({ ...result, call: String(e) }));`);
  await driver.switchTo().defaultContent();
  assert.equal(got.bridge, "undefined");
  if (got.call !== "no channel") {
    assert.deepEqual(got.call, { ok: false, e: "Command get_last_error not allowed from this frame" });
  }
  // The top document without the run's secret is refused the same way.
  const forged = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.brevanto.postMessage(JSON.stringify({ t: "guess", c: "get_last_error", a: {} }))
      .then(done, (e) => done(String(e)));`);
  assert.deepEqual(forged, { ok: false, e: "Command get_last_error not allowed from this frame" });
});

test("the main frame stays on the packed page", async () => {
  await driver.executeScript("window.__marker = 42; window.location.href = 'https://example.org/elsewhere';");
  await waitFor(() => openedUrls().includes("https://example.org/elsewhere"), 20000, () => `the opener (${openedUrls()})`);
  await new Promise((r) => setTimeout(r, 500));
  assert.match(await driver.getCurrentUrl(), /^brevanto:\/\/localhost\//);
  assert.equal(await driver.executeScript("return window.__marker"), 42);

  // A click on a link for a new window goes to the opener, not to a new view.
  await driver.executeScript(`
    const a = document.createElement("a");
    a.id = "outside"; a.href = "https://example.org/popup"; a.target = "_blank"; a.textContent = "x";
    a.style.position = "fixed"; a.style.left = "10px"; a.style.top = "10px"; a.style.zIndex = "10000";
    document.body.appendChild(a);`);
  await driver.findElement(By.id("outside")).click();
  await waitFor(() => openedUrls().includes("https://example.org/popup"), 20000, () => `the opener (${openedUrls()})`);
  assert.equal((await driver.getAllWindowHandles()).length, 1);
  assert.equal(await driver.executeScript("return window.__marker"), 42);
});

test("local storage survives a restart", async () => {
  const value = `kept-${process.pid}-${Date.now()}`;
  await driver.executeScript("localStorage.setItem('brevanto.test.persist', arguments[0]);", value);
  await driver.quit();
  driver = undefined;
  driver = await openSession(server);
  assert.equal(await driver.executeScript("return localStorage.getItem('brevanto.test.persist')"), value);
});
