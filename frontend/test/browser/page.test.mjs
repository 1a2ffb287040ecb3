// The built page in Debian's chromium with the mock bridge: the shell and
// sidebar with and without a live document, the operator's theme, calm and
// flat, the logo's fallbacks, the component sheet, and no overflow at the
// window's smallest and largest sizes. Screenshots go to
// BREVANTO_PAGE_SCREENSHOTS (build/test/page-screenshots).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createRequire } from "node:module";
import { frontend, launch, mockScript, png, screenshotPath, serve } from "./harness.mjs";

const require = createRequire(join(frontend, "package.json"));

let browser;
let site;
let sheet;
let sheetDir;

const PICTURES = {
  "https://img.brevanto.test/castle.png": png(60, 90, 160),
  "https://img.brevanto.test/forest.png": png(40, 140, 80),
  "https://img.brevanto.test/logo.png": png(250, 180, 40),
};

// A reachable release host. Without an answer the page's check fails, and
// 9 s in its blocked notice opens by itself over whatever a test clicks.
const ACCESS_OK = { github: true, known: true, latest: "7.0.0", current: "7.0.0", newer: false, detail: "" };

async function open(scenario, { width = 900, height = 600, pictures = PICTURES, failing = [] } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  await context.route("https://**/*", (route) => {
    const body = pictures[route.request().url()];
    return body ? route.fulfill({ status: 200, contentType: "image/png", body }) : route.fulfill({ status: 404, body: "" });
  });
  for (const path of failing) await context.route(`**${path}`, (route) => route.fulfill({ status: 404, body: "" }));
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const commands = { check_update_access: { value: ACCESS_OK }, ...scenario.commands };
  await page.addInitScript({ content: await mockScript({ ...scenario, commands }) });
  await page.goto(site.url);
  await page.waitForSelector("[data-shell]");
  // The root's start-up calls have gone out; then the fonts and the first answers.
  await page.waitForFunction(() => window.__BREVANTO_MOCK__.callsOf("plugin:app|version").length > 0);
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(150);
  return {
    page,
    errors,
    close: () => context.close(),
    calls: (cmd) => page.evaluate((c) => window.__BREVANTO_MOCK__.callsOf(c).map((x) => x.args), cmd),
    violations: () => page.evaluate(() => window.__cspViolations),
    shot: (name) => page.screenshot({ path: screenshotPath(name) }),
  };
}

const navIds = (page) => page.$$eval("[data-nav]", (els) => els.map((e) => e.getAttribute("data-nav")));

const SAMPLE = {
  revision: 7,
  theme: { "--sky-400": "#f472b6", "--not-a-token": "#123456", "--glass-regular": "#0b1a3acc" },
  layout: {
    sidebar: [
      { id: "news" },
      { id: "wiki", page: "wiki", icon: "book-open" },
      { id: "forum", url: "https://forum.brevanto.test/", label: "Форум", icon: "users" },
      { id: "changelog" },
      { id: "rules", visible: false },
    ],
    community: ["telegram", "discord", { id: "site" }],
    version: "changelog",
  },
  pages: [{ id: "wiki", title: "Вики", blocks: [{ type: "text", text: "Справка" }] }],
  backdrops: [
    { name: "Замок", image: "https://img.brevanto.test/castle.png", position: "left top" },
    { image: "https://img.brevanto.test/forest.png" },
  ],
  settings: { backdrop_interval: 5 },
  links: { discord: "https://chat.brevanto.test/live-invite" },
};

before(async () => {
  browser = await launch();
  site = await serve();
  // The component sheet: a page of its own, built with the page's config.
  sheetDir = mkdtempSync(join(tmpdir(), "brevanto-sheet-"));
  const { build } = await import(require.resolve("vite"));
  await build({
    configFile: join(frontend, "vite.config.ts"),
    root: join(frontend, "test/browser/sheet"),
    publicDir: join(frontend, "public"),
    logLevel: "error",
    build: { outDir: sheetDir, emptyOutDir: true },
  });
  sheet = await serve(sheetDir);
});

after(async () => {
  await browser?.close();
  site?.server.close();
  sheet?.server.close();
  if (sheetDir) rmSync(sheetDir, { recursive: true, force: true });
});

describe("shell and sidebar", () => {
  test("without a live document: built-in entries, version, community, streamers polled", async () => {
    const v = await open({});
    try {
      assert.equal(await v.page.$("#splash-container"), null, "the root replaced the start screen");
      assert.deepEqual(await navIds(v.page), ["news", "shop", "rules", "settings", "changelog"]);
      assert.equal((await v.page.textContent("[data-version]")).trim(), "Версия 7.0.0");
      const buttons = await v.page.$$eval("[data-community-button]", (els) => els.map((e) => e.getAttribute("aria-label")));
      assert.deepEqual(buttons, ["brevanto.test", "Discord", "Telegram"]);
      assert.deepEqual(await v.calls("check_broadcast"), [{ logins: ["brevanto_one", "brevanto_two"] }]);
      assert.deepEqual(await v.calls("plugin:window|show"), [{ label: "main" }]);
      await v.page.click("[data-community-button=discord]");
      await v.page.waitForTimeout(50);
      assert.deepEqual(await v.calls("plugin:opener|open_url"), [{ url: "https://chat.brevanto.test/invite" }]);
      await v.shot("shell-no-live");
      // Last: the update-required dialog covers the window.
      await v.page.evaluate(() => window.__BREVANTO_MOCK__.emit("update-required", '{"min_version":"7.3.0"}'));
      await v.page.waitForSelector("[data-required-version='7.3.0']", { state: "attached" });
      assert.deepEqual(await v.violations(), []);
      assert.deepEqual(v.errors, []);
    } finally {
      await v.close();
    }
  });

  test("collapsed sidebar: icons only, no site button, and the choice is stored", async () => {
    const v = await open({ storage: { "brevanto.sidebar.compact": "1" } });
    try {
      const box = await v.page.$eval("[data-sidebar]", (e) => e.getBoundingClientRect().width);
      assert.equal(Math.round(box), 64);
      assert.equal(await v.page.$$eval("[data-nav] span", (els) => els.filter((e) => e.textContent).length), 0);
      assert.equal(await v.page.$("[data-community-button=site]"), null);
      assert.equal(await v.page.$("[data-news-toggle]"), null);
      await v.shot("shell-collapsed");
      await v.page.click("[data-collapse]");
      assert.equal(await v.page.evaluate(() => localStorage.getItem("brevanto.sidebar.compact")), "0");
      await v.page.waitForFunction(() => Math.round(document.querySelector("[data-sidebar]").getBoundingClientRect().width) === 174);
    } finally {
      await v.close();
    }
  });

  test("a sample live document: theme, custom entries, backdrops, community order, version under changelog", async () => {
    const v = await open({ commands: { get_live: { value: SAMPLE } } });
    try {
      // Shop goes right after news; settings after the hidden rules.
      assert.deepEqual(await navIds(v.page), ["news", "shop", "wiki", "forum", "changelog", "settings"]);
      assert.equal(await v.page.$("[data-version]"), null);
      assert.match(await v.page.textContent("[data-nav=changelog]"), /Что нового\s*7\.0\.0/);
      const buttons = await v.page.$$eval("[data-community-button]", (els) => els.map((e) => e.getAttribute("data-community-button")));
      assert.deepEqual(buttons, ["telegram", "discord", "site"]);

      // Tokens: the framework's classes read the page's values; the theme
      // retunes a known token and leaves an unknown name alone.
      const probe = await v.page.evaluate(() => {
        const el = document.createElement("div");
        el.className = "rounded-xl text-sm";
        document.body.appendChild(el);
        const cs = getComputedStyle(el);
        const root = getComputedStyle(document.documentElement);
        const out = {
          radius: cs.borderTopLeftRadius,
          size: cs.fontSize,
          sky: root.getPropertyValue("--sky-400").trim(),
          unknown: root.getPropertyValue("--not-a-token").trim(),
        };
        el.remove();
        return out;
      });
      assert.deepEqual(probe, { radius: "20px", size: "12px", sky: "#f472b6", unknown: "" });

      // The first backdrop fades in (1.4 s), then the timer moves on.
      await v.page.waitForSelector("[data-backdrop-image='https://img.brevanto.test/castle.png'][data-current='1']");
      await v.page.waitForTimeout(1600);
      await v.shot("shell-sample-live");
      const style = await v.page.$eval("[data-backdrop-image] [data-wash]", (e) => e.style.backgroundImage);
      assert.equal(style, 'url("https://img.brevanto.test/castle.png")');

      await v.page.click("[data-nav=forum]");
      await v.page.click("[data-nav=wiki]");
      await v.page.click("[data-community-button=discord]");
      await v.page.waitForTimeout(50);
      assert.deepEqual(await v.calls("plugin:opener|open_url"), [
        { url: "https://forum.brevanto.test/" },
        { url: "https://chat.brevanto.test/live-invite" },
      ]);
      assert.equal(await v.page.getAttribute("[data-main-view]", "data-main-view"), "page");
      assert.equal(await v.page.getAttribute("[data-nav=wiki]", "data-nav"), "wiki");
      // Due 5 s after the document came; the limit is the usual 30 s.
      await v.page.waitForSelector("[data-backdrop-image='https://img.brevanto.test/forest.png'][data-current='1']");
      assert.deepEqual(await v.violations(), []);
      assert.deepEqual(v.errors, []);
    } finally {
      await v.close();
    }
  });

  test("calm and flat switch off motion and blur", async () => {
    const doc = { ...SAMPLE, features: { animations: false, blur: false } };
    const v = await open({ commands: { get_live: { value: doc } } });
    try {
      assert.deepEqual(await v.page.evaluate(() => [...document.documentElement.classList].sort()), ["bv-calm", "bv-flat"]);
      const sidebar = await v.page.$eval("[data-sidebar]", (e) => {
        const cs = getComputedStyle(e);
        return { blur: cs.backdropFilter, transition: cs.transitionDuration };
      });
      assert.deepEqual(sidebar, { blur: "none", transition: "0s" });
      // Without fades the backdrop shows at once.
      await v.page.waitForSelector("[data-current='1']");
      assert.equal(await v.page.$eval("[data-current='1']", (e) => getComputedStyle(e).opacity), "1");
      assert.equal(await v.page.$eval("[data-wash]", (e) => getComputedStyle(e).filter), "none");
      await v.shot("shell-calm-flat");
    } finally {
      await v.close();
    }
  });

  test("the logo falls back to the large badge, then hides", async () => {
    const remote = { commands: { get_remote_config: { value: { launcher_logo: "https://img.brevanto.test/missing.png" } } } };
    const stages = [
      ["logo-remote", { commands: { get_remote_config: { value: { launcher_logo: "https://img.brevanto.test/logo.png" } } } }, [], "0"],
      ["logo-badge", remote, [], "1"],
      ["logo-hidden", remote, ["/images/brevanto_icon.png"], null],
    ];
    for (const [name, scenario, failing, stage] of stages) {
      const v = await open(scenario, { failing });
      try {
        // The stage the chain settles on: the logo shown, or none at all.
        await v.page.waitForFunction((want) => {
          const img = document.querySelector("[data-sidebar-header] img");
          if (want === null) return img === null;
          return img?.getAttribute("data-logo-stage") === want && img.complete && img.naturalWidth > 0;
        }, stage);
        await v.page.waitForTimeout(200);
        const got = await v.page.$eval("[data-sidebar-header]", (h) => h.querySelector("img")?.getAttribute("data-logo-stage") ?? null);
        assert.equal(got, stage, name);
        await v.page.screenshot({ path: screenshotPath(name), clip: { x: 0, y: 0, width: 174, height: 64 } });
      } finally {
        await v.close();
      }
    }
  });

  for (const [width, height] of [[800, 400], [1920, 1080]]) {
    for (const compact of ["0", "1"]) {
      test(`nothing overflows the window at ${width}×${height}${compact === "1" ? ", collapsed" : ""}`, async () => {
        const v = await open({ commands: { get_live: { value: SAMPLE } }, storage: { "brevanto.sidebar.compact": compact } }, { width, height });
        try {
          await v.page.waitForTimeout(400);
          const out = await v.page.evaluate(() => {
            const bad = [];
            // Inside a scrolling box an element is reachable; elsewhere a part
            // outside the window is cut off.
            const scrolls = (el) => {
              for (let p = el.parentElement; p; p = p.parentElement) {
                const o = getComputedStyle(p).overflowY;
                if (o === "auto" || o === "scroll") return true;
              }
              return false;
            };
            for (const el of document.querySelectorAll("[data-shell] *")) {
              if (scrolls(el)) continue;
              const r = el.getBoundingClientRect();
              if (r.width === 0 && r.height === 0) continue;
              if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
                bad.push(`${el.tagName}.${[...el.attributes].map((a) => a.name).join(",")} ${JSON.stringify(r)}`);
              }
            }
            const s = document.scrollingElement;
            return { bad, scroll: [s.scrollWidth - s.clientWidth, s.scrollHeight - s.clientHeight] };
          });
          assert.deepEqual(out, { bad: [], scroll: [0, 0] });
          await v.shot(`shell-${width}x${height}${compact === "1" ? "-collapsed" : ""}`);
        } finally {
          await v.close();
        }
      });
    }
  }
});

describe("components", () => {
  test("a sheet of every Play button look and status pill state", async () => {
    const context = await browser.newContext({ viewport: { width: 900, height: 600 } });
    try {
      const page = await context.newPage();
      await page.goto(sheet.url);
      await page.waitForSelector("[data-look]");
      await page.evaluate(() => document.fonts.ready);
      await page.waitForTimeout(200);
      const states = await page.$$eval("[data-state]", (els) => els.map((e) => e.getAttribute("data-state")));
      assert.deepEqual(states, ["online", "maintenance", "offline", "checking", "checking", "online"]);
      const labels = await page.$$eval("[data-look]", (els) => els.map((e) => e.querySelector("button").textContent));
      assert.deepEqual(labels, [
        "Запустить", "Загрузка42%", "В игре", "Бан", "Введите никнейм", "Введите никнейм", "Введите никнейм80%", "Запустить",
      ]);
      assert.equal(await page.$eval("[data-look=idle-disabled] button", (b) => b.disabled), true);
      await page.screenshot({ path: screenshotPath("components-sheet"), fullPage: true });
    } finally {
      await context.close();
    }
  });
});
