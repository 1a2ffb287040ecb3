import { act, type ReactNode } from "react";
import { createRoot, type Root as ReactRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NewsDeck } from "../src/components/launcher/NewsDeck";
import { LiveProvider } from "../src/live/LiveProvider";
import type { NewsPage, SlideCard } from "../src/news/paginate";
import { UpdatedToast } from "../src/notices/UpdatedToast";
import { RemoteConfigProvider } from "../src/root/RemoteConfigProvider";
import { watchRest } from "../src/root/rest";
import { TextProvider } from "../src/text/TextProvider";
import { ShopView } from "../src/views/ShopView";
import { NewsView } from "../src/news/NewsView";
import { TopPlayerSection } from "../src/top/TopPlayerSection";
import { installMockBridge, type MockScenario } from "./support/mock-bridge";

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
  document.body.innerHTML = "";
  vi.useRealTimers();
  delete (window as { __BREVANTO_INTERNALS__?: unknown }).__BREVANTO_INTERNALS__;
});

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function mount(node: ReactNode, scenario: MockScenario = {}) {
  const mock = installMockBridge(scenario);
  root = createRoot(host);
  await act(async () => root?.render(node));
  await advance(0);
  return mock;
}

const slide = (title: string): SlideCard => ({ title, description: "", image: "", date: "", tag: "", link: "", shape: "wide" });
const pagesOf = (n: number): NewsPage[] => Array.from({ length: n }, (_, i) => slide(`p${i}`));
const index = () => host.querySelector("[data-news-deck]")?.getAttribute("data-index");
const deck = () => host.querySelector("[data-news-deck]") as HTMLElement;
// React listens to mouseover/mouseout for its enter and leave handlers.
const hover = (el: Element, on: boolean) =>
  act(async () => {
    el.dispatchEvent(new MouseEvent(on ? "mouseover" : "mouseout", { bubbles: true, relatedTarget: document.body }));
  });

describe("news deck", () => {
  it("steps on its interval and wraps; hovering the dots pauses, leaving restarts a full interval", async () => {
    await mount(<NewsDeck pages={pagesOf(3)} interval={1000} />);
    expect(index()).toBe("0");
    await advance(1000);
    expect(index()).toBe("1");
    await advance(2000);
    expect(index()).toBe("0");
    await advance(600);
    const dot = host.querySelector("[data-dot='2']") as HTMLElement;
    expect(dot.getAttribute("aria-label")).toBe("Слайд 3");
    await hover(dot, true);
    await advance(5000);
    expect(index()).toBe("0");
    await hover(dot, false);
    await advance(900);
    expect(index()).toBe("0");
    await advance(100);
    expect(index()).toBe("1");
  });

  it("holds its page while the window is minimized; shown again, a full interval passes before the next", async () => {
    const mock = await mount(<NewsDeck pages={pagesOf(3)} interval={1000} />);
    const stop = watchRest();
    try {
      await advance(1500);
      expect(index()).toBe("1");
      act(() => mock.emit("window-shown", false));
      await advance(10_000);
      expect(index()).toBe("1");
      act(() => mock.emit("window-shown", true));
      await advance(999);
      expect(index()).toBe("1");
      await advance(1);
      expect(index()).toBe("2");
    } finally {
      act(() => stop());
    }
  });

  it("a refresh with fewer pages takes the index modulo the count; one page has no controls and no timer", async () => {
    await mount(<NewsDeck pages={pagesOf(5)} interval={1000} />);
    (host.querySelector("[aria-label='Назад']") as HTMLElement).click();
    await advance(0);
    expect(index()).toBe("4");
    await act(async () => root?.render(<NewsDeck pages={pagesOf(3)} interval={1000} />));
    expect(index()).toBe("1");
    await act(async () => root?.render(<NewsDeck pages={pagesOf(1)} interval={1000} />));
    expect(index()).toBe("0");
    expect(host.querySelector("[data-deck-controls]")).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("200 pages: only the current page, its neighbours and the one fading out are drawn; a window of nine dots and n / N", async () => {
    const pages = Array.from({ length: 200 }, (_, i) => ({ ...slide(`p${i}`), image: `https://img.test/${i}.png` }));
    await mount(<NewsDeck pages={pages} interval={1000} />);
    const drawn = () => [...host.querySelectorAll("[data-page-index]")].map((e) => Number(e.getAttribute("data-page-index")));
    const dots = () => [...host.querySelectorAll("[data-dot]")].map((e) => Number(e.getAttribute("data-dot")));
    const counter = () => host.querySelector("[data-deck-counter]")?.textContent;
    const hidden = () => [...host.querySelectorAll("[data-page-index]")].filter((e) => e.hasAttribute("inert")).map((e) => Number(e.getAttribute("data-page-index")));
    expect(drawn()).toEqual([0, 1, 199]);
    expect(hidden()).toEqual([1, 199]);
    expect(host.querySelectorAll("[data-slide-image]")).toHaveLength(3);
    expect(dots()).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8]);
    expect(counter()).toBe("1 / 200");
    (host.querySelector("[aria-label='Назад']") as HTMLElement).click();
    await advance(0);
    expect(drawn()).toEqual([0, 198, 199]);
    expect(dots()).toEqual([191, 192, 193, 194, 195, 196, 197, 198, 199]);
    expect(counter()).toBe("200 / 200");
    (host.querySelector("[data-dot='195']") as HTMLElement).click();
    await advance(0);
    expect(drawn()).toEqual([194, 195, 196, 199]);
    expect(dots()).toEqual([191, 192, 193, 194, 195, 196, 197, 198, 199]);
    expect(host.querySelector("[data-dot='195']")?.getAttribute("aria-label")).toBe("Слайд 196");
    // The timer steps on from there, and the fading page is let go.
    await advance(1000);
    expect(drawn()).toEqual([195, 196, 197]);
    expect(counter()).toBe("197 / 200");
  });

  it("nine pages keep a dot each and no counter", async () => {
    await mount(<NewsDeck pages={pagesOf(9)} interval={1000} />);
    expect(host.querySelectorAll("[data-dot]")).toHaveLength(9);
    expect(host.querySelector("[data-deck-counter]")).toBeNull();
  });

  it("a group of two squares lays its cards side by side over one page", async () => {
    await mount(<NewsDeck pages={[[{ ...slide("a"), shape: "square" }, { ...slide("b"), shape: "square" }]]} />);
    expect([...host.querySelectorAll("[data-slide]")].map((e) => e.getAttribute("data-slide"))).toEqual(["square", "square"]);
    expect(deck().querySelector("[data-page-index='0']")?.getAttribute("style")).toContain("repeat(2, minmax(0, 1fr))");
  });
});

const providers = (node: ReactNode) => (
  <LiveProvider>
    <RemoteConfigProvider>
      <TextProvider>{node}</TextProvider>
    </RemoteConfigProvider>
  </LiveProvider>
);

describe("shop", () => {
  it("the watchdog fires at 12 000 ms and a later load still clears the cover; retry starts anew", async () => {
    await mount(providers(<ShopView />));
    const state = () => host.querySelector("[data-shop]")?.getAttribute("data-shop-state");
    const frame = () => host.querySelector("iframe") as HTMLIFrameElement;
    expect(frame().getAttribute("sandbox")).toBe("allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox");
    expect(frame().getAttribute("referrerpolicy")).toBe("no-referrer");
    expect(frame().getAttribute("src")).toBe("https://shop.brevanto.test/#shop");
    await advance(11_999);
    expect(state()).toBe("loading");
    await advance(1);
    expect(state()).toBe("failed");
    await act(async () => frame().dispatchEvent(new Event("load")));
    expect(state()).toBe("loaded");
    const first = frame();
    await act(async () => (host.querySelector("[data-shop-button=reload]") as HTMLElement).click());
    expect(frame()).not.toBe(first);
    expect(state()).toBe("loading");
    await act(async () => frame().dispatchEvent(new Event("load")));
    await advance(20_000);
    expect(state()).toBe("loaded");
  });
});

describe("updated toast", () => {
  it("closes itself after updated_toast_sec", async () => {
    const onClose = vi.fn();
    await mount(providers(<UpdatedToast version="7.1.0" onWhatsNew={() => undefined} onClose={onClose} />), {
      commands: { get_live: { value: { timings: { updated_toast_sec: 3 } } } },
    });
    expect(host.querySelector("[data-updated-toast]")?.textContent).toContain("Обновлено до 7.1.0");
    await advance(2900);
    expect(onClose).not.toHaveBeenCalled();
    await advance(100);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});

describe("news view", () => {
  it("fetches at mount, on its period and on focus; a failed call shows no news, the next answer its cards", async () => {
    const card = { id: "1", kind: "wide", title: "Привет", text: "", image: "", link: "", date: "", tag: "" };
    const mock = await mount(providers(<NewsView />), {
      commands: {
        get_live: { value: { timings: { news_refresh_sec: 15 }, mirrors: { news: ["https://n.test/news-v6.json", "http://plain.test/x"] } } },
        fetch_news_v6: [{ error: "сеть" }, { error: "сеть" }, { value: { version: 6, cards: [card] } }, { value: { version: 6 } }],
      },
    });
    const calls = () => mock.callsOf("fetch_news_v6").map((c) => c.args.mirrors);
    // At mount, then anew once the live document arrived.
    expect(calls().at(-1)).toEqual(["https://n.test/news-v6.json"]);
    expect(host.querySelector("[data-news-empty]")?.textContent).toBe("Новостей пока нет");
    const before = calls().length;
    await advance(15_000);
    expect(calls()).toHaveLength(before + 1);
    expect(host.querySelector("[data-slide-title]")?.textContent).toBe("Привет");
    await act(async () => window.dispatchEvent(new Event("focus")));
    await advance(0);
    expect(calls()).toHaveLength(before + 2);
    expect(host.querySelector("[data-news-empty]")).not.toBeNull();
  });
});

describe("top player section", () => {
  const top = (name: string) => ({ yesterday: { day: "2026-01-02", time_top: [{ name, seconds: 60 }] } });
  it("polls on top_refresh; a failed call keeps the chip, a null answer removes it", async () => {
    const mock = await mount(providers(<TopPlayerSection compact={false} />), {
      commands: {
        get_live: { value: { features: { top_refresh: 60, top_exclude: ["Hidden"] } } },
        fetch_top: [{ value: top("First") }, { value: top("First") }, { error: "сеть" }, { value: { yesterday: { time_top: [{ name: "hidden", seconds: 1 }, { name: "Next", seconds: 1 }] } } }, { value: null }],
      },
    });
    const chip = () => host.querySelector("[data-top-chip]")?.getAttribute("title");
    expect(chip()).toBe("Топ-игрок за вчера: First");
    const before = mock.callsOf("fetch_top").length;
    await advance(60_000);
    expect(mock.callsOf("fetch_top")).toHaveLength(before + 1);
    expect(chip()).toBe("Топ-игрок за вчера: First");
    await advance(60_000);
    expect(chip()).toBe("Топ-игрок за вчера: Next");
    await advance(60_000);
    expect(host.querySelector("[data-top-chip]")).toBeNull();
  });
});
