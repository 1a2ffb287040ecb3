import { describe, expect, it } from "vitest";
import { addCard, deleteCard, moveCard, newCard, uploadStatusText, type Draft } from "../src/editor/editor";
import { EMPTY_NEWS, type NewsCard } from "../src/news/paginate";
import { formatIntegrityReport, maintenanceStageKey } from "../src/settings/maintenance";
import { markLabel, memoryLabel, normalizeSettings, playerDataOf, sliderPosition, trackPercent } from "../src/settings/settings";

const STORED = {
  username: "Steve",
  memory_mb: 6144,
  memory_manual: true,
  width: 1600,
  height: 900,
  game_dir: "/home/u/games",
  fullscreen: true,
  send_crash_reports: true,
  security_notice_accepted: true,
  shortcut_created: true,
};

describe("normalizeSettings", () => {
  it.each([
    ["a 20-character name is cut to 16", { username: "ABCDEFGHIJKLMNOPQRST" }, { username: "ABCDEFGHIJKLMNOP" }],
    ["a name that is not text", { username: 42 }, { username: "" }],
    ["memory below the floor", { memory_mb: 500 }, { memory_mb: 1024 }],
    ["memory above the ceiling", { memory_mb: 70000 }, { memory_mb: 65536 }],
    ["memory that is not a number", { memory_mb: "x" }, { memory_mb: 5120 }],
    ["width above the ceiling", { width: 5000 }, { width: 1920 }],
    ["width of 0", { width: 0 }, { width: 800 }],
    ["a typed fraction is kept", { width: 1280.5 }, { width: 1280.5 }],
    ["height that is not finite", { height: Number.NaN }, { height: 720 }],
    ["crash reports missing", { send_crash_reports: undefined }, { send_crash_reports: true }],
    ["crash reports false", { send_crash_reports: false }, { send_crash_reports: false }],
    ["crash reports falsy but not false", { send_crash_reports: 0 }, { send_crash_reports: true }],
    ["an empty folder", { game_dir: "" }, { game_dir: null }],
  ])("%s", (_name, change, want) => {
    expect(normalizeSettings({ ...STORED, ...change })).toEqual({ ...STORED, ...want });
  });

  it("reads anything else as the defaults, every field present", () => {
    const c = normalizeSettings(null);
    expect(Object.keys(c).sort()).toEqual(Object.keys(STORED).sort());
    expect(c).toMatchObject({ memory_mb: 5120, width: 1280, height: 720, game_dir: null, send_crash_reports: true });
  });
});

describe("memory labels and slider", () => {
  it.each([
    [5120, "5 GB", "5G"],
    [4608, "4.5 GB", "4.5G"],
    [3584, "3.5 GB", "3.5G"],
    [12288, "12 GB", "12G"],
    [512, "512 MB", "512"],
    [6000, "5.9 GB", "5.9G"],
  ])("%i MiB reads %s and %s", (mb, value, mark) => {
    expect(memoryLabel(mb)).toBe(value);
    expect(markLabel(mb)).toBe(mark);
  });

  const steps = [4096, 4608, 5120, 5632, 6144];
  it.each([
    ["a step sits on itself", 5632, 5120, 3],
    ["a value off the list sits on the critical threshold", 6000, 5120, 2],
    ["neither in the list sits on the first", 6000, 3000, 0],
  ])("%s", (_name, mb, critical, want) => expect(sliderPosition(steps, mb, critical)).toBe(want));

  it("places marks along the track, a mark off the list at 0", () => {
    expect([0, 2, 4, -1].map((i) => trackPercent(i, 5))).toEqual([0, 50, 100, 0]);
  });

  it("names the player data of a reset in entry order, case aside", () => {
    expect(playerDataOf(["config", "Saves", "mods", "xaero"]).map((l) => l.key)).toEqual(["reset.data.saves", "reset.data.xaero"]);
  });
});

describe("maintenance stage", () => {
  it.each([
    ["Сверка дерева файлов: проверка", "maintenance.stage.verify"],
    ["Установка JAVA 21", "maintenance.stage.libraries"],
    ["temurin", "maintenance.stage.libraries"],
    ["Распаковка архива и Java", "maintenance.stage.mods"],
    ["mods/foo.jar", "maintenance.stage.mods"],
    ["config/a.toml", "maintenance.stage.pack"],
    ["Подготовка", "maintenance.stage.config"],
  ])("%s", (status, key) => expect(maintenanceStageKey(status)).toBe(key));
});

describe("integrity report", () => {
  const report = (r: object) => ({ checked: 0, restored: [], removed: [], archives: [], java_reinstall: false, ...r });
  it.each([
    ["a clean folder", report({ checked: 1520 }), "Проверено файлов: 1520. Всё совпадает с сервером, чинить нечего."],
    ["only Java", report({ checked: 10, java_reinstall: true }), "Проверено файлов: 10. Java повреждена и будет переустановлена при следующем запуске."],
    [
      "eight restored mods",
      report({ checked: 8, restored: Array.from({ length: 8 }, (_, i) => `mods/m${i + 1}.jar`) }),
      "Проверено файлов: 8. Восстановлено 8: m1.jar, m2.jar, m3.jar, m4.jar, m5.jar, m6.jar и ещё 2.",
    ],
    [
      "removed files and archives, a path ending in a slash kept whole",
      report({ checked: 3, removed: ["config/x.toml", "odd/"], archives: ["resources.zip"] }),
      "Проверено файлов: 3. Удалено лишних: 2 (x.toml, odd/). Заново распакованы архивы: resources.zip.",
    ],
  ])("%s", (_name, answer, want) => expect(formatIntegrityReport(answer)).toBe(want));
});

describe("news editor", () => {
  const card = (title: string): NewsCard => ({ ...newCard(new Date(0)), title });
  const draft = (titles: string[], selected = 0): Draft => ({ news: { ...EMPTY_NEWS, cards: titles.map(card) }, selected, unsaved: false });
  const titles = (d: Draft) => d.news.cards.map((c) => c.title);

  it("makes a wide card dated today in UTC with a base-36 time id", () => {
    const at = new Date("2026-08-02T23:30:00-05:00");
    expect(newCard(at)).toEqual({ id: `card-${at.getTime().toString(36)}`, kind: "wide", title: "", text: "", image: "", link: "", date: "2026-08-03", tag: "" });
  });

  it.each([
    ["add selects the new card", (d: Draft) => addCard(d, card("n")), draft(["a", "b"]), ["a", "b", "n"], 2, true],
    ["deleting the middle selects the next", deleteCard, draft(["a", "b", "c"], 1), ["a", "c"], 1, true],
    ["deleting the last selects the new last", deleteCard, draft(["a", "b", "c"], 2), ["a", "b"], 1, true],
    ["moving down swaps", (d: Draft) => moveCard(d, 1), draft(["a", "b"], 0), ["b", "a"], 1, true],
    ["moving the first up changes nothing", (d: Draft) => moveCard(d, -1), draft(["a", "b"], 0), ["a", "b"], 0, false],
    ["moving the last down changes nothing", (d: Draft) => moveCard(d, 1), draft(["a", "b"], 1), ["a", "b"], 1, false],
  ])("%s", (_name, op, start, want, selected, unsaved) => {
    const d = op(start);
    expect([titles(d), d.selected, d.unsaved]).toEqual([want, selected, unsaved]);
  });

  it.each([
    ["too_big", "Картинка тяжелее 6 МиБ"],
    ["no_client", "Не загрузилось (no_client)"],
    ["413", "Не загрузилось (413)"],
    ["toString", "Не загрузилось (toString)"],
  ])("words the upload status %s", (status, want) => expect(uploadStatusText(status)).toBe(want));
});
