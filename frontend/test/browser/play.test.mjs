// The play road in Debian's chromium with the mock bridge: one row per case
// of bans, launch blocks, the emergency start, the release-host check, the
// server's modes, double clicks, launch progress, the crash and error
// dialogs and the update-required dialog. Every row saves its screenshot
// to BREVANTO_PAGE_SCREENSHOTS (build/test/page-screenshots), all at 900×600.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launch, mockScript, pauseClock, png, screenshotPath, serve } from "./harness.mjs";

let browser;
let site;

const STEVE = {
  username: "Steve",
  memory_mb: 5120,
  memory_manual: false,
  width: 1280,
  height: 720,
  game_dir: null,
  fullscreen: false,
  send_crash_reports: true,
  security_notice_accepted: true,
  shortcut_created: false,
};
const ONLINE = { state: "online", guard: true, mode: "on", online: 42, max: 100 };
const OK = { github: true, known: true, latest: "7.0.0", current: "7.0.0", newer: false, detail: "" };
const STATUS_SOURCES = { mirrors: { status: ["https://status.brevanto.test/server-status.json"] } };

// A launcher that can play: release data, an admitting server, a valid name.
function scenario({ live, commands = {}, events } = {}) {
  return {
    commands: {
      get_live: { value: live ? { revision: 1, ...STATUS_SOURCES, ...live } : { revision: 1, ...STATUS_SOURCES } },
      get_config: { value: STEVE },
      save_config: { value: null },
      check_update_access: { value: OK },
      check_device_ban: { value: null },
      server_status: { value: ONLINE },
      start_game: { value: null, delay: 60_000 },
      ...commands,
    },
    events,
  };
}

const HINT = "[data-play-wrapper] > div > :nth-child(2)";

async function open(s, { clipboard = false, clock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 900, height: 600 } });
  if (clipboard) await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: site.url });
  await context.route("https://**/*", (route) =>
    route.request().url().includes("/helm/")
      ? route.fulfill({ status: 200, contentType: "image/png", body: png(200, 150, 110) })
      : route.fulfill({ status: 404, body: "" }),
  );
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  if (clock) await page.clock.install();
  await page.addInitScript({ content: await mockScript(s) });
  await page.goto(site.url);
  await page.waitForSelector("[data-play]");
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(200);
  const v = {
    page,
    calls: (cmd) => page.evaluate((c) => window.__BREVANTO_MOCK__.callsOf(c).map((x) => x.args), cmd),
    count: async (cmd) => (await v.calls(cmd)).length,
    emit: (event, payload) => page.evaluate(([e, p]) => window.__BREVANTO_MOCK__.emit(e, p), [event, payload]),
    label: () => page.$eval("[data-play]", (b) => b.textContent),
    look: () => page.getAttribute("[data-play]", "data-look"),
    hint: () => page.evaluate((sel) => document.querySelector(sel)?.textContent ?? "", HINT),
    dialog: (name) => page.$(`[data-dialog=${name}]`),
    // A click that a disabled button would swallow is still dispatched.
    press: () => page.$eval("[data-play]", (b) => b.click()),
    shot: (name) => page.screenshot({ path: screenshotPath(name) }),
    // Stops the page's time, its timers and the mock's delays with it, so a
    // state that a delay or timer ends holds for as long as the row looks.
    pause: () => pauseClock(page),
    async done() {
      assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
      assert.deepEqual(errors, []);
      await context.close();
    },
  };
  return v;
}

const waitHint = (v, want) => v.page.waitForFunction(([sel, w]) => document.querySelector(sel)?.textContent === w, [HINT, want]);
const waitLabel = (v, want) => v.page.waitForFunction((w) => document.querySelector("[data-play]")?.textContent === w, want);
const settle = (v, ms = 150) => v.page.waitForTimeout(ms);

before(async () => {
  browser = await launch();
  site = await serve();
});

after(async () => {
  await browser?.close();
  site?.server.close();
});

const BAN = {
  status: "hwid_banned",
  nicks: "Steve, <i>Alex</i>",
  reason: "Читы\n<b>второй</b> раз",
  actor: "Модератор",
  date_end: "",
  permanent: 0,
};

const ROWS = [
  {
    name: "ban as JSON with empty date_end",
    scenario: scenario({ commands: { check_device_ban: { value: BAN } } }),
    async run(v) {
      await waitLabel(v, "Бан · истекает никогда");
      assert.equal(await v.look(), "banned");
      await v.shot("play-look-banned");
      await v.press();
      await v.page.waitForSelector("[data-dialog=ban]");
      assert.equal(await v.page.textContent("[data-ban-title]"), "ВЫ ЗАБАНЕНЫ НАВСЕГДА!");
      assert.equal(await v.page.textContent("[data-ban-nicks]"), "Steve, <i>Alex</i>");
      // The service's words stay text, breaks kept.
      assert.equal(await v.page.$eval("[data-ban-row=reason]", (e) => e.children.length), 0);
      assert.equal(await v.page.$eval("[data-ban-row=reason]", (e) => e.innerText), "Читы\n<b>второй</b> раз");
      assert.equal(await v.page.textContent("[data-ban-row=until]"), "никогда, блокировка бессрочная");
      assert.equal(await v.count("start_game"), 0);
      await v.shot("play-ban-notice");
      await v.page.click("[data-dialog=ban] [data-button=ok]");
      assert.equal(await v.dialog("ban"), null);
    },
  },
  {
    name: "ban as plain text from the launch",
    // The device-ban check fails here: an answer without a ban would clear
    // the launch's ban, as it should, and race the dialog on a slow machine.
    scenario: scenario({
      commands: { check_device_ban: { error: "нет связи" } },
      events: [{ event: "hwid-banned", payload: "Steve\nAlex", after: 300 }],
    }),
    async run(v) {
      await v.page.waitForSelector("[data-dialog=ban]");
      assert.equal(await v.page.$eval("[data-ban-nicks]", (e) => e.innerText), "Steve\nAlex");
      assert.equal(await v.page.textContent("[data-ban-title]"), "ВЫ ЗАБАНЕНЫ НАВСЕГДА!");
      await v.shot("play-ban-plain-text");
    },
  },
  {
    name: "ban with an end date",
    scenario: scenario({ commands: { check_device_ban: { value: { ...BAN, status: "banned", date_end: String(Date.UTC(2031, 5, 15, 12)) } } } }),
    async run(v) {
      await v.page.waitForFunction(() => /^Бан · истекает \d\d\.\d\d\.2031$/.test(document.querySelector("[data-play]").textContent));
      await v.press();
      await v.page.waitForSelector("[data-dialog=ban]");
      assert.equal(await v.page.textContent("[data-ban-title]"), "ВЫ ЗАБАНЕНЫ");
      assert.match(await v.page.textContent("[data-ban-row=until]"), /^\d\d\.\d\d\.2031, \d\d:00$/);
      assert.equal(await v.page.$("[data-ban-device]"), null);
    },
  },
  {
    name: "dock layout, banner, decor and the click burst",
    scenario: scenario({
      live: {
        layout: { dock: ["status"] },
        banner: { text: "Ивент в субботу!\n<b>Не пропустите</b>", color: "#38bdf8", url: "https://brevanto.test/event" },
        decor: { play_button: { enabled: true, count: 20 }, click_burst: { enabled: true, count: 40 } },
        colors: { play_button: { accent: "#f472b6" } },
      },
    }),
    async run(v) {
      await waitLabel(v, "Запустить");
      const row = await v.page.$$eval("[data-dock-row] > *", (els) => els.map((e) => (e.hasAttribute("data-nickname") ? "nickname" : "status")));
      assert.deepEqual(row, ["status", "nickname"]);
      const banner = await v.page.$eval("[data-banner]", (b) => ({ text: b.innerText, bg: getComputedStyle(b).backgroundColor, border: getComputedStyle(b).borderTopColor }));
      assert.deepEqual(banner, { text: "Ивент в субботу!\n<b>Не пропустите</b>", bg: "rgba(56, 189, 248, 0.15)", border: "rgba(56, 189, 248, 0.45)" });
      assert.equal(await v.page.$$eval("[data-decor-sprite]", (s) => s.length), 8);
      assert.equal(await v.page.getAttribute("[data-play]", "data-pulse"), "on");
      assert.equal(await v.page.$eval("[data-play-wrapper]", (w) => w.style.getPropertyValue("--bv-play-accent")), "244, 114, 182");
      await v.page.click("[data-banner]");
      await v.page.click("[data-play]");
      // The burst draws on the canvas over everything, then clears it.
      const drawn = await v.page.waitForFunction(() => {
        const c = document.querySelector("[data-click-burst]");
        const px = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        for (let i = 3; i < px.length; i += 4) if (px[i] > 0) return true;
        return false;
      });
      assert.ok(await drawn.jsonValue());
      await v.shot("play-click-burst");
      assert.equal(await v.page.$eval("[data-click-burst]", (c) => getComputedStyle(c).zIndex), "9999");
      assert.deepEqual(await v.calls("plugin:opener|open_url"), [{ url: "https://brevanto.test/event" }]);
    },
  },
  {
    name: "launch block: closed, no call",
    scenario: scenario({ live: { launch: { blocked: true, allow_nicks: ["Admin"] } } }),
    async run(v) {
      await waitLabel(v, "Запуск закрыт");
      assert.equal(await v.hint(), "Запуск временно закрыт администрацией. Подробности в Discord и Telegram сервера");
      await v.press();
      await v.page.click("[data-play]", { force: true });
      await settle(v);
      assert.equal(await v.count("start_game"), 0);
      await v.shot("play-look-blocked");
    },
  },
  {
    name: "launch block: a name in allow_nicks plays",
    scenario: scenario({
      live: { launch: { blocked: true, allow_nicks: ["Admin"] } },
      commands: { get_config: { value: { ...STEVE, username: " admin" } } },
    }),
    async run(v) {
      await waitLabel(v, "Запустить");
      await v.page.click("[data-play]");
      await waitLabel(v, "Загрузка0%");
      assert.equal(await v.count("start_game"), 1);
    },
  },
  {
    name: "emergency start with a valid nickname",
    // The release-host check stays under way: failed tries would end, 9 s in,
    // in the blocked notice, which opens by itself over Play. The poll period
    // is long, so no timed poll can fall between the two counts.
    scenario: scenario({
      live: { launch: { emergency_start: true }, timings: { server_status_sec: 600 } },
      commands: { check_update_access: { value: OK, delay: 3_600_000 }, server_status: { error: "нет связи" } },
    }),
    async run(v) {
      await waitLabel(v, "Запустить");
      assert.equal(await v.hint(), "Аварийный режим: запуск без проверки серверов");
      assert.equal(await v.look(), "idle");
      await v.shot("play-look-idle");
      const polls = await v.count("server_status");
      await v.page.click("[data-play]");
      await waitLabel(v, "Загрузка0%");
      assert.equal(await v.count("start_game"), 1);
      assert.equal(await v.count("server_status"), polls);
      await v.shot("play-look-loading");
    },
  },
  {
    name: "access checking: clicks ignored",
    scenario: scenario({ commands: { check_update_access: { value: OK, delay: 30_000 } } }),
    async run(v) {
      await waitLabel(v, "Проверка");
      assert.equal(await v.hint(), "Проверяем связь с сервером обновлений...");
      await v.press();
      await settle(v);
      assert.equal(await v.count("start_game"), 0);
      assert.equal(await v.dialog("access-notice"), null);
      await v.shot("play-look-checking");
    },
  },
  {
    name: "access blocked: the notice opens by itself and on a click",
    scenario: scenario({
      commands: {
        check_update_access: { value: { github: false, known: false, latest: "7.2.0", current: "7.0.0", newer: true, detail: "github: 403; зеркало: timeout" } },
      },
    }),
    async run(v) {
      // Four tries 3 s apart: 9 s on any machine, so a wide limit.
      await v.page.waitForSelector("[data-dialog=access-notice] [data-notice-mode=blocked]", { timeout: 60_000 });
      assert.equal(await v.count("check_update_access"), 4);
      assert.equal(
        await v.page.textContent("[data-dialog=access-notice] [data-box=available]"),
        "Уже вышла версия 7.2.0 (у вас 7.0.0). Пока доступа нет, скачайте её вручную по ссылкам ниже.",
      );
      assert.equal(await v.page.textContent("[data-dialog=access-notice] [data-detail]"), "github: 403; зеркало: timeout");
      await v.shot("play-access-blocked");
      await v.page.click("[data-dialog=access-notice] [data-button=close]");
      assert.equal(await v.hint(), "Данные не получены. Нажмите, чтобы узнать почему");
      await v.press();
      await v.page.waitForSelector("[data-dialog=access-notice]");
      assert.equal(await v.count("start_game"), 0);
      await v.page.click("[data-dialog=access-notice] [data-button=retry]");
      assert.equal(await v.page.textContent("[data-dialog=access-notice] [data-button=retry]"), "Проверяем...");
    },
  },
  {
    name: "access fallback: the notice opens, play is allowed",
    scenario: scenario({ commands: { check_update_access: { value: { ...OK, github: false } } } }),
    async run(v) {
      await v.page.waitForSelector("[data-dialog=access-notice] [data-notice-mode=fallback]");
      await v.shot("play-access-fallback");
      await v.page.click("[data-dialog=access-notice] [data-button=close]");
      await v.page.click("[data-play]");
      await waitLabel(v, "Загрузка0%");
      assert.equal(await v.count("start_game"), 1);
    },
  },
  {
    name: "mode off: dialog off",
    scenario: scenario({ commands: { server_status: { value: { ...ONLINE, mode: "off", note: "Вайп до пятницы.\n<b>Без</b> разметки" } } } }),
    async run(v) {
      assert.equal(await v.page.getAttribute("[data-dock-row] [data-state]", "data-state"), "offline");
      assert.equal(await v.hint(), "Вход закрыт администрацией. Нажмите, чтобы узнать подробности");
      await v.page.click("[data-play]");
      await v.page.waitForSelector("[data-maintenance-mode=off]");
      assert.equal(await v.page.$eval("[data-dialog=maintenance] [data-box=note]", (e) => e.innerText), "Вайп до пятницы.\n<b>Без</b> разметки");
      assert.equal(await v.count("start_game"), 0);
      await v.shot("play-maintenance-off");
      // Only its buttons close it.
      await v.page.mouse.click(10, 10);
      assert.notEqual(await v.dialog("maintenance"), null);
      await v.page.click("[data-dialog=maintenance] [data-button=close]");
      assert.equal(await v.dialog("maintenance"), null);
    },
  },
  {
    name: "mode tech: accept starts without a new poll",
    // A long poll period: no timed poll falls between the two counts.
    scenario: scenario({ live: { timings: { server_status_sec: 600 } }, commands: { server_status: { value: { ...ONLINE, mode: "tech" } } } }),
    async run(v) {
      assert.equal(await v.page.textContent("[data-dock-row] [data-state]"), "Тех. работы");
      assert.equal(await v.hint(), "Идут технические работы. Нажмите, чтобы узнать подробности");
      await v.page.click("[data-play]");
      await v.page.waitForSelector("[data-maintenance-mode=tech]");
      await v.shot("play-maintenance-tech");
      const polls = await v.count("server_status");
      await v.page.click("[data-dialog=maintenance] [data-button=accept]");
      await waitLabel(v, "Загрузка0%");
      assert.equal(await v.count("start_game"), 1);
      assert.equal(await v.count("server_status"), polls);
      assert.equal(await v.dialog("maintenance"), null);
    },
  },
  {
    name: "online with guard false: pill online, look disabled yet clickable, dialog unreachable",
    scenario: scenario({ commands: { server_status: { value: { ...ONLINE, guard: false } } } }),
    async run(v) {
      assert.equal(await v.page.textContent("[data-dock-row] [data-state]"), "В сети");
      assert.equal(await v.look(), "disabled");
      assert.equal(await v.page.$eval("[data-play]", (b) => b.disabled), false);
      assert.equal(await v.hint(), "Сервер не отвечает. Нажмите, чтобы узнать почему");
      await v.shot("play-look-disabled");
      await v.page.click("[data-play]");
      await v.page.waitForSelector("[data-maintenance-mode=unreachable]");
      assert.equal(await v.page.$("[data-dialog=maintenance] [data-button=accept]"), null);
      await v.shot("play-maintenance-unreachable");
    },
  },
  {
    name: "double click: one start_game",
    scenario: scenario({ commands: { server_status: { value: ONLINE, delay: 300 } } }),
    async run(v) {
      await waitLabel(v, "Запустить");
      await v.page.dblclick("[data-play]");
      await v.page.$eval("[data-play]", (b) => {
        b.click();
        b.click();
      });
      await waitLabel(v, "Загрузка0%");
      await settle(v, 500);
      assert.equal(await v.count("start_game"), 1);
    },
  },
  {
    name: "Enter then click: one start_game",
    clock: true,
    scenario: scenario({ commands: { server_status: { value: ONLINE, delay: 300 } } }),
    async run(v) {
      await waitLabel(v, "Запустить");
      // The poll of the Enter stays unanswered until the click is in.
      await v.pause();
      await v.page.focus("[data-nickname] input");
      await v.page.keyboard.press("Enter");
      assert.equal(await v.label(), "Проверка");
      await v.press();
      await v.page.clock.resume();
      await waitLabel(v, "Загрузка0%");
      await settle(v, 500);
      assert.equal(await v.count("start_game"), 1);
    },
  },
  {
    name: "progress 30, 20, 55, 100, then a crash",
    scenario: scenario(),
    async run(v) {
      await v.page.click("[data-play]");
      await waitLabel(v, "Загрузка0%");
      const seen = [];
      for (const p of [30, 20, 55]) {
        await v.emit("launch-status", { status: `Шаг ${p}`, progress: p });
        // The hint names the report once it has rendered.
        await waitHint(v, `Шаг ${p}`);
        seen.push(await v.label());
      }
      assert.deepEqual(seen, ["Загрузка30%", "Загрузка30%", "Загрузка55%"]);
      assert.equal(await v.hint(), "Шаг 55");
      await v.emit("launch-status", { status: "Запуск игры", progress: 100 });
      await waitLabel(v, "В игре");
      assert.equal(await v.hint(), "Не закрывайте лаунчер, пока играете, иначе сервер вас отключит");
      await v.shot("play-look-launched");
      await v.emit("game-closed", { crashed: true, exit_code: 1 });
      await v.page.waitForSelector("[data-dialog=crash]");
      await waitLabel(v, "Запустить");
      await v.shot("play-crash-dialog");
    },
  },
  {
    name: "copy ok, then a second crash opens copied",
    clipboard: true,
    scenario: scenario({
      commands: { get_crash_diagnostics: { value: "=== Brevanto Diagnostics (launcher v7.0.0) ===\nGame dir: /home/u/.Brevanto\n" } },
      events: [{ event: "game-closed", payload: { crashed: true, exit_code: 1 }, after: 200 }],
    }),
    async run(v) {
      await v.page.waitForSelector("[data-dialog=crash]");
      await v.page.click("[data-dialog=crash] [data-button=copy]");
      await v.page.waitForSelector("[data-copied='1']");
      assert.equal(await v.page.evaluate(() => navigator.clipboard.readText()), "=== Brevanto Diagnostics (launcher v7.0.0) ===\nGame dir: /home/u/.Brevanto\n");
      await v.page.click("[data-dialog=crash] [data-button=discord]");
      await v.page.click("[data-dialog=crash] [data-button=close]");
      assert.equal(await v.dialog("crash"), null);
      assert.deepEqual(await v.calls("plugin:opener|open_url"), [{ url: "https://chat.brevanto.test/invite" }]);
      await v.emit("game-closed", { crashed: true, exit_code: 137 });
      await v.page.waitForSelector("[data-dialog=crash]");
      assert.equal(await v.page.textContent("[data-dialog=crash] [data-button=copy]"), "Лог скопирован ✓");
      await v.shot("play-crash-copied");
    },
  },
  {
    name: "copy fails: the error dialog lies beneath; Escape closes it only",
    scenario: scenario({
      commands: { get_crash_diagnostics: { error: "Команда get_crash_diagnostics пока недоступна" } },
      events: [{ event: "game-closed", payload: { crashed: true, exit_code: 1 }, after: 200 }],
    }),
    async run(v) {
      await v.page.waitForSelector("[data-dialog=crash]");
      await v.page.click("[data-dialog=crash] [data-button=copy]");
      await v.page.waitForSelector("[data-dialog=error]");
      assert.equal(await v.page.textContent("[data-error-message]"), "Команда get_crash_diagnostics пока недоступна");
      const levels = await v.page.evaluate(() => ["error", "crash"].map((n) => getComputedStyle(document.querySelector(`[data-veil=${n}]`)).zIndex));
      assert.deepEqual(levels, ["50", "2000"]);
      assert.equal(await v.page.textContent("[data-dialog=crash] [data-button=copy]"), "Скопировать диагностику");
      await v.page.keyboard.press("Escape");
      assert.equal(await v.dialog("error"), null);
      assert.notEqual(await v.dialog("crash"), null);
      await v.page.click("[data-dialog=crash] [data-button=copy]");
      await v.page.waitForSelector("[data-dialog=error]");
      await v.page.click("[data-dialog=crash] [data-button=close]");
      await v.shot("play-error-dialog");
      await v.page.click("[data-dialog=error] [data-button=ok]");
      assert.equal(await v.dialog("error"), null);
    },
  },
  {
    name: "crash_dialog false: no crash dialog",
    scenario: scenario({
      live: { features: { show: { crash_dialog: false } } },
      events: [{ event: "game-closed", payload: { crashed: true, exit_code: 1 }, after: 200 }],
    }),
    async run(v) {
      await settle(v, 500);
      assert.equal(await v.dialog("crash"), null);
    },
  },
  {
    name: "a failed launch: its text once, the button back to idle",
    scenario: scenario({ commands: { start_game: { error: "Команда start_game пока недоступна", delay: 100 } } }),
    async run(v) {
      await v.page.click("[data-play]");
      await v.page.waitForSelector("[data-dialog=error]");
      await v.emit("launch-error", "Команда start_game пока недоступна");
      assert.equal(await v.page.$$eval("[data-dialog=error]", (d) => d.length), 1);
      assert.equal(await v.page.textContent("[data-error-message]"), "Команда start_game пока недоступна");
      await waitLabel(v, "Запустить");
      await v.page.mouse.click(5, 5);
      assert.equal(await v.dialog("error"), null);
    },
  },
  {
    name: "update-required with 7.1.0; the update fails",
    clock: true,
    scenario: scenario({
      commands: { do_launcher_update: { error: "Не удалось получить информацию о релизе с GitHub", delay: 200 } },
      events: [{ event: "update-required", payload: '{"min_version":"7.1.0"}', after: 200 }],
    }),
    async run(v) {
      await v.page.waitForSelector("[data-dialog=update-required]");
      assert.equal(
        await v.page.textContent("[data-required-body]"),
        "Сервер больше не пускает эту версию. Обновление займёт минуту, лаунчер перезапустится сам. Нужна версия 7.1.0 или новее.",
      );
      await v.shot("play-update-required");
      // The update's failure waits until the button has been seen busy.
      await v.pause();
      await v.page.click("[data-dialog=update-required] [data-button=update]");
      assert.equal(await v.page.textContent("[data-dialog=update-required] [data-button=update]"), "Обновляем...");
      await v.page.clock.resume();
      await v.page.waitForSelector("[data-update-error]");
      assert.equal(await v.page.textContent("[data-update-error]"), "Не удалось получить информацию о релизе с GitHub");
      assert.equal(await v.page.textContent("[data-dialog=update-required] [data-button=update]"), "Обновить");
      await v.shot("play-update-failed");
      await v.page.click("[data-dialog=update-required] [data-button=later]");
      assert.equal(await v.dialog("update-required"), null);
    },
  },
  ...[
    ["an empty payload", ""],
    ["a payload that is not JSON", "<html>"],
  ].map(([what, payload]) => ({
    name: `update-required with ${what}: the text alone`,
    scenario: scenario({ events: [{ event: "update-required", payload, after: 200 }] }),
    async run(v) {
      await v.page.waitForSelector("[data-dialog=update-required]");
      assert.equal(
        await v.page.textContent("[data-required-body]"),
        "Сервер больше не пускает эту версию. Обновление займёт минуту, лаунчер перезапустится сам.",
      );
    },
  })),
];

describe("the play road", () => {
  for (const row of ROWS) {
    test(row.name, async () => {
      const v = await open(row.scenario, { clipboard: row.clipboard, clock: row.clock });
      try {
        await row.run(v);
      } finally {
        await v.done();
      }
    });
  }
});

test("the halos and the Play pulse rest while the shell's window is minimized, and run again once shown", async () => {
  const v = await open(
    scenario({
      live: { features: { hosts: [{ login: "brevanto_one", name: "Один" }] } },
      // The streamer goes live a little after the status pill's halo has
      // started: no whole number of ticks later.
      commands: { check_broadcast: { value: { brevanto_one: true }, delay: 700 } },
    }),
  );
  try {
    const endless = () =>
      v.page.evaluate(() =>
        document
          .getAnimations()
          .filter((a) => a.effect?.getTiming().iterations === Infinity)
          .map((a) => `${a.animationName}:${a.playState}`),
      );
    // The server status pill and the live streamer: two halos.
    await v.page.waitForFunction(
      () => document.getAnimations().filter((a) => a.animationName?.startsWith("bv-ping")).length === 2,
    );
    const running = await endless();
    assert.ok(running.every((a) => a.endsWith(":running")), running.join(" "));
    assertInStep(await idlePhases(v.page), 3);
    // A while apart: the glow only once the halos have run some ticks.
    await v.page.waitForTimeout(1300);
    await v.emit("window-shown", false);
    await v.page.waitForFunction(() => document.documentElement.classList.contains("bv-rest"));
    const resting = await endless();
    assert.ok(resting.length >= 2 && resting.every((a) => a.endsWith(":paused")), resting.join(" "));
    await v.shot("rest-minimized");
    await v.emit("window-shown", true);
    await v.page.waitForFunction(() => !document.documentElement.classList.contains("bv-rest"));
    const again = await endless();
    assert.deepEqual(again, running);
    // Woken after a rest that was no whole number of ticks, they still
    // change in the same frames.
    assertInStep(await idlePhases(v.page), 3);
  } finally {
    await v.done();
  }
});

test("hovered, the ready Play button shows its hover ring and its glow holds still", async () => {
  const v = await open(scenario());
  try {
    await v.page.waitForSelector('[data-play][data-pulse="on"]');
    const look = () =>
      v.page.evaluate(() => ({
        shadow: getComputedStyle(document.querySelector("[data-play]")).boxShadow,
        glow: getComputedStyle(document.querySelector("[data-play-glow]")).visibility,
      }));
    const resting = await look();
    assert.ok(resting.shadow.includes("rgba(74, 222, 128, 0.14)") && !/0px 0px 0px 6px/.test(resting.shadow), resting.shadow);
    assert.equal(resting.glow, "visible");
    await v.page.hover("[data-play]");
    await v.page.waitForTimeout(400);
    const hovered = await look();
    assert.ok(/0px 0px 0px 6px/.test(hovered.shadow), hovered.shadow);
    assert.equal(hovered.glow, "hidden");
    await v.shot("play-ready-hovered");
  } finally {
    await v.done();
  }
});

// Where each endless decoration of the page (a halo, the Play glow) stands
// within the 200 ms tick its keyframes change on, by the browser's own
// clock of it.
function idlePhases(page) {
  return page.evaluate(async () => {
    const idle = document
      .getAnimations()
      .filter((a) => a.effect?.getTiming().iterations === Infinity && /^bv-(ping|play-glow)/.test(a.animationName ?? ""));
    await Promise.all(idle.map((a) => a.ready));
    await new Promise((r) => requestAnimationFrame(r));
    const now = document.timeline.currentTime;
    return idle.map((a) => ({
      name: a.animationName,
      at: (((now - a.startTime - Number(a.effect.getTiming().delay)) % 200) + 200) % 200,
    }));
  });
}

function assertInStep(phases, count) {
  assert.equal(phases.length, count, JSON.stringify(phases));
  const at = phases.map((p) => p.at);
  // One frame's rounding at most between any two of them.
  const spread = Math.min(Math.max(...at) - Math.min(...at), 200 - Math.max(...at) + Math.min(...at));
  assert.ok(spread < 2, JSON.stringify(phases));
}

// The curve a CSS timing function draws: y at x for the cubic Bézier from
// (0, 0) to (1, 1) through (x1, y1) and (x2, y2), by bisection on x.
function bezier(x1, y1, x2, y2) {
  const at = (t, a, b) => 3 * (1 - t) ** 2 * t * a + 3 * (1 - t) * t ** 2 * b + t ** 3;
  return (x) => {
    let lo = 0;
    let hi = 1;
    for (let i = 0; i < 50; i++) {
      const mid = (lo + hi) / 2;
      if (at(mid, x1, x2) < x) lo = mid;
      else hi = mid;
    }
    return at((lo + hi) / 2, y1, y2);
  };
}

test("the halos and the Play glow hold the designed curves, sampled at the middle of each 200 ms tick", async () => {
  const v = await open(scenario());
  try {
    const keyframes = await v.page.evaluate(() => {
      const out = {};
      for (const sheet of document.styleSheets) {
        for (const rule of sheet.cssRules) {
          if (rule instanceof CSSKeyframesRule && /^bv-(ping|play-glow)/.test(rule.name)) {
            out[rule.name] = [...rule.cssRules].map((k) => ({
              at: k.keyText.split(",").map((t) => (t.trim() === "to" ? 100 : t.trim() === "from" ? 0 : parseFloat(t))),
              opacity: Number(k.style.opacity),
              scale: k.style.transform ? Number(/scale\(([\d.]+)\)/.exec(k.style.transform)[1]) : 1,
            }));
          }
        }
      }
      return out;
    });
    // The value a keyframe set holds at a moment of the beat (step-end).
    const held = (frames, pct) => {
      let best = null;
      for (const f of frames) for (const at of f.at) if (at <= pct + 0.01 && (!best || at >= best.at)) best = { at, f };
      return best.f;
    };
    const easeOut = bezier(0, 0, 0.2, 1);
    const easeInOut = bezier(0.42, 0, 0.58, 1);
    // Halos: from the dot's opacity to nothing at twice its size over the
    // first three quarters of the beat, eased out.
    for (const [name, beat, dot] of [
      ["bv-ping", 1600, 0.7],
      ["bv-ping-live", 1000, 0.75],
    ]) {
      const frames = keyframes[name];
      assert.ok(frames, name);
      for (const f of frames) for (const at of f.at) assert.ok(Math.abs(((at / 100) * beat) % 200) < 0.5 || Math.abs(((at / 100) * beat) % 200 - 200) < 0.5, `${name} changes off the tick at ${at}%`);
      for (let tick = 0; tick * 200 < beat; tick++) {
        const mid = tick * 200 + 100;
        const x = mid / (0.75 * beat);
        const want = x >= 1 ? { opacity: 0, scale: 2 } : { opacity: dot * (1 - easeOut(x)), scale: 1 + easeOut(x) };
        const got = held(frames, (tick * 200 * 100) / beat);
        // A value all but transparent may be left out.
        if (want.opacity < 0.03 && got.opacity === 0) continue;
        assert.ok(Math.abs(got.opacity - want.opacity) < 0.003, `${name} tick ${tick}: opacity ${got.opacity}, curve ${want.opacity}`);
        assert.ok(Math.abs(got.scale - want.scale) < 0.003, `${name} tick ${tick}: scale ${got.scale}, curve ${want.scale}`);
      }
    }
    // The glow: up and down over 2.4 s, eased in and out each way.
    const glow = keyframes["bv-play-glow"];
    assert.ok(glow);
    for (let tick = 0; tick < 12; tick++) {
      const mid = tick * 200 + 100;
      const x = mid < 1200 ? mid / 1200 : (2400 - mid) / 1200;
      const got = held(glow, (tick * 200 * 100) / 2400);
      assert.ok(Math.abs(got.opacity - easeInOut(x)) < 0.003, `glow tick ${tick}: ${got.opacity}, curve ${easeInOut(x)}`);
    }
  } finally {
    await v.done();
  }
});
