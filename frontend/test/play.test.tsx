import { act, type ReactNode } from "react";
import { createRoot, type Root as ReactRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BanInfo } from "../src/api";
import { LiveProvider } from "../src/live/LiveProvider";
import { LaunchProvider, useLaunch, type LaunchState } from "../src/play/LaunchProvider";
import {
  banEndText,
  banFromEvent,
  checkNickname,
  gateOfStatus,
  hintAction,
  isPermanentBan,
  nickValid,
  pillStateOf,
  playHint,
  playInert,
  playLabel,
  playLook,
  russianDateTime,
  serverStateOf,
} from "../src/play/rules";
import type { DockInputs } from "../src/play/rules";
import { UpdateAccessProvider, useUpdateAccess, type UpdateAccess } from "../src/play/UpdateAccessProvider";
import { installMockBridge, type MockHandle, type MockScenario } from "./support/mock-bridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: ReactRoot | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  host = document.createElement("div");
  document.body.appendChild(host);
});

afterEach(() => {
  if (root) act(() => root?.unmount());
  root = undefined;
  host.remove();
  vi.useRealTimers();
  delete (window as { __BREVANTO_INTERNALS__?: unknown }).__BREVANTO_INTERNALS__;
});

async function mount(node: ReactNode, scenario: MockScenario): Promise<MockHandle> {
  const mock = installMockBridge(scenario);
  root = createRoot(host);
  await act(async () => root?.render(node));
  await settle(0);
  return mock;
}

async function settle(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe("nickname rule", () => {
  const rule = { min: 1, max: 16, chars: "A-Za-z" };
  it.each([
    ["", ""],
    ["   ", ""],
    ["Steve", ""],
    ["  Steve  ", ""],
    ["Steve1", "Допустимы символы A-Za-z"],
    ["Ste_ve", "Допустимы символы A-Za-z"],
    ["Ab", ""],
    ["A".repeat(17), "Максимум 16 символов"],
  ])("%j gives %j", (name, want) => expect(checkNickname(name, rule)).toBe(want));

  it("a name shorter than the rule's minimum, and the fixed floor of three", () => {
    expect(checkNickname("ab", { min: 3, max: 16, chars: "A-Za-z0-9_" })).toBe("Минимум 3 символа");
    // Valid for the rule, never for Play.
    expect(checkNickname("ab", rule)).toBe("");
    expect(nickValid("ab", "")).toBe(false);
    expect(nickValid(" abc ", "")).toBe(true);
  });
});

describe("bans", () => {
  const ban = (date_end: unknown, permanent = 0): BanInfo =>
    ({ status: "hwid_banned", nicks: "", reason: "", actor: "", date_end, permanent }) as BanInfo;
  const may = new Date(2027, 4, 9, 14, 30).getTime();
  it.each([
    [ban(""), true, "никогда"],
    [ban(0), true, "никогда"],
    [ban(undefined), true, "никогда"],
    [ban(String(may), 1), true, "никогда"],
    [ban(may), false, "09.05.2027"],
    [ban(String(may)), false, "09.05.2027"],
    [ban("завтра"), false, ""],
    [ban("-5"), false, ""],
  ])("%j: permanent %j, button end %j", (b, forever, end) => {
    expect(isPermanentBan(b)).toBe(forever);
    expect(banEndText(b)).toBe(end);
  });

  it("the notice's end has the time too", () => {
    const d = new Date(2027, 0, 2, 3, 4);
    expect(russianDateTime(d.getTime())).toBe("02.01.2027, 03:04");
  });

  it("a ban event as JSON, as plain text", () => {
    expect(banFromEvent('{"status":"ip_banned","nicks":"Alex, Steve","permanent":1,"date_end":""}')).toMatchObject({
      status: "ip_banned",
      nicks: "Alex, Steve",
      permanent: 1,
    });
    expect(banFromEvent({ status: "hwid_banned", nicks: 7, date_end: 1_900_000_000_000 })).toMatchObject({ nicks: "7", date_end: 1_900_000_000_000 });
    expect(banFromEvent("Alex\n<b>Steve</b>")).toEqual({
      status: "",
      nicks: "Alex\n<b>Steve</b>",
      reason: "",
      actor: "",
      date_end: "",
      permanent: 0,
    });
  });
});

describe("server state", () => {
  it.each([
    [null, "checking"],
    [{ state: "online", guard: false }, "online"],
    [{ state: "online", guard: true, mode: "off" }, "offline"],
    [{ state: "online", guard: true, mode: "tech" }, "maintenance"],
    [{ state: "offline", guard: false }, "offline"],
    [{ state: "maintenance", guard: true }, "maintenance"],
    [{ state: "страшно", guard: true }, "checking"],
  ])("pill of %j is %j", (s, want) => expect(pillStateOf(serverStateOf(s))).toBe(want));

  it.each([
    [{ state: "online", guard: true }, null, null],
    [{ state: "online", guard: false }, null, "unreachable"],
    [{ state: "online", guard: true, mode: "tech" }, null, "tech"],
    [null, { state: "online", guard: true, mode: "off" }, "off"],
    [null, { state: "online", guard: true }, "unreachable"],
  ])("a click's fresh answer %j after %j opens %j", (fresh, previous, want) =>
    expect(gateOfStatus(serverStateOf(fresh), serverStateOf(previous))).toBe(want),
  );
});

describe("the dock's rule tables", () => {
  const base: DockInputs = {
    banned: false,
    ban: null,
    blocked: false,
    loading: false,
    launched: false,
    canPlay: true,
    emergency: false,
    access: "ok",
    polled: true,
    status: { state: "online", guard: true, mode: "on" },
    nick: "Steve",
    nickError: "",
    progressStatus: "",
  };
  const ban = { status: "hwid_banned", nicks: "", reason: "", actor: "", date_end: "", permanent: 0 };
  it.each<[string, Partial<DockInputs>, string, string, boolean, string, string | null]>([
    ["ready", {}, "idle", "Запустить", false, "", null],
    ["banned, even while loading", { banned: true, ban, loading: true, canPlay: false }, "banned", "Бан · истекает никогда", false, "Запуск закрыт блокировкой. Нажмите, чтобы узнать причину и срок", "ban"],
    ["blocked", { blocked: true }, "disabled", "Запуск закрыт", true, "Запуск временно закрыт администрацией. Подробности в Discord и Telegram сервера", null],
    ["loading", { loading: true, canPlay: false, progressStatus: "Скачивание модов" }, "loading", "Загрузка", true, "Скачивание модов", null],
    ["launched", { launched: true, canPlay: false }, "launched", "В игре", true, "Не закрывайте лаунчер, пока играете, иначе сервер вас отключит", null],
    ["access checking", { access: "checking" }, "disabled", "Проверка", true, "Проверяем связь с сервером обновлений...", null],
    ["access blocked", { access: "blocked" }, "disabled", "Запустить", false, "Данные не получены. Нажмите, чтобы узнать почему", "notice"],
    ["not polled yet", { polled: false, status: null }, "disabled", "Запустить", false, "Проверяем сервер...", null],
    ["guard false", { status: { state: "online", guard: false } }, "disabled", "Запустить", false, "Сервер не отвечает. Нажмите, чтобы узнать почему", "unreachable"],
    ["mode off", { status: { state: "online", guard: true, mode: "off" } }, "disabled", "Запустить", false, "Вход закрыт администрацией. Нажмите, чтобы узнать подробности", "off"],
    ["mode tech", { status: { state: "online", guard: true, mode: "tech" } }, "idle", "Запустить", false, "Идут технические работы. Нажмите, чтобы узнать подробности", "tech"],
    ["blank name", { nick: " ", canPlay: false }, "disabled", "Запустить", true, "Введите никнейм", null],
    ["emergency, nothing known", { emergency: true, access: "checking", polled: false, status: null }, "idle", "Запустить", false, "Аварийный режим: запуск без проверки серверов", null],
  ])("%s", (_name, change, look, label, inert, hint, action) => {
    const i = { ...base, ...change };
    expect([playLook(i), playLabel(i), playInert(i), playHint(i), hintAction(i)]).toEqual([look, label, inert, hint, action]);
  });
});

describe("launch state", () => {
  let seen: LaunchState;
  function Probe() {
    seen = useLaunch();
    return null;
  }
  const tree = (
    <LiveProvider>
      <LaunchProvider>
        <Probe />
      </LaunchProvider>
    </LiveProvider>
  );
  const stored = {
    username: "Steve",
    memory_mb: 6144,
    memory_manual: true,
    width: 1600,
    height: 900,
    game_dir: "/games/brevanto",
    fullscreen: true,
    send_crash_reports: false,
    security_notice_accepted: true,
    shortcut_created: false,
  };

  it("a typing burst makes one ban check, 800 ms after the last key", async () => {
    const mock = await mount(tree, { commands: { get_config: { value: stored }, check_device_ban: { value: null } } });
    await settle(1000);
    expect(mock.callsOf("check_device_ban").map((c) => c.args)).toEqual([{ nick: "Steve" }]);
    for (const name of ["Steve_", "Steve_A", "Steve_Al", "Steve_Ale"]) {
      act(() => seen.setNick(name));
      await settle(300);
    }
    expect(mock.callsOf("check_device_ban")).toHaveLength(1);
    await settle(499);
    expect(mock.callsOf("check_device_ban")).toHaveLength(1);
    await settle(1);
    expect(mock.callsOf("check_device_ban").map((c) => c.args)).toEqual([{ nick: "Steve" }, { nick: "Steve_Ale" }]);
    // Then on the live period (60 s by default).
    await settle(60_000);
    expect(mock.callsOf("check_device_ban")).toHaveLength(3);
  });

  it("a name is checked trimmed and saved as typed, in the whole loaded record", async () => {
    const mock = await mount(tree, { commands: { get_config: { value: stored }, save_config: { value: null } } });
    act(() => seen.setNick("  Alex  "));
    expect(seen.nickError).toBe("");
    expect(seen.nickValid).toBe(true);
    expect(mock.callsOf("save_config").map((c) => c.args)).toEqual([{ config: { ...stored, username: "  Alex  " } }]);
    act(() => seen.setNick("Al ex"));
    expect(seen.nickError).toBe("Допустимы символы A-Za-z0-9_");
    expect(mock.callsOf("save_config")).toHaveLength(1);
  });

  it("nothing is saved before the stored settings are read; the typed name then wins", async () => {
    const mock = await mount(tree, { commands: { get_config: { value: stored, delay: 500 }, save_config: { value: null } } });
    act(() => seen.setNick("Alex"));
    expect(mock.callsOf("save_config")).toHaveLength(0);
    await settle(500);
    expect(seen.userConfig).toEqual({ ...stored, username: "Alex" });
    expect(mock.callsOf("save_config").map((c) => c.args)).toEqual([{ config: { ...stored, username: "Alex" } }]);
  });

  it("a new nickname rule while the player types keeps the typed text and the listeners, and re-judges the name", async () => {
    const EVENTS = ["launch-status", "launch-error", "game-closed", "hwid-banned"];
    const mock = await mount(tree, {
      commands: {
        get_config: { value: stored },
        save_config: { value: null },
        get_live: { value: { revision: 1, launch: { nick_min: 3 } } },
        refresh_live: { value: { revision: 2, launch: { nick_min: 2, nick_chars: "A-Za-z" } }, delay: 2000 },
      },
    });
    act(() => seen.setNick("A"));
    act(() => seen.setNick("Al"));
    expect(seen.nickError).toBe("Минимум 3 символа");
    await settle(2000);
    // The live document with the new rule is in force: the name is judged
    // anew under it, and nothing was read over the field.
    expect(seen.userConfig.username).toBe("Al");
    expect(seen.nickError).toBe("");
    act(() => seen.setNick("Al1"));
    expect(seen.nickError).toBe("Допустимы символы A-Za-z");
    act(() => seen.setNick("Alx"));
    expect(seen.userConfig.username).toBe("Alx");
    expect(mock.callsOf("get_config")).toHaveLength(1);
    expect(mock.callsOf("save_config").map((c) => c.args)).toEqual([{ config: { ...stored, username: "Alx" } }]);
    const subscribed = mock.callsOf("plugin:event|listen").map((c) => c.args.event);
    expect(subscribed.filter((e) => EVENTS.includes(e as string)).sort()).toEqual([...EVENTS].sort());
    expect(mock.callsOf("plugin:event|unlisten")).toHaveLength(0);
    act(() => mock.emit("launch-status", { status: "Проверка файлов", progress: 40 }));
    expect(seen.progress?.progress).toBe(40);
  });

  it("progress keeps its highest value, and only a launch under way becomes launched", async () => {
    const mock = await mount(tree, { commands: { get_config: { value: stored }, start_game: { value: null, delay: 10_000 } } });
    act(() => mock.emit("launch-status", { status: "Проверка файлов", progress: 100 }));
    expect(seen.status).toBe("idle");
    expect(seen.progress?.progress).toBe(100);
    act(() => mock.emit("game-closed", { crashed: false, exit_code: 0 }));
    expect(seen.progress).toBeNull();

    await act(async () => void seen.play());
    expect(seen.status).toBe("loading");
    const shown: number[] = [];
    for (const p of [30, 20, 55]) {
      act(() => mock.emit("launch-status", { status: "Загрузка", progress: p }));
      shown.push(seen.progress?.progress ?? -1);
    }
    expect(shown).toEqual([30, 30, 55]);
    act(() => mock.emit("launch-status", { status: "Запуск", progress: 100 }));
    expect(seen.status).toBe("launched");
    act(() => mock.emit("game-closed", { crashed: true, exit_code: 1 }));
    expect(seen.status).toBe("idle");
    expect(seen.crashModal).toBe(true);
  });

  it("a failed start shows its text and returns to idle; a ban event opens the notice", async () => {
    const mock = await mount(tree, {
      commands: { get_config: { value: stored }, start_game: { error: "Игра уже запущена. Закройте её, прежде чем запускать снова." } },
    });
    await act(async () => void seen.play());
    await settle(0);
    expect(seen.errorModal).toBe("Игра уже запущена. Закройте её, прежде чем запускать снова.");
    expect(seen.status).toBe("idle");
    act(() => mock.emit("hwid-banned", "Steve"));
    expect(seen.ban?.nicks).toBe("Steve");
    expect(seen.banNoticeOpen).toBe(true);
    expect(seen.canPlay).toBe(false);
  });
});

describe("update access", () => {
  let seen: UpdateAccess;
  function Probe() {
    seen = useUpdateAccess();
    return null;
  }
  const tree = (
    <UpdateAccessProvider>
      <Probe />
    </UpdateAccessProvider>
  );
  const report = (known: boolean, detail: string, github = known) => ({
    value: { github, known, latest: "", current: "7.0.0", newer: false, detail },
  });

  it("a false answer is tried again 3 s later; the true one stands", async () => {
    const mock = await mount(tree, { commands: { check_update_access: [report(false, "a"), report(true, "")] } });
    expect(seen.state).toBe("checking");
    expect(seen.attempt).toBe(1);
    await settle(2999);
    expect(mock.callsOf("check_update_access")).toHaveLength(1);
    await settle(1);
    expect(mock.callsOf("check_update_access").map((c) => c.at)).toEqual([0, 3000]);
    expect(seen.state).toBe("ok");
    expect(seen.checking).toBe(false);
    expect(seen.noticeOpen).toBe(false);
  });

  it("four false answers: blocked with the fourth's detail, and the notice opens", async () => {
    const mock = await mount(tree, {
      commands: { check_update_access: ["1", "2", "3", "4"].map((d) => report(false, `попытка ${d}`)) },
    });
    await settle(9000);
    expect(mock.callsOf("check_update_access").map((c) => c.at)).toEqual([0, 3000, 6000, 9000]);
    expect(seen.state).toBe("blocked");
    expect(seen.access?.detail).toBe("попытка 4");
    expect(seen.noticeOpen).toBe(true);
    act(() => seen.closeNotice());
    await settle(30_000);
    expect(mock.callsOf("check_update_access")).toHaveLength(4);
  });

  it("failed calls end in the built-in report", async () => {
    await mount(tree, { commands: { check_update_access: { error: "Команда check_update_access пока недоступна" } } });
    await settle(9000);
    expect(seen.access).toEqual({ github: false, known: false, latest: "", current: "", newer: false, detail: "проверка не выполнилась" });
  });

  it("a recheck during a pending retry leaves one chain; the fallback notice reopens only after it", async () => {
    const mock = await mount(tree, { commands: { check_update_access: [report(false, "a"), report(true, "", false)] } });
    await settle(1000);
    act(() => seen.recheck());
    await settle(0);
    expect(seen.state).toBe("fallback");
    expect(seen.noticeOpen).toBe(true);
    act(() => seen.closeNotice());
    await settle(20_000);
    // The retry of the first check never ran.
    expect(mock.callsOf("check_update_access").map((c) => c.at)).toEqual([0, 1000]);
    expect(seen.noticeOpen).toBe(false);
    act(() => window.dispatchEvent(new Event("online")));
    await settle(0);
    expect(mock.callsOf("check_update_access")).toHaveLength(3);
    expect(seen.noticeOpen).toBe(true);
  });

  it("an answer of a superseded check is dropped", async () => {
    const mock = await mount(tree, {
      commands: { check_update_access: [{ ...report(false, "old", false), delay: 2000 }, report(true, "new", true)] },
    });
    act(() => seen.recheck());
    await settle(0);
    expect(seen.access?.detail).toBe("new");
    await settle(10_000);
    expect(seen.access?.detail).toBe("new");
    expect(mock.callsOf("check_update_access")).toHaveLength(2);
  });
});
