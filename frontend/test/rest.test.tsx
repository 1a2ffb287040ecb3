import { act } from "react";
import { createRoot, type Root as ReactRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { REST_CLASS, watchRest } from "../src/root/rest";
import { Root } from "../src/root/Root";
import { installMockBridge } from "./support/mock-bridge";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let hidden = false;
const resting = () => document.documentElement.classList.contains(REST_CLASS);
const flush = () => act(async () => vi.advanceTimersByTimeAsync(50));
const setHidden = (h: boolean) => {
  hidden = h;
  document.dispatchEvent(new Event("visibilitychange"));
};

beforeEach(() => {
  vi.useFakeTimers();
  hidden = false;
  Object.defineProperty(document, "hidden", { configurable: true, get: () => hidden });
});

afterEach(() => {
  vi.useRealTimers();
  delete (document as { hidden?: boolean }).hidden;
  document.documentElement.className = "";
  delete (window as { __BREVANTO_INTERNALS__?: unknown }).__BREVANTO_INTERNALS__;
});

describe("animations at rest", () => {
  it("rest while the document is hidden or the shell's window is not on the screen", async () => {
    const mock = installMockBridge({});
    const stop = watchRest();
    await flush();
    expect(mock.listening("window-shown")).toBe(1);
    expect(resting()).toBe(false);

    setHidden(true);
    expect(resting()).toBe(true);
    setHidden(false);
    expect(resting()).toBe(false);

    // Minimized: the document may still count as visible.
    mock.emit("window-shown", false);
    expect(resting()).toBe(true);
    // Both must clear before the animations run again.
    setHidden(true);
    mock.emit("window-shown", true);
    expect(resting()).toBe(true);
    setHidden(false);
    expect(resting()).toBe(false);

    mock.emit("window-shown", false);
    stop();
    await flush();
    expect(resting()).toBe(false);
    expect(mock.listening("window-shown")).toBe(0);
    setHidden(true);
    expect(resting()).toBe(false);
  });
});

describe("polls across live refreshes", () => {
  let root: ReactRoot | undefined;
  let host: HTMLDivElement;
  afterEach(() => {
    if (root) act(() => root?.unmount());
    root = undefined;
    host?.remove();
    localStorage.clear();
  });

  async function settle(ms: number) {
    for (let left = ms; left > 0; left -= 1000) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(Math.min(left, 1000));
      });
    }
  }

  it("a refresh that changes nothing the status and news polls read starts neither", async () => {
    const doc = (extra: object) => ({
      revision: 4,
      timings: { live_refresh_min: 2, server_status_sec: 600, news_refresh_sec: 3600 },
      ...extra,
    });
    const mock = installMockBridge({
      commands: {
        get_live: { value: doc({}) },
        refresh_live: [
          { value: doc({}) }, // at mount
          { value: doc({}) }, // 2 min: the same document
          { value: doc({ colors: { status: { online: "#00ff00" } } }) }, // 4 min: another colour
          { value: { ...doc({}), timings: { live_refresh_min: 2, server_status_sec: 300, news_refresh_sec: 3600 } } },
        ],
        server_status: { value: { state: "online", players: 1, max: 10, mode: "on", note: "", guard: false, source: "" } },
        fetch_news_v6: { value: { version: 6, cards: [] } },
      },
    });
    host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
    await act(async () => root?.render(<Root />));
    await settle(5000);
    const status0 = mock.callsOf("server_status").length;
    const news0 = mock.callsOf("fetch_news_v6").length;
    expect(status0).toBeGreaterThan(0);
    expect(news0).toBeGreaterThan(0);

    await settle(121_000); // the same document again
    await settle(120_000); // a colour the polls do not read
    expect(mock.callsOf("refresh_live").length).toBe(3);
    expect(mock.callsOf("server_status").length).toBe(status0);
    expect(mock.callsOf("fetch_news_v6").length).toBe(news0);

    await settle(120_000); // a new status period: that poll starts anew at once
    expect(mock.callsOf("refresh_live").length).toBe(4);
    expect(mock.callsOf("server_status").length).toBe(status0 + 1);
    expect(mock.callsOf("fetch_news_v6").length).toBe(news0);
  });
});
