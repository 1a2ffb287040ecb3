// The content views and notices in Debian's chromium with the mock bridge:
// the news deck, the top player and streamers, the shop and custom pages,
// the offline banner and updated toast, consent, kick, announcements and
// the changelog. Outside texts are checked to render as text. Screenshots
// go to BREVANTO_PAGE_SCREENSHOTS (build/test/page-screenshots).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, mockScript, png, screenshotPath, serve } from "./harness.mjs";

let browser;
let site;

const STEVE = {
  username: "Steve",
  memory_mb: 6144,
  memory_manual: true,
  width: 1600,
  height: 900,
  game_dir: "/home/steve/Brevanto",
  fullscreen: true,
  send_crash_reports: false,
  security_notice_accepted: false,
  shortcut_created: true,
};

// A reachable release host. Without an answer the page's check fails, and
// 9 s in its blocked notice opens by itself over whatever a test clicks.
const ACCESS_OK = { github: true, known: true, latest: "7.0.0", current: "7.0.0", newer: false, detail: "" };

const HEAD = png(200, 150, 110);
const PICTURE = png(60, 90, 160);
const SHOP_PAGE = "<!doctype html><body style='background:#123;color:#fff;font:20px sans-serif'><h1>Витрина</h1></body>";
const CORS = { "access-control-allow-origin": "*" };

// https answers by address: a function of the route, a fixed answer, or
// "hang" for a request that is never answered.
function responder(table) {
  return (route) => {
    const url = route.request().url();
    for (const [prefix, answer] of table) {
      if (!url.startsWith(prefix)) continue;
      if (answer === "hang") return undefined;
      return route.fulfill(typeof answer === "function" ? answer(url) : answer);
    }
    if (url.includes("/helm/")) return route.fulfill({ status: 200, contentType: "image/png", body: HEAD });
    return route.fulfill({ status: 404, headers: CORS, body: "" });
  };
}

async function open(scenario, { routes = [], width = 900, height = 600, clock = false, wait = "[data-shell]" } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  const requests = [];
  context.on("request", (r) => requests.push(r.url()));
  await context.route("https://**/*", responder(routes));
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  if (clock) await page.clock.install();
  await page.addInitScript({ content: await mockScript({
      ...scenario,
      commands: { get_config: { value: STEVE }, check_update_access: { value: ACCESS_OK }, ...scenario.commands },
      // The updated toast only where a test asks for it.
      storage: { "brevanto.version.seen": "7.0.0", ...scenario.storage },
    }) });
  await page.goto(site.url);
  await page.waitForSelector(wait);
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(200);
  const v = {
    page,
    context,
    requests,
    calls: (cmd) => page.evaluate((c) => window.__BREVANTO_MOCK__.callsOf(c).map((x) => x.args), cmd),
    order: () => page.evaluate(() => window.__BREVANTO_MOCK__.calls.map((c) => c.cmd)),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__BREVANTO_MOCK__.emit(e, p), [event, payload]),
    text: (sel) => page.$eval(sel, (e) => e.innerText),
    shot: (name) => page.screenshot({ path: screenshotPath(name) }),
    async done() {
      assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
      assert.deepEqual(errors, []);
      await context.close();
    },
  };
  return v;
}

before(async () => {
  browser = await launch();
  site = await serve();
});

after(async () => {
  await browser?.close();
  site?.server.close();
});

// The deck turns its pages every 7 s by default, so a slow test could click
// a page that has just been faded out; its period here is the longest.
const news = (cards) => ({
  commands: {
    get_live: { value: { timings: { news_slide_sec: 120 } } },
    fetch_news_v6: { value: { version: 6, updated: "", updated_by: "", cards } },
  },
});
const PIC = "https://img.brevanto.test/news.png";
const picture = [PIC, { status: 200, contentType: "image/png", body: PICTURE }];

describe("news deck", () => {
  test("no cards: the empty line", async () => {
    const v = await open(news([]), { wait: "[data-news-empty]" });
    try {
      assert.equal(await v.text("[data-news-empty]"), "Новостей пока нет");
      await v.shot("news-empty");
    } finally {
      await v.done();
    }
  });

  test("one card: no arrows, no dots; its markup stays text", async () => {
    const v = await open(news([{ id: "1", kind: "wide", title: "<b>x</b>", text: "Первая строка\nвторая", image: PIC, date: "21.12", tag: "Событие" }]), {
      routes: [picture],
      wait: "[data-slide]",
    });
    try {
      assert.equal(await v.page.$("[data-deck-controls]"), null);
      assert.equal(await v.text("[data-slide-title]"), "<b>x</b>");
      assert.equal(await v.page.$("[data-slide-title] b"), null);
      await v.shot("news-one-card");
    } finally {
      await v.done();
    }
  });

  test("five cards: pages, dots; a link opens the browser, a card without one the detail dialog", async () => {
    const cards = [
      { id: "1", kind: "wide", title: "Большое обновление", text: "Новые земли и подземелья.", image: PIC, date: "20.12", tag: "Обновление", link: "https://brevanto.test/post/1" },
      { id: "2", kind: "square", title: "Ивент", text: "В субботу в 18:00", image: "", date: "19.12", tag: "" },
      { id: "3", kind: "square", title: "Конкурс", text: "Постройте замок\nи получите приз", image: PIC, date: "", tag: "Конкурс" },
      { id: "4", kind: "wide", title: "Техработы", text: "Сервер перезапустится ночью.", image: "", date: "", tag: "" },
      { id: "5", kind: "square", title: "Одинокий квадрат", text: "Без пары", image: "", date: "", tag: "" },
    ];
    const v = await open(news(cards), { routes: [picture], wait: "[data-slide]" });
    try {
      assert.deepEqual(
        await v.page.$$eval("[data-dot]", (d) => d.map((e) => e.getAttribute("aria-label"))),
        ["Слайд 1", "Слайд 2", "Слайд 3", "Слайд 4"],
      );
      assert.ok(await v.page.$("[aria-label='Назад']"));
      await v.shot("news-five-cards");
      await v.page.click("[data-page-index='0'] [data-slide]");
      await v.page.waitForTimeout(100);
      assert.deepEqual(await v.calls("plugin:opener|open_url"), [{ url: "https://brevanto.test/post/1" }]);
      assert.equal(await v.page.$("[data-dialog=news-detail]"), null);
      await v.page.click("[data-dot='1']");
      await v.page.waitForTimeout(800);
      await v.shot("news-square-pair");
      await v.page.click("[data-page-index='1'] [data-slide]:nth-child(2)");
      await v.page.waitForSelector("[data-dialog=news-detail]");
      assert.match(await v.text("[data-dialog=news-detail]"), /Конкурс[\s\S]*Постройте замок\nи получите приз/);
      await v.shot("news-detail");
      await v.page.click("[data-dialog=news-detail] [data-close]");
      assert.equal(await v.page.$("[data-dialog=news-detail]"), null);
      assert.equal((await v.calls("plugin:opener|open_url")).length, 1);
    } finally {
      await v.done();
    }
  });
});

describe("news of any size", () => {
  // Cards of a hostile mirror, each with a picture of its own on one of
  // fifty hosts.
  const hostile = (n, kind = () => "wide") =>
    Array.from({ length: n }, (_, i) => ({
      id: `n${i}`,
      kind: kind(i),
      title: `Новость ${i + 1}`,
      text: "Текст новости",
      image: `https://n${i % 50}.pics.test/n${i}.png`,
      link: "",
      date: "27.12",
      tag: "",
    }));
  const pictures = ["https://n", { status: 200, contentType: "image/png", body: PICTURE }];
  const asked = (v) => v.requests.filter((u) => /\.pics\.test\/n\d+\.png$/.test(u)).map((u) => Number(u.match(/n(\d+)\.png$/)[1]));
  const ONLINE = { state: "online", guard: true, mode: "on", online: 42, max: 100 };
  const inside = (inner, outer) => inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width && inner.y + inner.height <= outer.y + outer.height;

  test("50,000 cards on fifty picture hosts: the deck draws at once with its first 60, a handful of pictures load, Play answers", async () => {
    const scenario = news(hostile(50_000, (i) => (i % 3 === 0 ? "wide" : "square")));
    scenario.commands.server_status = { value: ONLINE };
    scenario.commands.check_device_ban = { value: null };
    scenario.commands.start_game = { value: null, delay: 60_000 };
    const started = Date.now();
    const v = await open(scenario, { routes: [pictures], wait: "[data-slide]" });
    try {
      // A second or two on an idle machine; the margin is for a busy one.
      assert.ok(Date.now() - started < 10_000, `the deck took ${Date.now() - started} ms`);
      // 60 cards, every third wide, the rest in pairs of squares: 20 wide
      // pages and 20 pairs.
      assert.equal(await v.text("[data-deck-counter]"), "1 / 40");
      assert.ok((await v.page.$$("[data-page-index]")).length <= 4);
      await v.page.waitForTimeout(1000);
      const first = asked(v);
      assert.ok(first.length > 0 && first.length <= 12, `pictures asked: ${first.join(", ")}`);
      assert.ok(first.every((i) => i < 60), `pictures asked: ${first.join(", ")}`);
      await v.shot("news-50000-cards");

      const clicked = Date.now();
      await v.page.click("[data-play]");
      await v.page.waitForFunction(() => window.__BREVANTO_MOCK__.callsOf("start_game").length === 1, null, { timeout: 10_000 });
      assert.ok(Date.now() - clicked < 5_000, `Play took ${Date.now() - clicked} ms`);
      // Stepping through pages loads only the pictures of what comes near.
      for (let i = 0; i < 3; i++) await v.page.click("[data-deck-next]");
      await v.page.waitForTimeout(500);
      assert.ok(asked(v).length <= 24, `pictures asked: ${asked(v).join(", ")}`);
      assert.equal(await v.text("[data-deck-counter]"), "4 / 40");
    } finally {
      await v.done();
    }
  });

  test("200 pages of input at the smallest window: a deck of its first 60, the controls whole inside it", async () => {
    const v = await open(news(hostile(200)), { routes: [pictures], wait: "[data-slide]", width: 800, height: 600 });
    try {
      assert.equal(await v.text("[data-deck-counter]"), "1 / 60");
      assert.deepEqual(await v.page.$$eval("[data-dot]", (d) => d.map((e) => e.getAttribute("aria-label"))), [
        "Слайд 1", "Слайд 2", "Слайд 3", "Слайд 4", "Слайд 5", "Слайд 6", "Слайд 7", "Слайд 8", "Слайд 9",
      ]);
      await v.page.click("[data-deck-prev]");
      await v.page.waitForFunction(() => document.querySelector("[data-deck-counter]")?.textContent === "60 / 60");
      assert.equal(await v.text("[data-page-index='59'] [data-slide-title]"), "Новость 60");
      const deck = await v.page.$eval("[data-news-deck]", (e) => e.getBoundingClientRect().toJSON());
      const viewport = { x: 0, y: 0, width: 800, height: 600 };
      for (const sel of ["[data-deck-prev]", "[data-deck-next]", "[data-dots]", "[data-deck-counter]"]) {
        const box = await v.page.$eval(sel, (e) => e.getBoundingClientRect().toJSON());
        assert.ok(inside(box, deck) && inside(box, viewport), `${sel} ${JSON.stringify(box)} outside ${JSON.stringify(deck)}`);
      }
      await v.page.waitForTimeout(800);
      await v.shot("news-200-pages");
    } finally {
      await v.done();
    }
  });
});

describe("top player and streamers", () => {
  const TOP = {
    yesterday: {
      day: "2026-07-31",
      time_top: [
        { name: "GoldSteve", seconds: 36_000 },
        { name: "Alex_2", seconds: 7_260 },
        { name: "NoHead", seconds: 59 },
      ],
    },
    time: { all: [{ name: "Veteran", seconds: 900_000 }, { name: "GoldSteve", seconds: 400_000 }, { name: "Bad", seconds: "1" }] },
    kills: { all: [{ name: "Hunter", kills: 1532 }, { name: "Alex_2", kills: 77 }] },
  };
  const live = {
    features: {
      top_chip: { streamer_style: false },
      hosts: [
        { login: "LiveOne", name: "В эфире", avatar: "https://img.brevanto.test/news.png" },
        { login: "quiet_one", name: "Не в эфире" },
      ],
    },
    mirrors: { top: ["https://stats.brevanto.test/stats/top.json"] },
  };
  const scenario = {
    commands: {
      get_live: { value: live },
      fetch_top: { value: TOP },
      check_broadcast: { value: { liveone: true } },
    },
  };

  test("the gold chip, the rankings dialog and a failing head", async () => {
    const v = await open(scenario, { routes: [picture, ["https://heads.brevanto.test/helm/NoHead/", { status: 404, body: "" }]], wait: "[data-top-chip]" });
    try {
      // Fetched anew once the live document brings its mirror set.
      assert.deepEqual((await v.calls("fetch_top")).at(-1), { mirrors: ["https://stats.brevanto.test/stats/top.json"] });
      assert.equal(await v.page.getAttribute("[data-top-chip]", "data-top-chip"), "gold");
      assert.equal(await v.page.getAttribute("[data-top-chip]", "title"), "Топ-игрок за вчера: GoldSteve");
      assert.ok(await v.page.$("[data-top-chip] .bv-shine-text"));
      assert.deepEqual(await v.page.$$eval("[data-streamer]", (els) => els.map((e) => e.getAttribute("data-live"))), ["1", "0"]);
      await v.page.screenshot({ path: screenshotPath("top-chip-gold"), clip: { x: 0, y: 250, width: 180, height: 350 } });
      await v.page.click("[data-top-chip]");
      await v.page.waitForSelector("[data-dialog=top]");
      await v.page.waitForFunction(() => document.querySelector("[data-head-failed=NoHead]"));
      const dialog = await v.text("[data-dialog=top]");
      assert.match(dialog, /ТОП ЗА СУТКИ · 31\.07/);
      assert.match(await v.text("[data-gold-card]"), /GoldSteve\s+в игре 10 ч 0 мин/);
      assert.deepEqual(await v.page.$$eval("[data-dialog=top] > [data-top-row]", (r) => r.map((e) => e.innerText.replace(/\s+/g, " "))), [
        "2 Alex_2 2 ч 1 мин",
        "3 NoHead 0 мин",
      ]);
      assert.deepEqual(await v.page.$$eval("[data-top-section=all-time] [data-top-row]", (r) => r.map((e) => e.getAttribute("data-top-row"))), ["Veteran", "GoldSteve"]);
      assert.match(await v.text("[data-top-section=all-time]"), /10 д 10 ч/);
      assert.deepEqual(await v.page.$$eval("[data-top-section=kills] [data-top-row]", (r) => r.map((e) => e.innerText.replace(/\s+/g, " "))), ["1 Hunter 1532", "2 Alex_2 77"]);
      await v.shot("top-dialog");
      await v.page.mouse.click(10, 10);
      assert.equal(await v.page.$("[data-dialog=top]"), null);
    } finally {
      await v.done();
    }
  });

  test("collapsed: the head token and streamer avatars with their live dot", async () => {
    const v = await open({ ...scenario, storage: { "brevanto.sidebar.compact": "1" } }, { routes: [picture], wait: "[data-top-chip]" });
    try {
      assert.equal(await v.page.getAttribute("[data-top-chip]", "data-compact"), "1");
      assert.deepEqual(await v.page.$$eval("[data-streamer-avatar]", (e) => e.map((x) => x.getAttribute("data-streamer-avatar"))), ["live", "off"]);
      await v.page.screenshot({ path: screenshotPath("top-streamers-collapsed"), clip: { x: 0, y: 250, width: 80, height: 350 } });
    } finally {
      await v.done();
    }
  });
});

describe("shop and custom pages", () => {
  const embed = { commands: { get_live: { value: { features: { shop_mode: "embed" }, links: { shop: "https://shop.brevanto.test/store" } } } } };

  test("the shop loads in its sandboxed frame", async () => {
    const v = await open(embed, { routes: [["https://shop.brevanto.test/", { status: 200, contentType: "text/html", body: SHOP_PAGE }]] });
    try {
      await v.page.click("[data-nav=shop]");
      await v.page.waitForSelector("[data-shop-state=loaded]");
      assert.equal(await v.page.getAttribute("[data-shop] iframe", "src"), "https://shop.brevanto.test/store#shop");
      await v.shot("shop-loaded");
      await v.page.click("[data-shop-button=external]");
      await v.page.waitForTimeout(100);
      assert.deepEqual(await v.calls("plugin:opener|open_url"), [{ url: "https://shop.brevanto.test/store#shop" }]);
    } finally {
      await v.done();
    }
  });

  test("a shop that never answers shows the failure cover at its watchdog", async () => {
    const v = await open(embed, { clock: true, routes: [["https://shop.brevanto.test/", "hang"]] });
    try {
      await v.page.click("[data-nav=shop]");
      await v.page.waitForSelector("[data-shop-loading]");
      await v.page.clock.fastForward(12_100);
      await v.page.waitForSelector("[data-shop-failed]");
      await v.page.waitForTimeout(200);
      await v.shot("shop-failed");
    } finally {
      await v.done();
    }
  });

  test("custom page blocks and an announcement keep their markup as text", async () => {
    const live = {
      layout: { sidebar: [{ id: "news" }, { id: "wiki", page: "wiki", icon: "book-open" }] },
      pages: [
        {
          id: "wiki",
          title: "Справка",
          blocks: [
            { type: "heading", text: "Как начать" },
            { type: "text", text: "<b>x</b>\nвторая строка" },
            { type: "link", text: "Открыть сайт", url: "https://brevanto.test/wiki" },
          ],
        },
      ],
    };
    const v = await open({ commands: { get_live: { value: live } } });
    try {
      await v.page.click("[data-nav=wiki]");
      await v.page.waitForSelector("[data-custom-page=wiki]");
      assert.equal(await v.text("[data-block=text]"), "<b>x</b>\nвторая строка");
      assert.equal(await v.page.$("[data-custom-page] b"), null);
      await v.page.click("[data-block=link]");
      await v.page.waitForTimeout(100);
      assert.deepEqual(await v.calls("plugin:opener|open_url"), [{ url: "https://brevanto.test/wiki" }]);
      await v.shot("custom-page");
    } finally {
      await v.done();
    }
  });
});

describe("notices", () => {
  test("the offline banner follows the browser's network state", async () => {
    const v = await open({});
    try {
      assert.equal(await v.page.$("[data-offline-banner]"), null);
      await v.context.setOffline(true);
      await v.page.waitForSelector("[data-offline-banner]");
      assert.match(await v.text("[data-offline-banner]"), /Нет подключения к интернету/);
      await v.shot("offline-banner");
      await v.context.setOffline(false);
      await v.page.waitForSelector("[data-offline-banner]", { state: "detached" });
    } finally {
      await v.done();
    }
  });

  test("the updated toast after an update opens the changelog", async () => {
    // The toast closes by itself, 8 s in by default: here at its longest.
    const v = await open(
      { commands: { get_live: { value: { timings: { updated_toast_sec: 60 } } } }, storage: { "brevanto.version.seen": "v6.9" } },
      { wait: "[data-updated-toast]" },
    );
    try {
      await v.page.waitForTimeout(500);
      assert.match(await v.text("[data-updated-toast]"), /Обновлено до 7\.0\.0/);
      assert.equal(await v.page.evaluate(() => localStorage.getItem("brevanto.version.seen")), "7.0.0");
      await v.shot("updated-toast");
      await v.page.click("[data-whats-new]");
      await v.page.waitForSelector("[data-dialog=changelog]");
      assert.equal(await v.page.$("[data-updated-toast]"), null);
    } finally {
      await v.done();
    }
  });

  test("a kick with an empty reason and an actor", async () => {
    const v = await open({ events: [{ event: "player-kicked", payload: '{"reason":"","actor":"<i>Модератор</i>","at":""}', after: 100 }] }, { wait: "[data-dialog=kick]" });
    try {
      const body = await v.text("[data-dialog=kick]");
      assert.match(body, /Причина не указана\./);
      assert.match(body, /Отключил: <i>Модератор<\/i>/);
      assert.match(body, /Это не блокировка/);
      await v.shot("kick-notice");
      await v.page.keyboard.press("Escape");
      await v.page.mouse.click(5, 5);
      assert.ok(await v.page.$("[data-dialog=kick]"), "no key or backdrop click closes it");
      await v.page.click("[data-dialog=kick] [data-button=ok]");
      assert.equal(await v.page.$("[data-dialog=kick]"), null);
    } finally {
      await v.done();
    }
  });

  test("two announcements one after the other; the one-time one is remembered", async () => {
    const live = {
      announcements: [
        { id: "rules-2026", title: "<b>x</b>", text: "Первая строка\n\nпосле пустой", level: "warning", every_start: false, url: "https://brevanto.test/rules", url_label: "Правила" },
        { id: "stream", text: "Сегодня стрим", level: "critical", button: "Ясно" },
      ],
    };
    const v = await open(
      { commands: { get_live: { value: live }, fetch_security_notice: { value: { enabled: false, title: "Правила" } } } },
      { wait: "[data-dialog=announcement]" },
    );
    try {
      assert.equal(await v.page.getAttribute("[data-dialog=announcement]", "data-announcement"), "rules-2026");
      assert.equal(await v.page.getAttribute("[data-dialog=announcement]", "aria-label"), "<b>x</b>");
      assert.equal(await v.page.$("[data-dialog=announcement] b"), null);
      assert.equal(await v.page.$$eval("[data-blank-line]", (e) => e.length), 1);
      await v.shot("announcement-warning");
      await v.page.click("[data-announcement-link]");
      await v.page.waitForTimeout(100);
      assert.deepEqual(await v.calls("plugin:opener|open_url"), [{ url: "https://brevanto.test/rules" }]);
      await v.page.click("[data-announcement-ok]");
      await v.page.waitForSelector("[data-announcement=stream]");
      assert.equal(await v.text("[data-announcement-ok]"), "Ясно");
      await v.shot("announcement-critical");
      await v.page.click("[data-announcement-ok]");
      assert.equal(await v.page.$("[data-dialog=announcement]"), null);
      assert.equal(await v.page.evaluate(() => localStorage.getItem("brevanto.announcements.seen")), '["rules-2026"]');
      // Reading the rules again does not bring back what was dismissed.
      await v.page.click("[data-nav=rules]");
      await v.page.waitForSelector("[data-dialog=consent][data-mode=review]");
      await v.page.click("[data-button=close]");
      await v.page.waitForTimeout(200);
      assert.equal(await v.page.$("[data-dialog=announcement]"), null);
    } finally {
      await v.done();
    }
  });
});

describe("consent", () => {
  const NOTICE = {
    enabled: true,
    version: "3",
    title: "Правила и конфиденциальность",
    rules: { title: "Правила сервера", subtitle: "Коротко о главном", items: ["Уважайте других игроков.", "   ⚠ Читы ведут к бану навсегда.", "<b>x</b>"] },
    privacy: { title: "Данные", paragraphs: ["Мы храним ник и время игры."] },
    support: { text: "Вопросы:", url: "https://brevanto.test/support" },
    ui: { accept_label: "", decline_label: "" },
  };
  const first = (commands = {}) => ({
    commands: {
      is_notice_accepted: { value: false },
      fetch_security_notice: { value: NOTICE },
      save_config: { value: null },
      mark_notice_accepted: { value: null },
      "plugin:process|exit": { value: null },
      ...commands,
    },
  });

  test("accept saves the loaded settings with the flag, marks the notice, then closes", async () => {
    const v = await open(
      first({
        mark_notice_accepted: [{ error: "диск недоступен" }, { value: null }],
        get_live: { value: { announcements: [{ id: "hello", text: "Привет" }] } },
      }),
      { wait: "[data-dialog=consent]" },
    );
    try {
      assert.equal(await v.page.getAttribute("[data-dialog=consent]", "data-mode"), "consent");
      assert.deepEqual(await v.page.$$eval("[data-warning-item]", (e) => e.map((x) => x.textContent)), ["   ⚠ Читы ведут к бану навсегда."]);
      assert.equal(await v.page.$("[data-dialog=consent] b"), null);
      assert.equal(await v.page.$("[data-dialog=announcement]"), null, "no announcement while the consent dialog is open");
      assert.equal(await v.text("[data-button=accept]"), "Принимаю");
      assert.equal(await v.text("[data-button=decline]"), "Не принимаю");
      await v.shot("consent-first-start");
      await v.page.keyboard.press("Escape");
      await v.page.mouse.click(5, 5);
      assert.ok(await v.page.$("[data-dialog=consent]"));

      const warnings = [];
      v.page.on("console", (m) => warnings.push(m.text()));
      await v.page.click("[data-button=accept]");
      await v.page.waitForFunction(() => !document.querySelector("[data-button=accept]").disabled);
      assert.ok(warnings.some((w) => w.startsWith("[SecurityNotice] Не удалось сохранить отметку:")), warnings.join("\n"));
      await v.page.click("[data-button=accept]");
      await v.page.waitForSelector("[data-dialog=consent]", { state: "detached" });
      await v.page.waitForSelector("[data-announcement=hello]");
      const order = (await v.order()).filter((c) => ["get_config", "save_config", "mark_notice_accepted"].includes(c));
      assert.deepEqual(order.slice(-3), ["get_config", "save_config", "mark_notice_accepted"]);
      for (const call of await v.calls("save_config")) assert.deepEqual(call, { config: { ...STEVE, security_notice_accepted: true } });
      assert.deepEqual(await v.calls("plugin:process|exit"), []);
    } finally {
      await v.done();
    }
  });

  test("decline ends the program with code 0", async () => {
    const v = await open(first(), { wait: "[data-dialog=consent]" });
    try {
      await v.page.click("[data-button=decline]");
      await v.page.waitForTimeout(100);
      assert.deepEqual(await v.calls("plugin:process|exit"), [{ code: 0 }]);
      assert.deepEqual(await v.calls("save_config"), []);
    } finally {
      await v.done();
    }
  });

  test("a disabled notice opens for review from the rules entry", async () => {
    const bare = { enabled: false, title: "Только заголовок", rules: { items: [] }, privacy: { paragraphs: [] }, support: { url: "" } };
    const v = await open({ commands: { fetch_security_notice: { value: bare } } });
    try {
      await v.page.click("[data-nav=rules]");
      await v.page.waitForSelector("[data-dialog=consent][data-mode=review]");
      assert.equal(await v.page.$("[data-rules]"), null);
      assert.equal(await v.page.$("[data-privacy]"), null);
      assert.equal(await v.page.$("[data-support]"), null);
      await v.shot("consent-review-disabled");
      await v.page.click("[data-button=close]");
      await v.page.waitForSelector("[data-dialog=consent]", { state: "detached" });
    } finally {
      await v.done();
    }
  });
});

describe("changelog", () => {
  const DOC = {
    versions: [
      { version: "7.0.0", date: "20.12.2026", title: "Зимнее обновление", changes: ["Новый экран новостей", "<b>x</b> как текст"], author: "Команда", highlight: true },
      { version: "6.9.0", date: "01.11.2026", title: "", changes: ["Исправления"], highlight: true },
      { version: "6.8.0", title: "Без списка", author: "Автор" },
    ],
  };
  const MIRRORS = ["https://dl.brevanto.test/m404/changelog.json", "https://raw.codehost.test/not-json/changelog.json", "https://dl.brevanto.test/hang/changelog.json"];
  const RAW = "https://raw.codehost.test/fennowisp-dev/lirenta-launcher-minecraft/main/changelog.json";

  test("skips a 404, a non-JSON body and a hung source, then shows the built-in host's document", async () => {
    const routes = [
      ["https://raw.codehost.test/not-json/", { status: 200, headers: CORS, contentType: "application/json", body: "<html>nope" }],
      ["https://dl.brevanto.test/hang/", "hang"],
      [RAW, { status: 200, headers: CORS, contentType: "application/json", body: JSON.stringify(DOC) }],
    ];
    const v = await open({ commands: { get_live: { value: { mirrors: { changelog: MIRRORS } } } } }, { routes, clock: true });
    try {
      await v.page.click("[data-nav=changelog]");
      await v.page.waitForSelector("[data-dialog=changelog][data-state=loading]");
      await v.page.waitForFunction(() => true);
      // The hung source's own time limit starts with its request.
      for (let i = 0; i < 600 && !v.requests.some((u) => u.startsWith(MIRRORS[2])); i++) await v.page.waitForTimeout(50);
      await v.shot("changelog-loading");
      await v.page.clock.fastForward(10_100);
      await v.page.waitForSelector("[data-dialog=changelog][data-state=done]");
      const asked = v.requests.filter((u) => u.includes("changelog.json"));
      assert.deepEqual(asked.map((u) => u.replace(/\?t=\d+$/, "")), [...MIRRORS, RAW]);
      assert.ok(asked.every((u) => /\?t=\d{13}$/.test(u)), asked.join("\n"));
      assert.deepEqual(await v.page.$$eval("[data-badge]", (b) => b.map((e) => [e.closest("[data-version-card]").getAttribute("data-version-card"), e.getAttribute("data-badge")])), [
        ["7.0.0", "installed"],
        ["6.9.0", "major"],
      ]);
      assert.equal(await v.page.$("[data-author-telegram]"), null);
      assert.equal(await v.page.$("[data-dialog=changelog] b"), null);
      assert.match(await v.text("[data-version-card='6.8.0']"), /v6\.8\.0\s+Без списка\s+Автор: Автор/);
      await v.shot("changelog-list");
      await v.page.keyboard.press("Escape");
      await v.page.waitForSelector("[data-dialog=changelog]", { state: "detached" });
      await v.page.keyboard.press("Escape");
    } finally {
      await v.done();
    }
  });

  test("an oversized body is skipped; a document of 500 versions draws its first 100, 60 changes each", async () => {
    const HUGE = JSON.stringify({ versions: [{ version: "огромная", changes: ["x".repeat(2 * 1024 * 1024)] }] });
    const LONG = JSON.stringify({
      versions: Array.from({ length: 500 }, (_, i) => ({ version: `6.${499 - i}.0`, changes: Array.from({ length: 150 }, (_, j) => `c${j}`) })),
    });
    const routes = [
      [MIRRORS[0], { status: 200, headers: CORS, contentType: "application/json", body: HUGE }],
      [RAW, { status: 200, headers: CORS, contentType: "application/json", body: LONG }],
    ];
    const v = await open({ commands: { get_live: { value: { mirrors: { changelog: [MIRRORS[0]] } } } } }, { routes });
    try {
      const opened = Date.now();
      await v.page.click("[data-nav=changelog]");
      await v.page.waitForSelector("[data-dialog=changelog][data-state=done]", { timeout: 20_000 });
      assert.ok(Date.now() - opened < 10_000, `the list took ${Date.now() - opened} ms`);
      assert.ok(v.requests.some((u) => u.startsWith(MIRRORS[0])));
      assert.equal(await v.page.$("[data-version-card='огромная']"), null);
      const cards = await v.page.$$eval("[data-version-card]", (cs) => cs.map((c) => [c.getAttribute("data-version-card"), c.querySelectorAll("li").length]));
      assert.equal(cards.length, 100);
      assert.deepEqual(cards[0], ["6.499.0", 60]);
      assert.deepEqual(cards[99], ["6.400.0", 60]);
      assert.ok(cards.every(([, n]) => n === 60));
      await v.shot("changelog-oversized");
    } finally {
      await v.done();
    }
  });

  test("every source failing shows the error; the backdrop closes it", async () => {
    const v = await open({});
    try {
      await v.page.click("[data-nav=changelog]");
      await v.page.waitForSelector("[data-changelog-error]");
      assert.equal(await v.text("[data-changelog-error]"), "Не удалось загрузить список изменений. Проверьте подключение.");
      await v.shot("changelog-error");
      await v.page.mouse.click(5, 5);
      await v.page.waitForSelector("[data-dialog=changelog]", { state: "detached" });
    } finally {
      await v.done();
    }
  });
});
