// The page by keyboard alone and at the smallest window, in Debian's
// chromium with the mock bridge: every modal holds the keyboard (Tab and
// Shift+Tab stay inside, Enter and focus never reach the page behind, only
// the keys a dialog allows close it, focus comes back on close); every
// dialog fits an 800×400 window with its controls reachable and its buttons
// whole; the screens and dialogs pass an axe-core scan with no serious or
// critical finding; the shop embeds only https. Screenshots go to
// BREVANTO_PAGE_SCREENSHOTS (build/test/page-screenshots).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { frontend, launch, mockScript, png, screenshotPath, serve } from "./harness.mjs";

const require = createRequire(join(frontend, "package.json"));
const AXE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

let browser;
let site;

const STEVE = {
  username: "Steve",
  memory_mb: 5120,
  memory_manual: false,
  width: 1280,
  height: 720,
  game_dir: "/home/steve/.Brevanto",
  fullscreen: false,
  send_crash_reports: true,
  security_notice_accepted: true,
  shortcut_created: false,
};
const ONLINE = { state: "online", guard: true, mode: "on", online: 42, max: 100 };
const ACCESS_OK = { github: true, known: true, latest: "7.0.0", current: "7.0.0", newer: false, detail: "" };
const LONG = (words) => Array.from({ length: words }, (_, i) => `слово${i}`).join(" ");

const NOTICE = {
  enabled: true,
  version: 5,
  title: "Правила сервера Brevanto",
  rules: {
    title: "Правила",
    subtitle: "Коротко о главном",
    items: [...Array.from({ length: 14 }, (_, i) => `Правило ${i + 1}: ${LONG(18)}`), "  ⚠ Читы ведут к бану."],
  },
  privacy: { title: "Данные", paragraphs: [LONG(60), LONG(40)] },
  support: { text: "Вопросы:", url: "https://help.brevanto.test/support" },
  ui: { accept_label: "", decline_label: "" },
};

const CARDS = Array.from({ length: 3 }, (_, i) => ({
  id: `c${i}`,
  kind: "wide",
  title: `Новость ${i + 1}`,
  text: `Текст новости ${i + 1}`,
  image: "",
  link: "",
  date: "2026-12-2" + i,
  tag: "Обновление",
}));
const NEWS = { version: 6, updated: "2026-12-20", updated_by: "Editor", cards: CARDS };

const TOP = {
  yesterday: { day: "2026-12-20", time_top: [{ name: "TopSteve", seconds: 7260 }, { name: "Alex", seconds: 3600 }] },
  time: { all: [{ name: "TopSteve", seconds: 99999 }] },
  kills: { all: [{ name: "Alex", kills: 12 }] },
};

const LONG_NAME = (i) => `mods/${"очень-длинное-имя-мода-".repeat(5)}${i}.jar`;
const REPORT = {
  checked: 1520,
  restored: Array.from({ length: 9 }, (_, i) => LONG_NAME(i)),
  removed: Array.from({ length: 8 }, (_, i) => LONG_NAME(100 + i)),
  archives: Array.from({ length: 7 }, (_, i) => `${"архив-ресурсов-".repeat(4)}${i}.zip`),
  java_reinstall: true,
};

function scenario({ live = {}, commands = {}, events, storage = {} } = {}) {
  return {
    commands: {
      get_live: { value: { revision: 1, mirrors: { status: ["https://status.brevanto.test/s.json"] }, ...live } },
      get_config: { value: STEVE },
      save_config: { value: null },
      check_update_access: { value: ACCESS_OK },
      check_device_ban: { value: null },
      server_status: { value: ONLINE },
      start_game: { value: null, delay: 60_000 },
      fetch_news_v6: { value: NEWS },
      get_memory_info: { value: { system_total_mb: 16384 } },
      "plugin:path|resolve_directory": { value: "/home/steve" },
      "plugin:path|join": { value: "/home/steve/.Brevanto" },
      ...commands,
    },
    events,
    storage: { "brevanto.version.seen": "7.0.0", ...storage },
  };
}

async function open(s, { width = 900, height = 600, wait = "[data-play]" } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const frames = [];
  await context.route("https://**/*", (route) => {
    const url = route.request().url();
    if (url.includes("/helm/")) return route.fulfill({ status: 200, contentType: "image/png", body: png(200, 150, 110) });
    if (url.startsWith("https://shop.brevanto.test/refuses")) {
      frames.push(url);
      return route.fulfill({ status: 200, contentType: "text/html", headers: { "x-frame-options": "DENY" }, body: "<h1>нет</h1>" });
    }
    if (url.startsWith("https://shop.brevanto.test/")) {
      frames.push(url);
      return route.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><html lang=ru><title>Витрина</title><h1>Витрина</h1></html>" });
    }
    return route.fulfill({ status: 404, headers: { "access-control-allow-origin": "*" }, body: "" });
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.addInitScript({ content: await mockScript(s) });
  await page.goto(site.url);
  await page.waitForSelector(wait);
  await page.evaluate(() => document.fonts.ready);
  const v = {
    page,
    frames,
    calls: (cmd) => page.evaluate((c) => window.__BREVANTO_MOCK__.callsOf(c).map((x) => x.args), cmd),
    count: async (cmd) => (await v.calls(cmd)).length,
    emit: (event, payload) => page.evaluate(([e, p]) => window.__BREVANTO_MOCK__.emit(e, p), [event, payload]),
    shot: (name) => page.screenshot({ path: screenshotPath(name) }),
    // Which layer holds the focus: the name of its veil, "page" or "none".
    focusLayer: () =>
      page.evaluate(() => {
        const a = document.activeElement;
        if (!a || a === document.body) return "none";
        return a.closest("[data-veil]")?.getAttribute("data-veil") ?? "page";
      }),
    async tabTo(selector, max = 80) {
      for (let i = 0; i < max; i++) {
        if (await page.evaluate((s) => document.activeElement?.matches(s) ?? false, selector)) return;
        await page.keyboard.press("Tab");
      }
      assert.fail(`Tab never reached ${selector}`);
    },
    async done() {
      assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
      assert.deepEqual(errors, []);
      await context.close();
    },
  };
  return v;
}

// The veil whose dialog is on top: the one that holds the focus.
const topVeil = (v, name) => v.page.waitForFunction((n) => document.activeElement?.closest("[data-veil]")?.getAttribute("data-veil") === n, name);

before(async () => {
  browser = await launch();
  site = await serve();
});

after(async () => {
  await browser?.close();
  site?.server.close();
});

// Each modal the issue names, opened the way a player meets it, the
// keyboard's way where there is one.
const MODALS = [
  {
    name: "consent",
    scenario: scenario({ commands: { is_notice_accepted: { value: false }, fetch_security_notice: { value: NOTICE } } }),
    async open(v) {
      await v.page.waitForSelector("[data-dialog=consent][data-mode=consent]");
    },
    visits: ["[data-support-link]", "[data-button=decline]", "[data-button=accept]"],
    async extra(v) {
      // The rules entry behind the notice, clicked past the veil.
      await v.page.evaluate(() => document.querySelector("[data-nav=rules]").dispatchEvent(new MouseEvent("click", { bubbles: true })));
      await v.page.waitForTimeout(300);
      assert.equal(await v.page.getAttribute("[data-dialog=consent]", "data-mode"), "consent");
      assert.equal(await v.count("fetch_security_notice"), 1, "the rules entry fetched the notice again");
    },
  },
  {
    name: "access-notice",
    scenario: scenario({ commands: { check_update_access: { value: { ...ACCESS_OK, github: false } } } }),
    async open(v) {
      await v.page.waitForSelector("[data-dialog=access-notice]");
    },
    visits: ["[data-button=retry]", "[data-button=close]", "[data-button=help]"],
  },
  {
    name: "settings",
    scenario: scenario(),
    async open(v) {
      await v.tabTo("[data-nav=settings]");
      await v.page.keyboard.press("Enter");
      await v.page.waitForSelector("[data-dialog=settings]");
    },
    visits: ["[data-memory-slider]", "[data-field=width]", "[data-button=settings-save]"],
    async extra(v) {
      // Closed by keyboard, the focus goes back to the entry that opened it.
      await v.tabTo("[data-button=settings-cancel]");
      await v.page.keyboard.press("Enter");
      await v.page.waitForSelector("[data-dialog=settings]", { state: "detached" });
      assert.equal(await v.page.evaluate(() => document.activeElement?.getAttribute("data-nav")), "settings");
      assert.equal(await v.page.evaluate(() => document.getElementById("root").hasAttribute("inert")), false);
    },
  },
  {
    name: "maintenance",
    scenario: scenario({ commands: { force_verify_integrity: { value: REPORT, delay: 60_000 } } }),
    async open(v) {
      await v.tabTo("[data-nav=settings]");
      await v.page.keyboard.press("Enter");
      await v.page.waitForSelector("[data-dialog=settings]");
      await v.tabTo("[data-button=settings-verify]");
      await v.page.keyboard.press("Enter");
      await v.page.waitForSelector("[data-dialog=maintenance-progress][data-running=true]");
    },
    visits: [],
  },
  {
    name: "crash",
    scenario: scenario(),
    async open(v) {
      await v.emit("game-closed", { crashed: true, exit_code: 1 });
      await v.page.waitForSelector("[data-dialog=crash]");
    },
    visits: ["[data-button=close]", "[data-button=copy]", "[data-button=discord]"],
  },
];

describe("dialogs hold the keyboard", () => {
  for (const row of MODALS) {
    test(`${row.name}: Tab stays inside, Enter and focus never reach the page behind`, async () => {
      const v = await open(row.scenario);
      try {
        await row.open(v);
        const veil = row.name === "maintenance" ? "maintenance" : row.name;
        await topVeil(v, veil);
        assert.equal(await v.page.evaluate(() => document.getElementById("root").hasAttribute("inert")), true);

        const seen = new Set();
        for (const [key, n] of [["Tab", 40], ["Shift+Tab", 40]]) {
          for (let i = 0; i < n; i++) {
            await v.page.keyboard.press(key);
            assert.equal(await v.focusLayer(), veil, `${key} #${i + 1} left the dialog`);
            seen.add(await v.page.evaluate(() => document.activeElement.outerHTML.slice(0, 80)));
          }
        }
        for (const sel of row.visits) {
          const html = await v.page.$eval(sel, (e) => e.outerHTML.slice(0, 80));
          assert.ok(seen.has(html), `Tab never reached ${sel}`);
        }
        await v.shot(`keyboard-${row.name}`);

        // The page behind takes no focus, and Enter does nothing there.
        await v.page.evaluate(() => document.querySelector("[data-play-dock] input")?.focus());
        assert.equal(await v.focusLayer(), veil, "the nickname field took the focus");
        await v.page.evaluate(() => document.querySelector("[data-veil] [role=dialog], [data-veil] [role=alertdialog]") && document.activeElement.closest("[data-veil]").querySelector("[role=dialog],[role=alertdialog]").focus());
        for (let i = 0; i < 5; i++) await v.page.keyboard.press("Enter");
        await v.page.keyboard.press("Escape");
        await v.page.waitForTimeout(300);
        assert.equal(await v.count("start_game"), 0, "Enter started the game from behind the dialog");
        assert.equal(await v.focusLayer(), veil, "the dialog closed on Enter or Escape");
        await row.extra?.(v);
      } finally {
        await v.done();
      }
    });
  }

  test("Escape closes the error dialog even beneath the crash dialog, never the crash dialog", async () => {
    const v = await open(scenario({ commands: { get_crash_diagnostics: { error: "диагностика не собралась" } } }));
    try {
      await v.emit("game-closed", { crashed: true, exit_code: 1 });
      await topVeil(v, "crash");
      await v.tabTo("[data-button=copy]");
      await v.page.keyboard.press("Enter");
      await v.page.waitForSelector("[data-dialog=error]");
      // The error lies beneath: the keyboard stays with the crash dialog.
      assert.equal(await v.focusLayer(), "crash");
      await v.page.keyboard.press("Escape");
      await v.page.waitForSelector("[data-dialog=error]", { state: "detached" });
      await v.page.keyboard.press("Escape");
      await v.page.waitForTimeout(200);
      assert.ok(await v.page.$("[data-dialog=crash]"), "Escape closed the crash dialog");
      assert.equal(await v.focusLayer(), "crash");
      // Copy fails again; closing the crash dialog hands the keyboard to the error.
      await v.page.keyboard.press("Enter");
      await v.page.waitForSelector("[data-dialog=error]");
      await v.tabTo("[data-dialog=crash] [data-button=close]");
      await v.page.keyboard.press("Enter");
      await topVeil(v, "error");
      await v.page.keyboard.press("Escape");
      await v.page.waitForSelector("[data-dialog=error]", { state: "detached" });
      assert.equal(await v.page.evaluate(() => document.getElementById("root").hasAttribute("inert")), false);
    } finally {
      await v.done();
    }
  });

  test("Tab skips the news deck's hidden pages", async () => {
    const v = await open(scenario());
    try {
      await v.page.waitForSelector("[data-page-index='2']");
      const hidden = [];
      for (let i = 0; i < 60; i++) {
        await v.page.keyboard.press("Tab");
        const inHidden = await v.page.evaluate(() => !!document.activeElement?.closest("[data-page-index][data-current='0']"));
        if (inHidden) hidden.push(i);
      }
      assert.deepEqual(hidden, [], "Tab reached a card the player cannot see");
      // The visible page's card is reachable.
      await v.tabTo("[data-current='1'] [data-slide-title], [data-current='1'] button, [data-current='1'] [tabindex='0']");
    } finally {
      await v.done();
    }
  });
});

// What is wrong with the top dialog's layout in this window: its panel
// outside the window; a button not whole, or outside every scrolling body
// and not in view; a control that, scrolled into view, is not what lies
// at its own centre (under a footer, clipped, off the window).
function layoutProblems(page) {
  return page.evaluate(() => {
    const W = innerWidth;
    const H = innerHeight;
    const z = (el) => Number(getComputedStyle(el).zIndex) || 0;
    const veil =
      document.activeElement?.closest("[data-veil]") ?? [...document.querySelectorAll("[data-veil]")].sort((a, b) => z(a) - z(b)).at(-1);
    if (!veil) return ["no dialog"];
    const panel = veil.querySelector("[role=dialog],[role=alertdialog]") ?? veil;
    const out = [];
    const inView = (r) => r.left >= -0.5 && r.top >= -0.5 && r.right <= W + 0.5 && r.bottom <= H + 0.5;
    const name = (el) => `${el.tagName.toLowerCase()} "${(el.getAttribute("aria-label") || el.textContent || el.getAttribute("placeholder") || "").trim().slice(0, 40)}"`;
    if (!inView(panel.getBoundingClientRect())) out.push(`the panel leaves the window: ${JSON.stringify(panel.getBoundingClientRect())}`);
    const scrolled = (el) => {
      for (let n = el.parentElement; n && n !== veil; n = n.parentElement) {
        const o = getComputedStyle(n).overflowY;
        if ((o === "auto" || o === "scroll") && n.scrollHeight > n.clientHeight + 1) return true;
      }
      return false;
    };
    for (const b of panel.querySelectorAll("button")) {
      const r = b.getBoundingClientRect();
      if (r.width === 0 || b.closest("[inert]")) continue;
      // Whole: as high as it is drawn to be, its label not cut.
      const drawn = parseFloat(b.style.height);
      if (r.height + 0.5 < drawn || b.scrollHeight > b.clientHeight + 1) out.push(`${name(b)} squeezed to ${r.height} px`);
      if (!scrolled(b) && !inView(r)) out.push(`${name(b)} out of the window at ${Math.round(r.top)}..${Math.round(r.bottom)}`);
    }
    const controls = [...panel.querySelectorAll("button, input, textarea, select, a[href], [tabindex]")].filter(
      (el) => el.tabIndex >= 0 && !el.disabled && !el.closest("[inert]") && el.getClientRects().length > 0,
    );
    for (const el of controls) {
      el.scrollIntoView({ block: "nearest", inline: "nearest" });
      const r = el.getBoundingClientRect();
      const x = Math.min(Math.max(r.left + r.width / 2, 0), W - 1);
      const y = Math.min(Math.max(r.top + Math.min(r.height / 2, 12), 0), H - 1);
      const hit = document.elementFromPoint(x, y);
      if (!inView(r) && r.height <= H) out.push(`${name(el)} cannot be scrolled into the window`);
      else if (!hit || !(el === hit || el.contains(hit))) out.push(`${name(el)} lies under ${hit ? name(hit) : "nothing"}`);
    }
    for (const s of panel.querySelectorAll("*")) s.scrollTop = 0;
    return out;
  });
}

// Serious and critical findings of axe-core over the whole document.
async function axeFindings(page) {
  await page.evaluate(AXE);
  return page.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ["violations"] });
    return r.violations
      .filter((x) => x.impact === "serious" || x.impact === "critical")
      .map((x) => `${x.id}: ${x.nodes.slice(0, 4).map((n) => n.target.join(" ")).join(" | ")}`);
  });
}

const press = async (v, selector) => {
  await v.tabTo(selector);
  await v.page.keyboard.press("Enter");
};
const openSettings = (v) => press(v, "[data-nav=settings]").then(() => v.page.waitForSelector("[data-dialog=settings]"));
const BAN = { status: "hwid_banned", nicks: "Steve, Alex", reason: LONG(60), actor: "Модератор", date_end: "", permanent: 0 };

const DIALOGS = [
  ["consent", scenario({ commands: { is_notice_accepted: { value: false }, fetch_security_notice: { value: NOTICE } } }), async () => {}],
  [
    "access-notice",
    scenario({ commands: { check_update_access: { value: { github: false, known: true, latest: "7.1.0", current: "7.0.0", newer: true, detail: LONG(40) } } } }),
    async () => {},
  ],
  ["maintenance-tech", scenario({ commands: { server_status: { value: { ...ONLINE, mode: "tech", note: LONG(70) } } } }), (v) => press(v, "[data-play]")],
  ["maintenance-off", scenario({ commands: { server_status: { value: { ...ONLINE, mode: "off", note: LONG(70) } } } }), (v) => press(v, "[data-play]")],
  ["update-required", scenario(), (v) => v.emit("update-required", JSON.stringify({ min_version: "7.1.0" }))],
  ["ban", scenario({ commands: { check_device_ban: { value: BAN } } }), (v) => v.page.waitForSelector("[data-look=banned]").then(() => press(v, "[data-play]"))],
  ["crash", scenario(), (v) => v.emit("game-closed", { crashed: true, exit_code: 1 })],
  ["error", scenario(), (v) => v.emit("launch-error", `Сбой запуска.\n${LONG(120)}`)],
  ["settings", scenario(), openSettings],
  [
    "settings-risk",
    scenario({ commands: { get_config: { value: { ...STEVE, memory_mb: 4608 } } } }),
    (v) => openSettings(v).then(() => press(v, "[data-button=settings-save]")),
  ],
  [
    "settings-reset",
    scenario({
      commands: {
        describe_reset: { value: { dir: `/home/steve/${"очень-длинная-папка/".repeat(12)}.Brevanto`, entries: ["mods", "saves", "xaero", "config"], foreign: 3, root: false } },
      },
    }),
    (v) => openSettings(v).then(() => press(v, "[data-button=settings-reset]")).then(() => v.page.waitForSelector("[data-reset-count]")),
  ],
  [
    "maintenance-progress",
    scenario({ commands: { force_verify_integrity: { value: REPORT } } }),
    (v) => openSettings(v).then(() => press(v, "[data-button=settings-verify]")).then(() => v.page.waitForSelector("[data-dialog=maintenance-progress][data-running=false]")),
  ],
  [
    "news-editor",
    scenario({ commands: { is_news_editor: { value: true }, fetch_news_v6: { value: { ...NEWS, cards: CARDS.map((c) => ({ ...c, image: "https://pics.brevanto.test/a.png" })) } } } }),
    (v) => press(v, "[data-nav=news-editor]").then(() => v.page.waitForSelector("[data-editor-entry='2']")),
  ],
  [
    "announcement",
    scenario({ live: { announcements: [{ id: "a1", title: "Объявление", text: `${LONG(80)}\n\n${LONG(80)}`, url: "https://brevanto.test/more", level: "warning" }] } }),
    async () => {},
  ],
  ["kick", scenario(), (v) => v.emit("player-kicked", JSON.stringify({ reason: LONG(50), actor: "Модератор", at: "" }))],
  ["changelog", scenario(), (v) => press(v, "[data-nav=changelog]")],
  ["news-detail", scenario({ commands: { fetch_news_v6: { value: { ...NEWS, cards: [{ ...CARDS[0], text: LONG(300), image: "https://pics.brevanto.test/a.png" }] } } } }), (v) => press(v, "[data-current='1'] [data-slide]")],
  ["top", scenario({ commands: { fetch_top: { value: TOP } } }), (v) => v.page.waitForSelector("[data-top-chip]").then(() => press(v, "[data-top-chip]"))],
];

describe("every dialog at 800×400", () => {
  for (const [name, s, openIt] of DIALOGS) {
    test(`${name}: in the window, controls reachable, buttons whole, no serious accessibility finding`, async () => {
      const v = await open(s, { width: 800, height: 400 });
      try {
        await openIt(v);
        await v.page.waitForSelector("[data-veil] [role=dialog], [data-veil] [role=alertdialog]");
        // Past the dialogs' own entry animation.
        await v.page.waitForTimeout(400);
        await v.shot(`small-${name}`);
        assert.deepEqual(await layoutProblems(v.page), []);
        assert.deepEqual(await axeFindings(v.page), []);
      } finally {
        await v.done();
      }
    });
  }
});

describe("screens", () => {
  const embed = (shop) => ({ live: { features: { shop_mode: "embed" } }, commands: { get_remote_config: { value: { link_shop: shop } }, fetch_remote_settings: { value: { link_shop: shop } } } });
  const SCREENS = [
    ["news", scenario(), async () => {}],
    ["news hidden, banner", scenario({ live: { banner: { text: "Ивент в субботу" } }, storage: { "brevanto.news.hidden": "1" } }), async () => {}],
    [
      "shop",
      scenario(embed("https://shop.brevanto.test/store")),
      (v) => press(v, "[data-nav=shop]").then(() => v.page.waitForSelector("[data-shop-state=loaded]")),
    ],
  ];
  SCREENS.push([
    "custom page, compact sidebar",
    scenario({
      live: {
        layout: { sidebar: [{ id: "news" }, { id: "wiki", page: "wiki", icon: "book-open" }, { id: "settings" }] },
        pages: [{ id: "wiki", title: "Справка", blocks: [{ type: "heading", text: "Как начать" }, { type: "text", text: LONG(200) }, { type: "link", text: "Сайт", url: "https://brevanto.test/wiki" }] }],
      },
      storage: { "brevanto.sidebar.compact": "1" },
    }),
    (v) => press(v, "[data-nav=wiki]").then(() => v.page.waitForSelector("[data-custom-page=wiki]")),
  ]);
  for (const [name, s, openIt] of SCREENS) {
    test(`${name}: no serious accessibility finding`, async () => {
      const v = await open(s);
      try {
        await openIt(v);
        await v.page.waitForTimeout(300);
        await v.shot(`screen-${name.replaceAll(/[ ,]+/g, "-")}`);
        assert.deepEqual(await axeFindings(v.page), []);
      } finally {
        await v.done();
      }
    });
  }

  test("an http shop opens in the browser, not in a blank frame", async () => {
    const v = await open(scenario(embed("http://shop.brevanto.test/store")));
    try {
      await press(v, "[data-nav=shop]");
      await v.page.waitForFunction(() => window.__BREVANTO_MOCK__.callsOf("plugin:opener|open_url").length === 1);
      assert.deepEqual(await v.calls("plugin:opener|open_url"), [{ url: "http://shop.brevanto.test/store#shop" }]);
      assert.equal(await v.page.getAttribute("[data-main-view]", "data-main-view"), "news");
      assert.equal(await v.page.$("[data-shop] iframe"), null);
    } finally {
      await v.done();
    }
  });
});

describe("the Play button's cursor", () => {
  const cursor = (v) => v.page.$eval("[data-play]", (b) => getComputedStyle(b).cursor);
  // Each row waits for the text that only its state shows.
  const ROWS = [
    // Takes clicks: a click explains why play is closed, or starts.
    ["idle", scenario(), "Запустить", "pointer", (v) => v.page.waitForSelector("[data-play][data-look=idle]")],
    ["a server that does not admit", scenario({ commands: { server_status: { value: { ...ONLINE, guard: false } } } }), "Сервер не отвечает", "pointer"],
    // Ignores clicks while the release-host check runs and while a launch loads.
    ["checking", scenario({ commands: { check_update_access: { value: ACCESS_OK, delay: 60_000 } } }), "Проверка", "not-allowed"],
    ["loading", scenario(), "Загрузка", "not-allowed", (v) => v.page.waitForSelector("[data-play][data-look=idle]").then(() => press(v, "[data-play]"))],
  ];
  for (const [name, s, shown, want, act] of ROWS) {
    test(`${name}: ${want}`, async () => {
      const v = await open(s);
      try {
        await act?.(v);
        await v.page.waitForFunction((t) => document.querySelector("[data-play-wrapper]")?.textContent.includes(t), shown);
        assert.equal(await cursor(v), want);
      } finally {
        await v.done();
      }
    });
  }
});
