import { afterEach, describe, expect, it, vi } from "vitest";
import { describeError } from "../src/text/errors";
import { TEXTS } from "../src/text/keys";
import { safeOpen } from "../src/text/safeOpen";
import { buildTextContext, DEFAULT_TEXT, pageText, setPageOverrides } from "../src/text/text";

afterEach(() => {
  setPageOverrides(new Map());
  vi.restoreAllMocks();
});

describe("texts, links, endpoints, mirrors", () => {
  const ctx = buildTextContext({
    revision: 12,
    ui: { "nick.too_short": "Минимум {min} символа", blank: "   ", spaced: "  с пробелами  ", num: 5 },
    strings: { "nick.too_short": "не отсюда" },
    links: { discord: "  https://chat.test/x  ", site: "ftp://site.test", shop: "HTTP://shop.test" },
    endpoints: { news_publish: "https://api.test/news///", pics_upload: "http://api.test/pics" },
    mirrors: { news: ["https://a.test/", "http://b.test/", 5, "HTTPS://c.test/", " https://d.test/"], status: "https://x.test" },
  });

  it.each([
    ["nick.too_short", "Минимум {min}", { min: 3 }, "Минимум 3 символа"],
    ["nick.too_short", "x", undefined, "Минимум {min} символа"],
    ["nick.too_short", "x", { max: 3 }, "Минимум {min} символа"],
    ["blank", "Запасной", undefined, "Запасной"],
    ["spaced", "Запасной", undefined, "  с пробелами  "],
    ["num", "Число", undefined, "Число"],
    ["missing", "{a} и {b} и {a}", { a: 1, b: null }, "1 и null и 1"],
  ])("t(%j, %j, %j) gives %j", (key, fallback, params, want) => {
    expect(ctx.t(key, fallback, params as Record<string, unknown> | undefined)).toBe(want);
  });

  it("placeholders are replaced from own members only", () => {
    expect(ctx.t("x", "{toString} {constructor}", {})).toBe("{toString} {constructor}");
  });

  it("links, endpoints and mirror sets keep to their schemes", () => {
    expect(ctx.version).toBe(12);
    expect(ctx.link("discord", "fb")).toBe("https://chat.test/x");
    expect(ctx.link("site", "fb")).toBe("fb");
    expect(ctx.link("shop", "fb")).toBe("HTTP://shop.test");
    expect(ctx.link("telegram", "fb")).toBe("fb");
    expect(ctx.endpoint("news_publish", "fb")).toBe("https://api.test/news");
    expect(ctx.endpoint("pics_upload", "fb")).toBe("fb");
    expect(ctx.mirrors("news")).toEqual(["https://a.test/", "HTTPS://c.test/"]);
    expect(ctx.mirrors("status")).toEqual([]);
    expect(ctx.mirrors("none")).toEqual([]);
  });

  it("a ui that is a string uses no overrides; strings only stands in for a missing ui", () => {
    expect(buildTextContext({ ui: "x", strings: { a: "из strings" } }).t("a", "fb")).toBe("fb");
    expect(buildTextContext({ strings: { a: "из strings" } }).t("a", "fb")).toBe("из strings");
    expect(buildTextContext(undefined).mirrors("news")).toEqual([]);
    expect(DEFAULT_TEXT.t("a", "Привет, {n}", { n: "мир" })).toBe("Привет, мир");
  });

  it("the key table holds every key once with a Russian fallback", () => {
    const keys = Object.keys(TEXTS);
    expect(keys).toContain("server.checking");
    expect(keys).toContain("error.unknown");
    for (const k of keys) expect((TEXTS as Record<string, string>)[k].trim(), k).not.toBe("");
  });
});

describe("safeOpen", () => {
  it.each([
    ["ftp://files.test/a", false],
    ["#", false],
    ["  ", false],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    [42, false],
    ["mailto:help@brevanto.test", true],
    [" https://brevanto.test/ ", true],
  ])("%j opens: %j", async (url, opens) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const opener = vi.fn(() => Promise.resolve());
    await safeOpen(url, opener);
    expect(opener).toHaveBeenCalledTimes(opens ? 1 : 0);
    if (opens) expect(opener).toHaveBeenCalledWith(url);
    else expect(warn.mock.calls[0][0]).toBe("[safeOpen] Заблокирована небезопасная ссылка:");
  });

  it("falls back to a new browsing context when the opener fails", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const open = vi.spyOn(window, "open").mockImplementation(() => null);
    await expect(safeOpen("https://brevanto.test/", () => Promise.reject("нет опенера"))).resolves.toBeUndefined();
    expect(open).toHaveBeenCalledWith("https://brevanto.test/", "_blank", "noopener,noreferrer");
  });
});

describe("describeError", () => {
  const russian = "Запуск уже идёт, дождитесь его окончания.";
  it.each([
    [undefined, "Произошла неизвестная ошибка. Попробуйте ещё раз."],
    ["   ", "Произошла неизвестная ошибка. Попробуйте ещё раз."],
    ["error: operation timed out", "Сервер не отвечает (превышено время ожидания). Проверьте интернет и попробуйте позже.\n\n(error: operation timed out)"],
    ["dns error: connection refused", "Не удалось найти сервер. Проверьте интернет-соединение.\n\n(dns error: connection refused)"],
    ["java: Connection Reset by peer", "Связь с сервером прервалась. Проверьте интернет и попробуйте снова.\n\n(java: Connection Reset by peer)"],
    ["curl: (7) Couldn't connect", "Не удалось связаться с сервером. Проверьте интернет и попробуйте снова.\n\n(curl: (7) Couldn't connect)"],
    [russian, russian],
    ["ж".repeat(159), "ж".repeat(159)],
    ["ж".repeat(160), `Произошла ошибка. Попробуйте ещё раз.\n\n(${"ж".repeat(160)})`],
    [{ code: 3 }, 'Произошла ошибка. Попробуйте ещё раз.\n\n({"code":3})'],
    [new Error("Disk full"), "На диске недостаточно места. Освободите место и попробуйте снова.\n\n(Disk full)"],
    ["Ошибка:\\nпапка занята", "Ошибка:\nпапка занята"],
  ])("%j", (value, want) => expect(describeError(value)).toBe(want));

  it("words the message with the operator's text", () => {
    setPageOverrides(new Map([["error.java", "Java сломалась"]]));
    expect(describeError("java.lang.OutOfMemoryError")).toBe("Java сломалась\n\n(java.lang.OutOfMemoryError)");
    expect(pageText("error.java", "x")).toBe("Java сломалась");
  });
});
