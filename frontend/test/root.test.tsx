import { act, type ReactNode } from "react";
import { createRoot, type Root as ReactRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LiveProvider, useLive } from "../src/live/LiveProvider";
import { watchRest } from "../src/root/rest";
import { createTasks } from "../src/root/useTasks";
import { Root } from "../src/root/Root";
import { ShellBackdrop } from "../src/shell/ShellBackdrop";
import { installMockBridge, type MockHandle, type MockScenario } from "./support/mock-bridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: ReactRoot | undefined;

// Pictures load at once (jsdom loads none).
class LoadingImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  set src(_v: string) {
    queueMicrotask(() => this.onload?.());
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal("Image", LoadingImage);
  localStorage.clear();
  host = document.createElement("div");
  document.body.appendChild(host);
});

afterEach(() => {
  if (root) act(() => root?.unmount());
  root = undefined;
  host.remove();
  document.body.innerHTML = "";
  document.documentElement.className = "";
  document.documentElement.removeAttribute("style");
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete (window as { __BREVANTO_INTERNALS__?: unknown }).__BREVANTO_INTERNALS__;
});

async function mount(node: ReactNode, scenario: MockScenario): Promise<MockHandle> {
  const mock = installMockBridge(scenario);
  root = createRoot(host);
  await act(async () => root?.render(node));
  await settle(0);
  return mock;
}

// Renders happen when an act ends, so long spans advance a second at a time.
async function settle(ms: number) {
  for (let left = ms; ; left -= 1000) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(Math.min(left, 1000));
    });
    if (left <= 1000) break;
  }
}

const MIN = 60_000;

describe("live document", () => {
  it("the refresh follows the live period and restarts when it changes", async () => {
    const mock = await mount(<LiveProvider>{null}</LiveProvider>, {
      commands: {
        get_live: { value: { revision: 1, timings: { live_refresh_min: 2 } } },
        refresh_live: [{ value: null }, { value: { revision: 2, timings: { live_refresh_min: 5 } } }, { value: null }],
      },
    });
    expect(mock.callsOf("refresh_live")).toHaveLength(1);
    await settle(2 * MIN);
    expect(mock.callsOf("refresh_live")).toHaveLength(2);
    await settle(2 * MIN);
    expect(mock.callsOf("refresh_live")).toHaveLength(2);
    await settle(3 * MIN);
    expect(mock.callsOf("refresh_live")).toHaveLength(3);
  });

  it("a cached copy arriving after a fresher one changes nothing", async () => {
    let seen: unknown;
    function Probe() {
      seen = useLive();
      return null;
    }
    await mount(
      <LiveProvider>
        <Probe />
      </LiveProvider>,
      {
        commands: {
          get_live: { value: { revision: 1, ui: { "sidebar.title": "Старый" } }, delay: 300 },
          refresh_live: { value: { revision: 3, ui: { "sidebar.title": "Новый" } }, delay: 100 },
        },
      },
    );
    await settle(500);
    expect(seen).toEqual({ revision: 3, ui: { "sidebar.title": "Новый" } });
  });

  it("applies the theme to known tokens only, and the calm and flat switches", async () => {
    document.documentElement.style.setProperty("--sky-400", "#38bdf8");
    await mount(<LiveProvider>{null}</LiveProvider>, {
      commands: {
        get_live: { value: { theme: { "--sky-400": "#ff00aa", "--not-a-token": "#fff" }, features: { animations: false } } },
        refresh_live: { value: { revision: 1, features: { blur: false } }, delay: 50 },
      },
    });
    const html = document.documentElement;
    expect(html.style.getPropertyValue("--sky-400")).toBe("#ff00aa");
    expect(html.style.getPropertyValue("--not-a-token")).toBe("");
    expect([...html.classList]).toEqual(["bv-calm"]);
    await settle(50);
    // The new document lacks the theme: what the last one set is taken back.
    expect(html.style.getPropertyValue("--sky-400")).toBe("");
    expect([...html.classList]).toEqual(["bv-flat"]);
  });
});

describe("tasks", () => {
  it("drops answers after teardown and ends a subscription that resolves later", async () => {
    const mock = installMockBridge({});
    const { tasks, stop } = createTasks();
    const got = vi.fn();
    tasks.call(new Promise((r) => setTimeout(() => r(1), 10)), got, got);
    tasks.listen("launch-status", got);
    stop();
    await vi.advanceTimersByTimeAsync(20);
    expect(got).not.toHaveBeenCalled();
    expect(mock.callsOf("plugin:event|unlisten")).toHaveLength(1);
    expect(mock.listening("launch-status")).toBe(0);
  });
});

const liveWithHosts = (logins: string[], period?: number) => ({
  revision: 1,
  features: { hosts: logins.map((login) => ({ login })) },
  timings: period ? { stream_check_sec: period } : {},
});

describe("root", () => {
  const liveMark = () => host.querySelector("[data-place=streamers]")?.getAttribute("data-live");

  it("polls the built-in streamers at once without a live document, then on the default period", async () => {
    const mock = await mount(<Root />, {
      commands: { check_broadcast: [{ value: { brevanto_two: true } }, { error: "сеть недоступна" }] },
    });
    expect(mock.callsOf("check_broadcast").map((c) => c.args)).toEqual([{ logins: ["brevanto_one", "brevanto_two"] }]);
    expect(liveMark()).toBe("brevanto_two");
    expect(host.querySelector("[data-main-view]")?.getAttribute("data-main-view")).toBe("news");
    await settle(120_000);
    expect(mock.callsOf("check_broadcast")).toHaveLength(2);
    // The failure keeps what was known.
    expect(liveMark()).toBe("brevanto_two");
  });

  it("restarts the polling at once on a new login list or period, and polls nothing for an empty list", async () => {
    // The live document is refreshed every 10 minutes: at 600 s and 1200 s.
    const mock = await mount(<Root />, {
      commands: {
        get_live: { value: liveWithHosts(["alpha_1"], 60) },
        refresh_live: [
          { value: liveWithHosts(["alpha_1", "beta_2"], 60), delay: 1000 },
          { value: liveWithHosts(["alpha_1", "beta_2"], 420) },
          { value: liveWithHosts([], 420) },
        ],
        check_broadcast: { value: { alpha_1: true, beta_2: true } },
      },
    });
    await settle(1200_000 + 3600_000);
    const polls = mock.callsOf("check_broadcast").map((c) => [Math.round(c.at / 1000), (c.args.logins as string[]).join(",")]);
    const first = polls.findIndex(([, l]) => l === "alpha_1");
    const both = "alpha_1,beta_2";
    expect(polls.slice(first)).toEqual([
      [0, "alpha_1"],
      [1, both],
      ...[61, 121, 181, 241, 301, 361, 421, 481, 541].map((t) => [t, both]),
      [600, both],
      [1020, both],
    ]);
    expect(liveMark()).toBe(both);
  });

  it("a cached remote settings answer after the fresh one is dropped", async () => {
    const mock = await mount(<Root />, {
      commands: {
        get_remote_config: { value: { link_discord: "https://chat.test/old" }, delay: 200 },
        fetch_remote_settings: { value: { link_discord: "https://chat.test/new" }, delay: 100 },
      },
    });
    await settle(300);
    await act(async () => (host.querySelector("[data-community-button=discord]") as HTMLElement).click());
    await settle(0);
    expect(mock.callsOf("plugin:opener|open_url").map((c) => c.args.url)).toEqual(["https://chat.test/new"]);
  });

  it("asks for consent only when not accepted and the notice is enabled; the rules entry reviews it", async () => {
    const mock = await mount(<Root />, {
      commands: {
        is_notice_accepted: { value: false },
        fetch_security_notice: [{ value: { enabled: false, version: "3" } }, { value: { enabled: false, version: "3" } }],
      },
    });
    expect(mock.callsOf("fetch_security_notice")).toHaveLength(1);
    expect(document.querySelector("[data-overlay=consent]")).toBeNull();
    await act(async () => (host.querySelector("[data-nav=rules]") as HTMLElement).click());
    await settle(0);
    expect(document.querySelector("[data-dialog=consent]")?.getAttribute("data-mode")).toBe("review");
  });

  it("update-required opens its place with the version, an unreadable payload with none", async () => {
    const mock = await mount(<Root />, {});
    await act(async () => mock.emit("update-required", '{"min_version":"7.2.0"}'));
    expect(document.querySelector("[data-required-version]")?.getAttribute("data-required-version")).toBe("7.2.0");
    await act(async () => mock.emit("update-required", "not json"));
    expect(document.querySelector("[data-required-version]")?.getAttribute("data-required-version")).toBe("");
  });

  it("the external shop opens its link and keeps the section; news can be hidden", async () => {
    const mock = await mount(<Root />, {
      commands: { get_live: { value: { links: { shop: "https://shop.test/live" } } } },
    });
    await act(async () => (host.querySelector("[data-nav=shop]") as HTMLElement).click());
    await settle(0);
    expect(mock.callsOf("plugin:opener|open_url").map((c) => c.args.url)).toEqual(["https://shop.test/live"]);
    expect(host.querySelector("[data-main-view]")?.getAttribute("data-main-view")).toBe("news");
    await act(async () => (host.querySelector("[data-news-toggle]") as HTMLElement).click());
    expect(localStorage.getItem("brevanto.news.hidden")).toBe("1");
    expect(host.querySelector("[data-main-view]")?.getAttribute("data-main-view")).toBe("none");
  });
});

describe("backdrop", () => {
  it("shuffle with two images alternates them", async () => {
    await mount(
      <LiveProvider>
        <ShellBackdrop random={() => 0.99} />
      </LiveProvider>,
      {
        commands: {
          get_live: {
            value: {
              backdrops: [{ image: "https://img.test/a.png" }, { image: "https://img.test/b.png" }],
              settings: { backdrop_interval: 5, backdrop_shuffle: true },
            },
          },
        },
      },
    );
    const index = () => document.querySelector("[data-backdrop]")?.getAttribute("data-index");
    const seen = [index()];
    for (let i = 0; i < 4; i++) {
      await settle(5000);
      seen.push(index());
    }
    expect(seen).toEqual(["0", "1", "0", "1", "0"]);
    expect(document.querySelector("[data-current='1']")?.getAttribute("data-backdrop-image")).toBe("https://img.test/a.png");

    // A hidden document: the picture holds; visible again, a full interval first.
    const stop = watchRest();
    let hidden = true;
    Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
    try {
      act(() => document.dispatchEvent(new Event("visibilitychange")));
      await settle(15_000);
      expect(index()).toBe("0");
      hidden = false;
      act(() => document.dispatchEvent(new Event("visibilitychange")));
      await settle(4000);
      expect(index()).toBe("0");
      await settle(1000);
      expect(index()).toBe("1");
    } finally {
      act(() => stop());
      delete (document as { hidden?: boolean }).hidden;
    }
  });
});
