import { describe, expect, it } from "vitest";
import {
  readAnnouncements,
  readBackdrops,
  readBanner,
  readColors,
  readCommunityOrder,
  readDecor,
  readLaunchRules,
  readMemorySteps,
  readPages,
  readSidebarLayout,
  readStreamers,
  readTheme,
  readTimings,
  readTopChip,
} from "../src/live/normalise";
import { cssColor, httpsUrl, imageRef, intIn, shortText } from "../src/live/values";
import { acceptLive } from "../src/live/LiveProvider";

describe("value rules", () => {
  it.each([
    ["  hi  ", 200, "hi"],
    ["   ", 200, undefined],
    ["x".repeat(41), 40, undefined],
    // The length test is on the untrimmed text.
    [" " + "x".repeat(40), 40, undefined],
    [5, 200, undefined],
  ])("short text %j (%i) gives %j", (v, n, want) => expect(shortText(v, n)).toBe(want));

  it.each([
    ["https://a.test/x.png", "https://a.test/x.png"],
    ["http://a.test/x.png", undefined],
    ["javascript:alert(1)", undefined],
    ["/images/a.png", undefined],
    ["https://a.test/" + "x".repeat(500), undefined],
  ])("https URL %j", (v, want) => expect(httpsUrl(v)).toBe(want));

  it.each([
    ["/images/bg/Night_1.PNG", "/images/bg/Night_1.PNG"],
    ["/images/../etc/passwd.png", undefined],
    ["/images/a.svg", undefined],
    ["images/a.png", undefined],
    ["https://cdn.test/a.webp", "https://cdn.test/a.webp"],
  ])("image reference %j", (v, want) => expect(imageRef(v)).toBe(want));

  it.each([
    [1, 2],
    ["15", 15],
    [null, 2],
    ["", 2],
    [undefined, 10],
    ["ten", 10],
    [14.5, 15],
    [999, 240],
  ])("integer %j in [2, 240] default 10 gives %i", (v, want) => expect(intIn(v, 2, 240, 10)).toBe(want));

  it.each([
    [" #abc ", "#abc"],
    ["#12345678", "#12345678"],
    ["#12", ""],
    ["rgb(1, 22, 255)", "rgb(1, 22, 255)"],
    ["rgba(1,2,3,.5)", "rgba(1,2,3,.5)"],
    ["rgba(1,2,3,2)", ""],
    ["red", ""],
    ["rgb(1,2,3);background:url(x)", ""],
  ])("css colour %j gives %j", (v, want) => expect(cssColor(v)).toBe(want));
});

describe("normalisers", () => {
  it("timings: refresh period bounds and defaults", () => {
    expect(readTimings({ timings: { live_refresh_min: 1 } }).liveRefreshMin).toBe(2);
    expect(readTimings({ timings: { live_refresh_min: "15" } }).liveRefreshMin).toBe(15);
    expect(readTimings({ timings: { live_refresh_min: null } }).liveRefreshMin).toBe(2);
    expect(readTimings({ timings: {} })).toEqual(readTimings(undefined));
    expect(readTimings(undefined)).toMatchObject({ liveRefreshMin: 10, streamCheckSec: 120, serverStatusSec: 30 });
  });

  it("launch rules: nick_max below nick_min is raised; a block lapses at its end", () => {
    const now = Date.parse("2026-01-01T00:00:00Z");
    expect(readLaunchRules({ launch: { nick_min: 6, nick_max: 4 } }, now)).toMatchObject({ nickMin: 6, nickMax: 6 });
    expect(readLaunchRules({ launch: { nick_min: 2 } }, now).nickMax).toBe(16);
    expect(readLaunchRules({ launch: { blocked: true, block_until: "2025-12-31T00:00:00Z" } }, now).blocked).toBe(false);
    expect(readLaunchRules({ launch: { blocked: true, block_until: "later" } }, now).blocked).toBe(true);
    expect(readLaunchRules({ launch: { nick_chars: "a-z]|.*" } }, now).nickChars).toBe("A-Za-z0-9_");
  });

  it.each([
    [["changelog", "news"], ["changelog", "news", "shop", "rules", "settings"]],
    [["rules"], ["news", "shop", "rules", "settings", "changelog"]],
    [["settings"], ["news", "shop", "rules", "settings", "changelog"]],
    [["changelog", "wiki", "settings"], ["news", "shop", "rules", "changelog", "wiki", "settings"]],
  ])("sidebar %j gives %j", (ids, want) => {
    const sidebar = ids.map((id) => (id === "wiki" ? { id, page: "wiki" } : { id }));
    expect(readSidebarLayout({ layout: { sidebar } }).map((e) => e.id)).toEqual(want);
  });

  it("sidebar entries: settings stays visible, custom entries need a page or an https address", () => {
    const items = readSidebarLayout({
      layout: {
        sidebar: [
          { id: "settings", visible: false },
          { id: "news", visible: false, url: "https://x.test" },
          { id: "forum", url: "https://forum.test/", label: "Форум", icon: "users" },
          { id: "bad", url: "http://forum.test/" },
          { id: "rules_page", page: "Rules-1", url: "https://ignored.test" },
          { id: "forum", url: "https://second.test/" },
        ],
      },
    });
    expect(items.find((e) => e.id === "settings")?.visible).toBe(true);
    expect(items.find((e) => e.id === "news")).toEqual({ id: "news", visible: false });
    expect(items.find((e) => e.id === "forum")).toMatchObject({ url: "https://forum.test/", label: "Форум" });
    expect(items.find((e) => e.id === "rules_page")).toEqual({ id: "rules_page", page: "Rules-1", visible: true });
    expect(items.some((e) => e.id === "bad")).toBe(false);
  });

  it("community order keeps the known ids once and appends the missing ones", () => {
    expect(readCommunityOrder({ layout: { community: ["telegram", { id: "site", visible: false }, "telegram", "vk"] } })).toEqual([
      { id: "telegram", visible: true },
      { id: "site", visible: false },
      { id: "discord", visible: true },
    ]);
  });

  it("theme keeps only plain values of well-named properties", () => {
    expect(
      readTheme({
        theme: {
          "--sky-400": " #ff00aa ",
          "--glass-blur": "blur(10px)",
          "--a": "#fff",
          "--bg": "url(https://x.test/a.png)",
          "--ring": "VAR(--sky-400)",
          "--font": "attr(data-x)",
          "--semi": "red; color: blue",
          "--n": 5,
        },
      }),
    ).toEqual({ "--sky-400": "#ff00aa", "--glass-blur": "blur(10px)" });
  });

  it("announcements: players and dates filter, at most ten", () => {
    const now = Date.parse("2026-06-01T00:00:00Z");
    const doc = {
      announcements: [
        { id: "a", text: "Всем" },
        { id: "b", text: "Только Стиву", players: [" Steve ", ""] },
        { id: "c", text: "Прошло", until: "2026-05-01T00:00:00Z" },
        { id: "d", text: "Скоро", from: "2026-07-01T00:00:00Z" },
        { id: "e", text: "Выключено", enabled: false },
        ...Array.from({ length: 12 }, (_, i) => ({ id: `n${i}`, text: "x", level: "critical" })),
      ],
    };
    expect(readAnnouncements(doc, "alex", now).map((a) => a.id)).toEqual(["a", ...Array.from({ length: 9 }, (_, i) => `n${i}`)]);
    expect(readAnnouncements(doc, "STEVE", now).slice(0, 2).map((a) => a.id)).toEqual(["a", "b"]);
    expect(readAnnouncements(doc, "x", now)[0]).toEqual({
      id: "a", title: "", text: "Всем", level: "info", everyStart: true, button: "", url: "", urlLabel: "",
    });
  });

  it("streamers: built-in when hosts is missing, none for an empty list", () => {
    expect(readStreamers({}).map((s) => s.login)).toEqual(["brevanto_one", "brevanto_two"]);
    expect(readStreamers({ features: { hosts: [] } })).toEqual([]);
    expect(
      readStreamers({ features: { hosts: [{ login: "Some_One" }, { login: "x" }, { login: "hidden1", visible: false }] } }),
    ).toEqual([
      { login: "some_one", name: "Some_One", avatar: "/images/brevanto_icon_64.png", url: "https://stream.brevanto.test/some_one" },
    ]);
  });

  it("banner: colour red falls back, a passed end hides it", () => {
    const now = Date.parse("2026-06-01T00:00:00Z");
    expect(readBanner({ banner: { text: "Акция", color: "red" } }, now)).toEqual({ text: "Акция", color: "#38bdf8", url: "" });
    expect(readBanner({ banner: { text: "Акция", until: "2026-01-01" } }, now)).toBeUndefined();
    expect(readBanner({ banner: { text: "  " } }, now)).toBeUndefined();
  });

  it("decor, memory steps, pages, backdrops, colours, top chip", () => {
    expect(readDecor({ decor: { play_button: { enabled: "true", count: 99, sprite: "http://x.test/a.png" } } }, "play_button")).toEqual({
      enabled: false, sprite: "pumpkin", image: "/images/decor/pumpkin.png", count: 8,
    });
    const m = readMemorySteps({ memory: { steps: [8192, 4096, 4096, 100, 6144.5, "5120"], marks: [2048, 3000] } });
    expect(m.steps).toEqual([4096, 8192]);
    expect(m.marks).toEqual([4096, 8192]);
    expect(readMemorySteps({ memory: { steps: [4096] } }).steps).toHaveLength(13);
    const pages = readPages({
      pages: [
        { id: "__proto__", blocks: [{ type: "link", text: "без адреса" }, { type: "heading", text: "Заголовок" }] },
        { id: "bad id" },
      ],
    });
    expect([...pages.keys()]).toEqual(["__proto__"]);
    expect(pages.get("__proto__")).toEqual({ id: "__proto__", title: "__proto__", blocks: [{ type: "heading", text: "Заголовок", url: "" }] });
    expect(readBackdrops({ backdrops: [{ image: "https://i.test/a.png" }, { image: "/images/a.png" }], settings: { backdrop_interval: 2 } })).toEqual({
      list: [{ name: "https://i.test/a.png", image: "https://i.test/a.png", position: "center" }],
      interval: 5,
      shuffle: false,
    });
    expect(readColors({ colors: { play_button: { accent: "#0f8" } } }).playButton.accent).toBe("0, 255, 136");
    expect(readColors({ colors: { play_button: { accent: "rgba(1, 2, 3, .5)" } } }).playButton.accent).toBe("1, 2, 3");
    expect(readTopChip({ features: { top_chip: { streamer_style: false, head: "no", border: "none" } } })).toMatchObject({
      shine: true, glow: true, head: true, border: "none",
    });
  });
});

describe("held document", () => {
  it("a lower revision never replaces a higher one; non-objects are ignored", () => {
    const fresh = { revision: 5, ui: { a: "b" } };
    expect(acceptLive(undefined, { revision: 3 })).toEqual({ revision: 3 });
    expect(acceptLive(fresh, { revision: 4 })).toBe(fresh);
    expect(acceptLive(fresh, { revision: 5, x: 1 })).toEqual({ revision: 5, x: 1 });
    expect(acceptLive(fresh, null)).toBe(fresh);
    expect(acceptLive(fresh, [1])).toBe(fresh);
  });

  it("an equal copy keeps the held object, a changed one of the same revision replaces it", () => {
    const held = { revision: 5, timings: { server_status_sec: 20 }, ui: { a: "b" } };
    expect(acceptLive(held, JSON.parse(JSON.stringify(held)))).toBe(held);
    const changed = { revision: 5, timings: { server_status_sec: 20 }, ui: { a: "c" } };
    expect(acceptLive(held, changed)).toBe(changed);
  });
});
