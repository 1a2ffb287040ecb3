import { describe, expect, it } from "vitest";
import { addCard, canAddCard, loadedNews } from "../src/editor/editor";
import { paginateCards, readNewsDocument, type NewsCard } from "../src/news/paginate";
import { addSeenAnnouncement, readSeenAnnouncements, SEEN_ANNOUNCEMENTS_KEY } from "../src/notices/announcements";
import { loadChangelog, readChangelog } from "../src/notices/changelog";
import { SEEN_VERSION_KEY, takeSeenVersion } from "../src/notices/seenVersion";
import { shopAddress } from "../src/views/ShopView";
import { formatDay, formatDuration, parseTopList } from "../src/top/top";

const card = (kind: string, title = kind): NewsCard => ({ id: "", kind, title, text: "", image: "", link: "", date: "", tag: "" });
const shape = (pages: ReturnType<typeof paginateCards>) =>
  pages.map((p) => (Array.isArray(p) ? p.map((c) => `${c.title}:${c.shape}`) : `${p.title}:${p.shape}`));

class MemoryStorage {
  map = new Map<string, string>();
  getItem(k: string) {
    return this.map.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.map.set(k, v);
  }
}

describe("news pages", () => {
  it.each([
    ["square, wide, square, square, square", ["s1", "w", "s2", "s3", "s4"], [["s1:square"], "w:wide", ["s2:square", "s3:square"], ["s4:square"]]],
    ["a lone square between wides keeps its shape", ["w1", "s", "w2"], ["w1:wide", ["s:square"], "w2:wide"]],
    ["an unknown kind is wide", ["x"], ["x:wide"]],
    ["no cards", [], []],
  ])("%s", (_name, titles, want) => {
    const cards = titles.map((t) => card(t.startsWith("s") ? "square" : t === "x" ? "banner" : "wide", t));
    expect(shape(paginateCards(cards))).toEqual(want);
  });

  it("an answer without a cards list is the empty document; mistyped members read empty", () => {
    for (const answer of [null, {}, { cards: "x" }, "text"]) expect(readNewsDocument(answer).cards).toEqual([]);
    expect(readNewsDocument({ cards: [{ kind: "square", title: 5, text: "a" }, 7] }).cards).toEqual([
      { id: "", kind: "square", title: "", text: "a", image: "", link: "", date: "", tag: "" },
    ]);
  });
});

describe("news of any size", () => {
  const many = (n: number) => Array.from({ length: n }, (_, i) => card(i % 3 === 0 ? "wide" : "square", `c${i}`));
  it("keeps the first 60 cards of a document of 50,000, in their order", () => {
    const doc = readNewsDocument({ version: 6, cards: many(50_000) });
    expect(doc.cards).toHaveLength(60);
    expect(doc.cards[0].title).toBe("c0");
    expect(doc.cards[59].title).toBe("c59");
    // Entries that are not cards do not count against the cap.
    expect(readNewsDocument({ version: 6, cards: [1, "x", ...many(70)] }).cards[0].title).toBe("c0");
  });

  it("the editor adds no card past the 60 the deck shows", () => {
    const full = { news: readNewsDocument({ version: 6, cards: many(60) }), selected: 0, unsaved: false };
    expect(canAddCard(full)).toBe(false);
    expect(addCard(full)).toBe(full);
    const one = { ...full, news: { ...full.news, cards: full.news.cards.slice(1) } };
    expect(addCard(one).news.cards).toHaveLength(60);
  });

  it.each([
    ["the empty document of no answer", { version: 0, updated: "", updated_by: "", cards: [] }, false],
    ["no version", { cards: [] }, false],
    ["a version as text", { version: "6", cards: [] }, false],
    ["no cards list", { version: 6 }, false],
    ["not an object", null, false],
    ["a published document without cards", { version: 6, updated: "", updated_by: "", cards: [] }, true],
    ["an older published version", { version: 5, cards: [card("wide")] }, true],
  ])("the editor takes %s as loaded: %j", (_name, answer, loaded) => {
    expect(loadedNews(answer) !== null).toBe(loaded);
  });
});

describe("top list", () => {
  const doc = {
    yesterday: {
      day: "2026-07-31",
      time_top: [
        { name: "Winner", seconds: 9000 },
        { name: "Second", seconds: 5000 },
        { name: "bad name!", seconds: 1 },
        { name: "Third", seconds: 40 },
        { name: "Fourth", seconds: 30 },
      ],
    },
    time: { all: [{ name: "Old", seconds: "100" }, { name: "Vet", seconds: 100 }, "x"] },
    kills: { all: [{ name: "Hunter", kills: 12 }, { name: "Nope", seconds: 1 }] },
  };

  it("filters, excludes without case and keeps the first entries", () => {
    expect(parseTopList(doc, ["wInNeR"])).toEqual({
      yesterdayDay: "2026-07-31",
      yesterday: [
        { name: "Second", seconds: 5000 },
        { name: "Third", seconds: 40 },
        { name: "Fourth", seconds: 30 },
      ],
      allTime: [{ name: "Vet", seconds: 100 }],
      kills: [{ name: "Hunter", kills: 12 }],
    });
  });

  it.each([
    ["only yesterday.time stands for a list of one", { yesterday: { time: { name: "Solo", seconds: 61 } } }, [{ name: "Solo", seconds: 61 }]],
    ["no daily member", { yesterday: {} }, []],
  ])("%s", (_n, d, want) => expect(parseTopList(d)?.yesterday).toEqual(want));

  it("a document that is not an object parses to none", () => {
    for (const d of [null, [], "top", 3]) expect(parseTopList(d)).toBeNull();
  });

  it.each([
    [86400 + 3600 + 60, "1 д 1 ч"],
    [3600 + 60, "1 ч 1 мин"],
    [59, "0 мин"],
    [-5, "0 мин"],
    [125.9, "2 мин"],
  ])("formatDuration(%s) is %s", (s, want) => expect(formatDuration(s)).toBe(want));

  it.each([
    ["2026-07-31", "31.07"],
    ["31.07.2026", "31.07.2026"],
    ["2026-7-31", "2026-7-31"],
    ["", ""],
  ])("formatDay(%j) is %j", (d, want) => expect(formatDay(d)).toBe(want));
});

describe("seen version", () => {
  it.each([
    ["equal", "7.0.0", "7.0.0", false, ""],
    ["v6.9 to 7.0.0", "v6.9", "7.0.0", false, "7.0.0"],
    ["older current", "7.0.1", "7.0.0", false, ""],
    ["missing parts read 0", "7.0", "7.0.0", false, ""],
    ["nothing stored, accepted before", null, " 7.0.0 ", true, "7.0.0"],
    ["nothing stored, first start", null, "7.0.0", false, ""],
    ["blank stored", "  ", "7.0.0", true, "7.0.0"],
  ])("%s", (_n, stored, current, accepted, want) => {
    const s = new MemoryStorage();
    if (stored !== null) s.setItem(SEEN_VERSION_KEY, stored);
    expect(takeSeenVersion(s, current, accepted)).toBe(want);
    expect(s.getItem(SEEN_VERSION_KEY)).toBe(current);
  });

  it("a throwing storage gives no toast", () => {
    const bad = { getItem: () => { throw new Error("denied"); }, setItem: () => undefined };
    expect(takeSeenVersion(bad, "7.0.0", true)).toBe("");
    expect(takeSeenVersion(null, "7.0.0", true)).toBe("");
  });
});

describe("seen announcements", () => {
  it("keeps the last 100 and moves a re-dismissed id to the end", () => {
    const s = new MemoryStorage();
    for (let i = 1; i <= 101; i++) addSeenAnnouncement(s, `a${i}`);
    let list = readSeenAnnouncements(s);
    expect(list).toHaveLength(100);
    expect(list[0]).toBe("a2");
    addSeenAnnouncement(s, "a50");
    list = readSeenAnnouncements(s);
    expect(list.filter((x) => x === "a50")).toHaveLength(1);
    expect(list.at(-1)).toBe("a50");
  });

  it.each([["{}"], ["not json"], ['"text"'], ["[1, \"x\", null]"]])("%s reads as the texts it holds", (raw) => {
    const s = new MemoryStorage();
    s.setItem(SEEN_ANNOUNCEMENTS_KEY, raw);
    expect(readSeenAnnouncements(s)).toEqual(raw.startsWith("[") ? ["x"] : []);
  });
});

describe("changelog sources", () => {
  const ok = (body: string, status = 200) => new Response(body, { status });
  it("moves on past a failure status, a non-JSON body, a network failure and a source that never answers", async () => {
    const asked: string[] = [];
    const fetcher = ((url: string, init?: RequestInit) => {
      asked.push(url);
      if (url.startsWith("https://a/")) return Promise.resolve(ok("", 404));
      if (url.startsWith("https://b/")) return Promise.resolve(ok("<html>"));
      if (url.startsWith("https://c/")) return Promise.reject(new TypeError("network"));
      if (url.startsWith("https://d/"))
        return new Promise((_, reject) => init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
      return Promise.resolve(ok(JSON.stringify({ versions: [{ version: "7.0.0", changes: ["x", 3] }], telegram: 5 })));
    }) as typeof fetch;
    const doc = await loadChangelog(["https://a/", "https://b/", "https://c/", "https://d/", "https://e/"], { fetcher, timeoutMs: 20, now: () => 42 });
    expect(asked).toEqual(["https://a/?t=42", "https://b/?t=42", "https://c/?t=42", "https://d/?t=42", "https://e/?t=42"]);
    expect(doc).toEqual({ versions: [{ version: "7.0.0", date: "", title: "", changes: ["x"], author: "", highlight: false }], telegram: "" });
  });

  it("a body past 1 MiB is not read on, declared or streamed; the next source answers", async () => {
    const CHUNK = 64 * 1024;
    let pulled = 0;
    const endless = () =>
      new ReadableStream<Uint8Array>({
        pull(c) {
          pulled += CHUNK;
          c.enqueue(new Uint8Array(CHUNK).fill(0x20));
        },
      });
    const good = JSON.stringify({ versions: [{ version: "7.0.0" }] });
    // Just under the cap: still read whole.
    const padded = good + " ".repeat(1024 * 1024 - good.length);
    const fetcher = ((url: string) => {
      if (url.startsWith("https://stream/")) return Promise.resolve(new Response(endless()));
      if (url.startsWith("https://declared/")) return Promise.resolve(new Response(endless(), { headers: { "content-length": String(5 * 1024 * 1024) } }));
      return Promise.resolve(new Response(padded));
    }) as typeof fetch;
    expect((await loadChangelog(["https://stream/", "https://ok/"], { fetcher }))?.versions.map((v) => v.version)).toEqual(["7.0.0"]);
    expect(pulled).toBeLessThanOrEqual(1024 * 1024 + 2 * CHUNK);
    pulled = 0;
    expect((await loadChangelog(["https://declared/", "https://ok/"], { fetcher }))?.versions).toHaveLength(1);
    expect(pulled).toBeLessThanOrEqual(2 * CHUNK);
  });

  it("draws at most the first 100 versions and 60 changes of each", () => {
    const doc = readChangelog({
      versions: Array.from({ length: 1000 }, (_, i) => ({ version: `1.${i}`, changes: Array.from({ length: 200 }, (_, j) => `c${j}`) })),
    });
    expect(doc.versions).toHaveLength(100);
    expect(doc.versions[99].version).toBe("1.99");
    expect(doc.versions.every((v) => v.changes.length === 60 && v.changes[59] === "c59")).toBe(true);
  });

  it("every source failing answers none", async () => {
    const fetcher = (() => Promise.resolve(new Response("", { status: 500 }))) as typeof fetch;
    expect(await loadChangelog(["https://a/", "https://b/"], { fetcher })).toBeNull();
  });
});

describe("shop address", () => {
  it.each([
    ["https://shop.test/", "#shop", "https://shop.test/#shop"],
    ["https://shop.test/#old", "#new", "https://shop.test/#new"],
    ["https://shop.test/#old", "shop", "https://shop.test/#old"],
  ])("%s with %s", (a, anchor, want) => expect(shopAddress(a, anchor)).toBe(want));
});
