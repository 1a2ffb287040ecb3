// The settings dialog, the maintenance progress and the news editor in
// Debian's chromium with the mock bridge. Every case saves its screenshot
// to BREVANTO_PAGE_SCREENSHOTS (build/test/page-screenshots), at 900×640.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { launch, mockScript, pauseClock, screenshotPath, serve } from "./harness.mjs";

// The program's version as the project declares it, read from the build file.
const PROJECT_VERSION = /project\(Brevanto VERSION ([0-9.]+)/.exec(
  readFileSync(new URL("../../../CMakeLists.txt", import.meta.url), "utf8"),
)[1];

let browser;
let site;

const STORED = {
  username: "Steve",
  memory_mb: 6144,
  memory_manual: false,
  width: 1600,
  height: 900,
  game_dir: "/home/steve/games",
  fullscreen: false,
  send_crash_reports: true,
  security_notice_accepted: true,
  shortcut_created: true,
};
const MEMORY = { min_mb: 1024, optimal_min_mb: 4096, optimal_max_mb: 8192, max_mb: 12288, default_mb: 5120, system_total_mb: 16384 };

function scenario(commands = {}, config = {}) {
  return {
    commands: {
      get_config: { value: { ...STORED, ...config } },
      get_memory_info: { value: MEMORY },
      save_config: { value: null },
      "plugin:path|resolve_directory": { value: "/home/steve" },
      "plugin:path|join": { value: "/home/steve/.Brevanto" },
      // A reachable release host: a failed check ends, 9 s in, in a notice
      // that opens by itself over the dialogs.
      check_update_access: { value: { github: true, known: true, latest: "7.0.0", current: "7.0.0", newer: false, detail: "" } },
      ...commands,
    },
    storage: { "brevanto.version.seen": "7.0.0" },
  };
}

async function open(s, { settings = true, clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 900, height: 640 } });
  await context.route("https://**/*", (route) => route.fulfill({ status: 404, body: "" }));
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  if (clock) await page.clock.install();
  await page.addInitScript({ content: await mockScript(s) });
  await page.goto(site.url);
  await page.waitForSelector("[data-shell]");
  await page.evaluate(() => document.fonts.ready);
  const v = {
    page,
    calls: (cmd) => page.evaluate((c) => window.__BREVANTO_MOCK__.callsOf(c).map((x) => x.args), cmd),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__BREVANTO_MOCK__.emit(e, p), [event, payload]),
    listening: (event) => page.evaluate((e) => window.__BREVANTO_MOCK__.listening(e), event),
    text: (sel) => page.$eval(sel, (e) => e.innerText),
    // Events render on React's own schedule: wait for what one of them shows.
    shows: (sel, want) => page.waitForFunction(([s, w]) => document.querySelector(s)?.innerText === w, [sel, want], { timeout: 5000 }),
    has: async (sel) => (await page.$(sel)) !== null,
    click: (sel) => page.click(sel),
    async openSettings() {
      await page.click("[data-nav=settings]");
      await page.waitForSelector("[data-dialog=settings]");
      await page.waitForFunction(() => document.querySelector("[data-settings-dir]")?.textContent !== "Загрузка пути...");
      await page.waitForTimeout(100);
    },
    shot: (name) => page.screenshot({ path: screenshotPath(name) }),
    // Stops the page's time, its timers and the mock's delays with it, so a
    // state that a delay or timer ends holds for as long as the test looks.
    pause: () => pauseClock(page),
    async done() {
      assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
      assert.deepEqual(errors, []);
      await context.close();
    },
  };
  if (settings) await v.openSettings();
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

const colourOf = (v, sel) => v.page.$eval(sel, (e) => getComputedStyle(e).color);
const RED = "rgb(248, 113, 113)";

describe("settings: memory", () => {
  test("a stored 3584 turns the hidden steps on and shows the critical block", async () => {
    const v = await open(scenario({}, { memory_mb: 3584 }));
    try {
      assert.equal(await v.text("[data-memory-value]"), "3.5 GB");
      assert.equal(await colourOf(v, "[data-memory-value]"), RED);
      assert.equal(await v.page.$eval("[data-memory-slider]", (e) => e.value), "0");
      assert.ok(await v.has("[data-mark='3584'][data-on=true]"));
      const block = await v.text("[data-memory-critical]");
      assert.match(block, /КРИТИЧЕСКИЙ РЕЖИМ ПАМЯТИ \(3\.5 ГБ\): МЕНЕЕ 5 ГБ/);
      assert.match(block, /при выделении менее 5 ГБ ОЗУ!/);
      assert.equal(await v.text("[data-memory-info]"), "В системе 16 GB · рекомендуется 5 GB");
      await v.shot("settings-memory-critical");
    } finally {
      await v.done();
    }
  });

  test("6000 shows 5.9 GB with the thumb on 5120 and no mark emphasised", async () => {
    const v = await open(scenario({ get_memory_info: { error: "нет сведений" } }, { memory_mb: 6000 }));
    try {
      assert.equal(await v.text("[data-memory-value]"), "5.9 GB");
      const list = [4096, 4608, 5120, 5632, 6144, 6656, 7168, 7680, 8192, 9216, 10240, 11264, 12288];
      assert.equal(list[Number(await v.page.$eval("[data-memory-slider]", (e) => e.value))], 5120);
      assert.equal(await v.has("[data-mark][data-on=true]"), false);
      assert.equal(await v.has("[data-memory-critical]"), false);
      assert.equal(await v.text("[data-memory-info]"), "Рекомендуется 5 GB");
      await v.shot("settings-memory-off-list");
    } finally {
      await v.done();
    }
  });

  test("eight clicks on 4G select 3584; with an unlock count of 0 they never do", async () => {
    for (const [clicks, want] of [[8, "3.5 GB"], [0, "4 GB"]]) {
      const s = scenario();
      s.commands.get_live = { value: { revision: 1, memory: { secret_clicks: clicks } } };
      const v = await open(s);
      try {
        for (let i = 0; i < 7; i++) await v.click("[data-mark='4096']");
        assert.equal(await v.text("[data-memory-value]"), "4 GB");
        await v.click("[data-mark='4096']");
        assert.equal(await v.text("[data-memory-value]"), want);
        if (clicks === 8) {
          assert.ok(await v.has("[data-mark='3584']"));
          await v.shot("settings-memory-unlocked");
        } else assert.equal(await v.has("[data-mark='3584']"), false);
      } finally {
        await v.done();
      }
    }
  });

  test("4608 and Save open the risk confirmation; change saves nothing, accepting saves 4608 as manual", async () => {
    const v = await open(scenario(), { clock: true });
    try {
      await v.page.$eval("[data-memory-slider]", (e) => {
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        set.call(e, "1");
        e.dispatchEvent(new Event("input", { bubbles: true }));
      });
      assert.equal(await v.text("[data-memory-value]"), "4.5 GB");
      await v.click("[data-button=settings-save]");
      await v.page.waitForSelector("[data-dialog=settings-risk]");
      assert.equal(await v.text("[data-risk-amount]"), "4.5 ГБ (4608 МБ)");
      await v.shot("settings-risk");
      await v.click("[data-button=memory-change]");
      assert.equal(await v.has("[data-dialog=settings-risk]"), false);
      assert.deepEqual(await v.calls("save_config"), []);
      await v.click("[data-button=settings-save]");
      // The saved mark closes the dialog 800 ms in: time stands still while
      // the test looks at it.
      await v.pause();
      await v.click("[data-button=memory-accept]");
      await v.page.waitForFunction(() => document.querySelector("[data-button=settings-save]")?.textContent === "Сохранено ✓");
      await v.shot("settings-saved");
      const [saved] = await v.calls("save_config");
      assert.deepEqual(saved.config, { ...STORED, memory_mb: 4608, memory_manual: true });
      await v.page.clock.resume();
      await v.page.waitForSelector("[data-dialog=settings]", { state: "detached" });
    } finally {
      await v.done();
    }
  });
});

describe("settings: sizes, switches, folder", () => {
  test("W 5000 saves 1920 and an empty W saves 800; a fraction goes out and its refusal shows", async () => {
    const refusal = "invalid type: floating point `1280.5`, expected u32";
    const v = await open(scenario({ save_config: [{ value: null }, { value: null }, { error: refusal }] }));
    try {
      for (const [typed, want] of [["5000", 1920], ["", 800]]) {
        await v.page.fill("[data-field=width]", typed);
        await v.click("[data-button=settings-save]");
        await v.page.waitForSelector("[data-dialog=settings]", { state: "detached" });
        const calls = await v.calls("save_config");
        assert.equal(calls.at(-1).config.width, want);
        await v.openSettings();
      }
      await v.page.fill("[data-field=width]", "1280.5");
      await v.click("[data-button=settings-save]");
      await v.page.waitForSelector("[data-settings-banner]");
      assert.equal((await v.calls("save_config")).at(-1).config.width, 1280.5);
      assert.match(await v.text("[data-settings-banner]"), /1280\.5/);
      await v.shot("settings-save-refused");
    } finally {
      await v.done();
    }
  });

  test("a cleared H reads empty while typed and shows the saved 600 once saved", async () => {
    const v = await open(scenario(), { clock: true });
    try {
      await v.page.fill("[data-field=height]", "");
      assert.equal(await v.page.inputValue("[data-field=height]"), "");
      await v.pause();
      await v.click("[data-button=settings-save]");
      await v.page.waitForFunction(() => document.querySelector("[data-button=settings-save]")?.textContent === "Сохранено ✓");
      assert.equal((await v.calls("save_config")).at(-1).config.height, 600);
      assert.equal(await v.page.inputValue("[data-field=height]"), "600");
      assert.equal(await v.page.inputValue("[data-field=width]"), String(STORED.width));
      await v.shot("settings-size-saved");
      await v.page.clock.resume();
      await v.page.waitForSelector("[data-dialog=settings]", { state: "detached" });
    } finally {
      await v.done();
    }
  });

  test("the crash-report switch off survives reopening; unseen fields go out as loaded", async () => {
    const off = { ...STORED, send_crash_reports: false };
    // The launch state reads the file first, the dialog next; from the save on, the file holds `off`.
    const v = await open(scenario({ get_config: [{ value: STORED }, { value: STORED }, { value: off }] }));
    try {
      await v.click("[data-switch=crash_reports]");
      await v.click("[data-button=settings-save]");
      await v.page.waitForSelector("[data-dialog=settings]", { state: "detached" });
      assert.deepEqual((await v.calls("save_config"))[0].config, off);
      await v.openSettings();
      assert.equal(await v.page.getAttribute("[data-switch=crash_reports]", "aria-checked"), "false");
      await v.shot("settings-extra");
    } finally {
      await v.done();
    }
  });

  test("a failing get_config shows the banner and keeps Save disabled, also after a good opening", async () => {
    // The launch state and the first opening read the file; every later read fails.
    const v = await open(scenario({ get_config: [{ value: STORED }, { value: STORED }, { error: "Не удалось прочитать файл настроек" }] }));
    try {
      assert.equal(await v.page.$eval("[data-button=settings-save]", (b) => b.disabled), false);
      await v.click("[data-button=settings-cancel]");
      await v.page.click("[data-nav=settings]");
      await v.page.waitForSelector("[data-settings-banner]");
      assert.equal(await v.text("[data-settings-banner]"), "Не удалось прочитать файл настроек");
      assert.equal(await v.page.$eval("[data-button=settings-save]", (b) => b.disabled), true);
      assert.equal(await v.text("[data-settings-dir]"), "/home/steve/.Brevanto");
      await v.shot("settings-load-failed");
    } finally {
      await v.done();
    }
  });

  test("the current folder starts nothing; a move runs through its events and ends in detail", async () => {
    const v = await open(
      scenario({
        "plugin:dialog|open": [{ value: "/home/steve/games" }, { value: "/mnt/big/games" }],
        relocate_game_dir: { value: null },
      }),
    );
    try {
      await v.click("[data-button=settings-change]");
      await v.page.waitForTimeout(100);
      assert.deepEqual(await v.calls("relocate_game_dir"), []);
      const [pick] = await v.calls("plugin:dialog|open");
      assert.deepEqual(pick.options, { directory: true, multiple: false, title: "Выберите папку для игры", defaultPath: "/home/steve/games" });

      await v.click("[data-button=settings-change]");
      await v.page.waitForSelector("[data-settings-move]");
      assert.deepEqual(await v.calls("relocate_game_dir"), [{ newDir: "/mnt/big/games" }]);
      for (const [phase, progress] of [["scan", 5], ["copy", 40], ["verify", 80], ["switch", 95], ["cleanup", 99]]) {
        await v.emit("relocate-status", { phase, progress, detail: `${phase}: mods/a.jar`, done: false, error: null });
        await v.shows("[data-move-detail]", `${phase}: mods/a.jar`);
        assert.equal(await v.text("[data-move-progress]"), `${progress}%`);
        if (phase === "copy") await v.shot("settings-moving");
      }
      assert.equal(await v.page.$eval("[data-button=settings-save]", (b) => b.disabled), true);
      await v.emit("relocate-status", { phase: "done", progress: 100, detail: "/mnt/big/games", done: true, error: null });
      await v.shows("[data-settings-dir]", "/mnt/big/games");
      assert.equal(await v.has("[data-settings-move]"), false);

      await v.emit("relocate-status", { phase: "copy", progress: 10, detail: "", done: false, error: null });
      await v.shows("[data-move-detail]", "Перенос файлов...");
      await v.emit("relocate-status", { phase: "copy", progress: 10, detail: "", done: false, error: "Папка назначения уже занята другой сборкой" });
      await v.shows("[data-settings-banner]", "Папка назначения уже занята другой сборкой");
      assert.equal(await v.has("[data-settings-move]"), false);
      await v.shot("settings-move-error");
    } finally {
      await v.done();
    }
  });

  test("hidden sections stay out; the shortcut message shows the failure", async () => {
    const s = scenario({ create_desktop_shortcut: { error: "Ярлыки поддерживаются только в Windows" } });
    s.commands.get_live = { value: { revision: 1, layout: { settings_hidden: ["resolution", "fullscreen", "verify"] } } };
    const v = await open(s);
    try {
      assert.equal(await v.has("[data-settings-section=resolution]"), false);
      assert.equal(await v.has("[data-switch=fullscreen]"), false);
      assert.equal(await v.has("[data-button=settings-verify]"), false);
      assert.ok(await v.has("[data-switch=crash_reports]"));
      await v.click("[data-button=settings-shortcut]");
      await v.page.waitForSelector("[data-shortcut-message]");
      assert.equal(await v.text("[data-shortcut-message]"), "Не удалось создать ярлык: Ярлыки поддерживаются только в Windows");
      assert.equal(await v.text("[data-settings-version]"), `Brevanto v${PROJECT_VERSION}`);
      await v.shot("settings-hidden-shortcut");
    } finally {
      await v.done();
    }
  });
});

describe("settings: reset confirmation", () => {
  test("a root preview shows reset.root and keeps confirm disabled; Saves and xaero are named in order", async () => {
    const v = await open(
      scenario({
        describe_reset: [
          { value: { dir: "/", entries: ["mods"], foreign: 0, root: true } },
          { value: { dir: "/home/steve/games", entries: ["mods", "Saves", "config", "xaero"], foreign: 3, root: false } },
        ],
      }),
    );
    try {
      await v.click("[data-button=settings-reset]");
      await v.page.waitForSelector("[data-reset-root]");
      assert.equal(await v.page.$eval("[data-button=reset-confirm]", (b) => b.disabled), true);
      await v.shot("settings-reset-root");
      await v.click("[data-button=reset-cancel]");
      await v.click("[data-button=settings-reset]");
      await v.page.waitForSelector("[data-reset-player-data]");
      assert.equal(await v.text("[data-reset-player-data]"), "Вместе с ними пропадут одиночные миры, карты Xaero. Если они нужны, скопируйте их до сброса.");
      assert.equal(await v.text("[data-reset-count]"), "Будет удалено записей игры: 4. Посторонние файлы в папке (3) останутся на месте.");
      assert.equal(await v.page.$eval("[data-button=reset-confirm]", (b) => b.disabled), false);
      await v.shot("settings-reset-confirm");
    } finally {
      await v.done();
    }
  });
});

describe("maintenance progress", () => {
  test("verify: the bar never goes back, sizes and speed by their rules, no closing while it runs", async () => {
    const report = { checked: 1520, restored: ["mods/a.jar"], removed: [], archives: [], java_reinstall: false };
    const v = await open(scenario({ force_verify_integrity: { value: report, delay: 60_000 } }));
    try {
      await v.click("[data-button=settings-verify]");
      await v.page.waitForSelector("[data-dialog=maintenance-progress][data-running=true]");
      await v.page.waitForFunction(() => window.__BREVANTO_MOCK__.listening("launch-status") > 0);
      assert.equal(await v.text("[data-maintenance-percent]"), "10%");
      assert.equal(await v.text("[data-maintenance-stage]"), "Сверка целостности файлов с сервером...");
      const seen = [];
      for (const progress of [40, 70, 55]) {
        await v.emit("launch-status", { status: "Проверка файлов", progress, current_file: `mods/m${progress}.jar` });
        await v.shows("[data-maintenance-file]", `📄 mods/m${progress}.jar`);
        seen.push(await v.text("[data-maintenance-percent]"));
      }
      assert.deepEqual(seen, ["40%", "70%", "70%"]);
      assert.equal(await v.text("[data-maintenance-stage]"), "Проверка целостности файлов...");
      assert.equal(await v.has("[data-maintenance-size]"), false);
      await v.emit("launch-status", { status: "Загрузка модов", progress: 72, total_mb: 300, downloaded_mb: 12.34, speed_mb_s: 0, eta_seconds: 30 });
      await v.shows("[data-maintenance-speed]", "Загрузка… · ~30 сек");
      await v.emit("launch-status", { status: "Загрузка модов", progress: 73, total_mb: 300, downloaded_mb: 20, speed_mb_s: 4.5 });
      await v.shows("[data-maintenance-speed]", "4.50 МБ/с");
      assert.equal(await v.text("[data-maintenance-size] > span:first-child"), "20.0 МБ / 300.0 МБ");
      assert.equal(await v.text("[data-maintenance-speed]"), "4.50 МБ/с");
      await v.shot("maintenance-running");
      // No button, no veil click, no key ends it.
      assert.equal(await v.has("[data-button=maintenance-ok]"), false);
      await v.page.mouse.click(5, 5);
      await v.page.keyboard.press("Escape");
      assert.ok(await v.has("[data-dialog=maintenance-progress]"));
    } finally {
      await v.done();
    }
  });

  test("verify's report and reset's failure, each dismissed with OK", async () => {
    const report = { checked: 1520, restored: [], removed: [], archives: [], java_reinstall: false };
    const v = await open(
      scenario({
        force_verify_integrity: { value: report },
        describe_reset: { value: { dir: "/home/steve/games", entries: ["mods"], foreign: 0, root: false } },
        reset_game_data: { error: "Игра ещё запущена" },
      }),
    );
    try {
      await v.click("[data-button=settings-verify]");
      await v.page.waitForSelector("[data-maintenance-result]");
      assert.equal(await v.text("[data-maintenance-result]"), "Проверено файлов: 1520. Всё совпадает с сервером, чинить нечего.");
      assert.equal(await v.text("[data-maintenance-subtitle]"), "Проверка закончена.");
      await v.shot("maintenance-verify-done");
      await v.click("[data-button=maintenance-ok]");
      await v.click("[data-button=settings-reset]");
      await v.page.waitForFunction(() => !document.querySelector("[data-button=reset-confirm]")?.disabled);
      await v.click("[data-button=reset-confirm]");
      await v.page.waitForSelector("[data-maintenance-result]");
      assert.equal(await v.text("[data-maintenance-result]"), "Ошибка при сбросе данных: Игра ещё запущена");
      assert.equal(await colourOf(v, "[data-maintenance-result]"), RED);
      await v.shot("maintenance-reset-failed");
      await v.click("[data-button=maintenance-ok]");
      assert.equal(await v.has("[data-dialog=maintenance-progress]"), false);
      assert.ok(await v.has("[data-dialog=settings]"));
    } finally {
      await v.done();
    }
  });
});

describe("news editor", () => {
  const CARDS = [
    { id: "a", kind: "wide", title: "Первая", text: "Текст первой", image: "", link: "", date: "2026-08-01", tag: "Обновление" },
    { id: "b", kind: "square", title: "Вторая", text: "", image: "", link: "", date: "", tag: "" },
    { id: "c", kind: "square", title: "", text: "", image: "", link: "", date: "", tag: "" },
  ];
  const DOC = { version: 5, updated: "2026-08-01T10:00:00Z", updated_by: "Alex", cards: CARDS };
  // With `deckHidden` the news deck stays unmounted, so every answer of
  // `fetch_news_v6` goes to the editor.
  function editor(commands = {}, { paused = false, deckHidden = false } = {}) {
    const s = scenario({ is_news_editor: { value: true }, fetch_news_v6: { value: DOC }, ...commands });
    if (deckHidden) s.storage["brevanto.news.hidden"] = "1";
    return open(s, { settings: false, clock: paused }).then(async (v) => {
      if (paused) await v.pause();
      await v.click("[data-nav=news-editor]");
      await v.page.waitForSelector("[data-dialog=news-editor]");
      await v.page.waitForTimeout(150);
      return v;
    });
  }
  const titles = (v) => v.page.$$eval("[data-editor-entry]", (es) => es.map((e) => e.firstChild.textContent));
  const selected = (v) => v.page.$eval("[data-editor-entry][data-on=true]", (e) => Number(e.dataset.editorEntry));

  // What `fetch_news_v6` answers when no mirror answers, and a call that fails.
  const UNANSWERED = { version: 0, updated: "", updated_by: "", cards: [] };
  for (const [name, first] of [
    ["no mirror answered (version 0)", { value: UNANSWERED }],
    ["the call failed", { error: "все зеркала молчат" }],
  ]) {
    test(`a load that read nothing, ${name}: said so, publishing refused and nothing sent until a retry loads`, async () => {
      const v = await editor({ fetch_news_v6: [first, first, { value: DOC }], publish_news_v6: { value: { ok: true, status: "200" } } }, { deckHidden: true });
      try {
        await v.page.waitForSelector("[data-editor-notice=not-loaded]");
        assert.equal(await v.text("[data-editor-notice=not-loaded] span"), "Не удалось загрузить опубликованные новости. Публикация недоступна, пока они не загрузятся.");
        assert.equal(await v.text("[data-editor-preview-empty]"), "Добавьте карточку, и здесь появится предпросмотр");
        assert.equal(await v.text("[data-editor-no-cards]"), "Карточек нет");
        assert.equal(await v.text("[data-editor-count]"), "0 карточек");
        assert.equal(await v.page.$eval("[data-button=editor-publish]", (b) => b.disabled), true);
        await v.shot(`editor-not-loaded-${first.error ? "failed" : "version0"}`);

        // A card can still be drafted: wide, of today, selected.
        await v.click("[data-button=editor-add]");
        assert.equal(await selected(v), 0);
        assert.equal(await v.text("[data-editor-count]"), "1 карточка · есть несохранённые правки");
        assert.ok(await v.has("[data-kind=wide][data-on=true]"));
        assert.equal(await v.page.inputValue("[data-field=date]"), new Date().toISOString().slice(0, 10));
        await v.page.fill("[data-field=title]", "Одна карточка");
        assert.equal(await v.page.$eval("[data-button=editor-publish]", (b) => b.disabled), true);
        await v.page.$eval("[data-button=editor-publish]", (b) => b.click());
        await v.page.focus("[data-field=title]");
        await v.page.keyboard.press("Enter");
        await v.page.waitForTimeout(300);
        assert.deepEqual(await v.calls("publish_news_v6"), []);
        await v.shot(`editor-not-loaded-draft-${first.error ? "failed" : "version0"}`);

        // A retry that reads nothing again keeps the draft and the refusal.
        await v.click("[data-button=editor-retry]");
        await v.page.waitForFunction(() => window.__BREVANTO_MOCK__.callsOf("fetch_news_v6").length === 2);
        await v.page.waitForSelector("[data-editor-notice=not-loaded]");
        assert.deepEqual(await titles(v), ["Одна карточка"]);
        assert.equal(await v.page.$eval("[data-button=editor-publish]", (b) => b.disabled), true);

        // The next reads the published cards; then publishing goes out over them.
        await v.click("[data-button=editor-retry]");
        await v.page.waitForSelector("[data-editor-notice=not-loaded]", { state: "detached" });
        assert.deepEqual(await titles(v), ["Первая", "Вторая", "Без заголовка"]);
        assert.equal(await v.text("[data-editor-count]"), "3 карточек");
        await v.click("[data-button=editor-publish]");
        await v.page.waitForSelector("[data-editor-notice=published]");
        const sent = await v.calls("publish_news_v6");
        assert.equal(sent.length, 1);
        assert.deepEqual(sent[0].news.cards.map((c) => c.id), ["a", "b", "c"]);
      } finally {
        await v.done();
      }
    });
  }

  test("moving and deleting; the limits refuse further typing", async () => {
    const v = await editor();
    try {
      assert.equal(await v.text("[data-editor-count]"), "3 карточек");
      await v.click("[data-button=editor-up]");
      assert.deepEqual(await titles(v), ["Первая", "Вторая", "Без заголовка"]);
      assert.equal(await v.text("[data-editor-count]"), "3 карточек");
      await v.click("[data-editor-entry='1']");
      await v.click("[data-button=editor-delete]");
      assert.deepEqual(await titles(v), ["Первая", "Без заголовка"]);
      assert.equal(await selected(v), 1);
      await v.page.fill("[data-field=title]", "x".repeat(100));
      assert.equal((await v.page.inputValue("[data-field=title]")).length, 80);
      await v.page.waitForTimeout(200);
      await v.shot("editor-cards");
    } finally {
      await v.done();
    }
  });

  test("uploads: the card selected when pressed gets the picture; words of a refusal; a cancel keeps the message", async () => {
    const v = await editor({
      "plugin:dialog|open": [{ value: "/tmp/a.png", delay: 0 }, { value: "/tmp/b.png" }, { value: null }],
      upload_news_image: [{ value: { ok: true, url: "https://pics.brevanto.test/a.png" }, delay: 300 }, { value: { ok: false, status: "too_big", detail: "скрыто" } }],
    });
    try {
      await v.click("[data-editor-entry='1']");
      await v.click("[data-button=editor-upload]");
      await v.click("[data-editor-entry='0']");
      await v.page.waitForFunction(() => document.querySelector("[data-editor-message]")?.textContent === "Картинка загружена");
      const [up] = await v.calls("upload_news_image");
      assert.deepEqual(up, { endpoint: "", nick: "Steve", path: "/tmp/a.png" });
      assert.equal(await v.page.inputValue("[data-field=image]"), "");
      await v.click("[data-editor-entry='1']");
      assert.equal(await v.page.inputValue("[data-field=image]"), "https://pics.brevanto.test/a.png");
      const [pick] = await v.calls("plugin:dialog|open");
      assert.deepEqual(pick.options, { multiple: false, filters: [{ name: "Картинки", extensions: ["png", "jpg", "jpeg", "gif", "webp"] }] });
      await v.click("[data-button=editor-upload]");
      await v.page.waitForFunction(() => document.querySelector("[data-editor-message]")?.textContent === "Картинка тяжелее 6 МиБ");
      await v.click("[data-button=editor-upload]");
      await v.page.waitForTimeout(150);
      assert.equal(await v.text("[data-editor-message]"), "Картинка тяжелее 6 МиБ");
      await v.shot("editor-upload-refused");
    } finally {
      await v.done();
    }
  });

  test("publish: pending, published, refused; the body as loaded with version 6", async () => {
    const v = await editor({
      publish_news_v6: [
        { value: { ok: true, status: "pending" } },
        { value: { ok: true, status: "200" } },
        { value: { ok: false, status: "400", detail: "д".repeat(400) } },
      ],
    });
    try {
      await v.page.fill("[data-field=tag]", "Ивент");
      await v.click("[data-button=editor-publish]");
      await v.page.waitForSelector("[data-editor-notice=pending]");
      const [sent] = await v.calls("publish_news_v6");
      assert.deepEqual({ ...sent, news: { ...sent.news, cards: sent.news.cards.length } }, {
        endpoint: "",
        nick: "Steve",
        news: { version: 6, updated: "2026-08-01T10:00:00Z", updated_by: "Alex", cards: 3 },
      });
      assert.equal(sent.news.cards[0].tag, "Ивент");
      assert.match(await v.text("[data-editor-count]"), /несохранённые/);
      const reloads = await v.page.$eval("[data-main-view]", (e) => e.dataset.newsReload);
      await v.shot("editor-pending");

      await v.click("[data-button=editor-publish]");
      await v.page.waitForSelector("[data-editor-notice=published]");
      assert.equal(await v.has("[data-editor-notice=pending]"), false);
      assert.equal(await v.text("[data-editor-count]"), "3 карточек");
      assert.notEqual(await v.page.$eval("[data-main-view]", (e) => e.dataset.newsReload), reloads);
      await v.shot("editor-published");

      await v.click("[data-button=editor-publish]");
      await v.page.waitForFunction(() => document.querySelector("[data-editor-message]")?.textContent.startsWith("Не опубликовано"));
      assert.equal(await v.text("[data-editor-message]"), `Не опубликовано (400). ${"д".repeat(160)}`);
      await v.shot("editor-refused");
    } finally {
      await v.done();
    }
  });

  test("a load answered after an edit is dropped; only the two buttons close it", async () => {
    // The load's answer is held until the edit is in, however long that takes.
    const v = await editor({ fetch_news_v6: { value: DOC, delay: 800 } }, { paused: true });
    try {
      await v.click("[data-button=editor-add]");
      await v.page.fill("[data-field=title]", "Моя правка");
      await v.page.clock.runFor(1000);
      await v.page.waitForTimeout(200);
      assert.deepEqual(await titles(v), ["Моя правка"]);
      await v.page.mouse.click(5, 5);
      await v.page.keyboard.press("Escape");
      assert.ok(await v.has("[data-dialog=news-editor]"));
      await v.click("[data-button=editor-close]");
      assert.equal(await v.has("[data-dialog=news-editor]"), false);
    } finally {
      await v.done();
    }
  });
});
