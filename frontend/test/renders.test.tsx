// Which parts of the whole page render again when the back end reports
// launch progress: each counted component is replaced by a wrapper that
// runs it as its own body, so a render caused by its own context counts too.
import { act } from "react";
import { createRoot, type Root as ReactRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Root } from "../src/root/Root";
import { installMockBridge, type MockHandle } from "./support/mock-bridge";

const { renders, counted } = vi.hoisted(() => {
  const renders = new Map<string, number>();
  const counted = <P,>(name: string, body: (props: P) => unknown) =>
    function Counted(props: P) {
      renders.set(name, (renders.get(name) ?? 0) + 1);
      return body(props);
    };
  return { renders, counted };
});

vi.mock("../src/play/PlayDock", async (load) => {
  const m = await load<typeof import("../src/play/PlayDock")>();
  return { ...m, PlayDock: counted("PlayDock", m.PlayDock) };
});
vi.mock("../src/shell/Shell", async (load) => {
  const m = await load<typeof import("../src/shell/Shell")>();
  return { ...m, Shell: counted("Shell", m.Shell) };
});
vi.mock("../src/shell/Sidebar", async (load) => {
  const m = await load<typeof import("../src/shell/Sidebar")>();
  return { ...m, Sidebar: counted("Sidebar", m.Sidebar) };
});
vi.mock("../src/news/NewsView", async (load) => {
  const m = await load<typeof import("../src/news/NewsView")>();
  return { ...m, NewsView: counted("NewsView", m.NewsView) };
});
vi.mock("../src/dialogs/ModalHost", async (load) => {
  const m = await load<typeof import("../src/dialogs/ModalHost")>();
  return { ...m, ModalHost: counted("ModalHost", m.ModalHost) };
});
vi.mock("../src/settings/SettingsDialog", async (load) => {
  const m = await load<typeof import("../src/settings/SettingsDialog")>();
  return { ...m, SettingsDialog: counted("SettingsDialog", m.SettingsDialog) };
});
vi.mock("../src/editor/NewsEditorDialog", async (load) => {
  const m = await load<typeof import("../src/editor/NewsEditorDialog")>();
  return { ...m, NewsEditorDialog: counted("NewsEditorDialog", m.NewsEditorDialog) };
});
vi.mock("../src/dialogs/AnnouncementDialog", async (load) => {
  const m = await load<typeof import("../src/dialogs/AnnouncementDialog")>();
  return { ...m, AnnouncementDialog: counted("AnnouncementDialog", m.AnnouncementDialog) };
});

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
let root: ReactRoot | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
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

async function settle(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const CARDS = [
  { id: "1", kind: "wide", title: "Обновление", text: "", image: "", link: "", date: "", tag: "" },
  { id: "2", kind: "wide", title: "Ивент", text: "", image: "", link: "", date: "", tag: "" },
];

async function page(): Promise<MockHandle> {
  const mock = installMockBridge({
    commands: {
      get_config: { value: { username: "Steve", memory_mb: 4096, memory_manual: false, width: 1280, height: 720, game_dir: null, fullscreen: false, send_crash_reports: true, security_notice_accepted: true, shortcut_created: true } },
      fetch_news_v6: { value: { version: 6, updated: "", updated_by: "", cards: CARDS } },
      is_news_editor: { value: true },
      check_device_ban: { value: null },
      server_status: { value: { state: "online", guard: true, online: 3, max: 100 } },
      check_update_access: { value: { github: true, known: true, latest: "7.0.0", current: "7.0.0", newer: false, detail: "" } },
      start_game: { value: null, delay: 600_000 },
    },
  });
  root = createRoot(host);
  await act(async () => root?.render(<Root />));
  await settle(2000);
  return mock;
}

const others = () => Object.fromEntries([...renders].filter(([name]) => name !== "PlayDock"));

describe("launch progress renders", () => {
  it("twenty progress reports render the dock and nothing else of the page", async () => {
    const mock = await page();
    expect(host.querySelector("[data-slide]")).not.toBeNull();
    for (const name of ["Shell", "Sidebar", "NewsView", "ModalHost", "SettingsDialog", "NewsEditorDialog", "AnnouncementDialog"]) {
      expect(renders.get(name) ?? 0, name).toBeGreaterThan(0);
    }
    await act(async () => (host.querySelector("[data-play]") as HTMLElement).click());
    await settle(100);
    expect(mock.callsOf("start_game")).toHaveLength(1);
    renders.clear();
    for (let p = 1; p <= 20; p++) act(() => mock.emit("launch-status", { status: "Загрузка модов", progress: p * 4 }));
    expect(renders.get("PlayDock")).toBe(20);
    expect(others()).toEqual({});
    expect(host.querySelector("[data-play-dock]")?.textContent).toMatch(/80\s*%[\s\S]*Загрузка модов|Загрузка модов[\s\S]*80\s*%/);
  });

  it("typing a nickname does not render the news deck, the sidebar or the dialogs", async () => {
    await page();
    renders.clear();
    const field = host.querySelector("[data-nickname] input") as HTMLInputElement;
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    for (const name of ["Stev", "Ste", "Alex"]) {
      act(() => {
        set.call(field, name);
        field.dispatchEvent(new Event("input", { bubbles: true }));
      });
    }
    expect(field.value).toBe("Alex");
    expect(renders.get("PlayDock")).toBe(3);
    // The announcements follow the name; the editor sends it as its own.
    expect(others()).toEqual({ AnnouncementDialog: 3, NewsEditorDialog: 3 });
  });
});
