import { afterEach, describe, expect, it, vi } from "vitest";
import { appWindow, getVersion, invoke, listen, openUrl } from "../src/bridge";

afterEach(() => {
  delete window.__BREVANTO_INTERNALS__;
});

function shell() {
  const internals = {
    invoke: vi.fn((cmd: string) =>
      cmd === "fail" ? Promise.reject("Команда fail пока недоступна") : Promise.resolve({ cmd }),
    ),
    listen: vi.fn(() => Promise.resolve(7)),
    unlisten: vi.fn(() => Promise.resolve()),
  };
  window.__BREVANTO_INTERNALS__ = internals as never;
  return internals;
}

describe("bridge client", () => {
  it("rejects with a text outside the launcher", async () => {
    await expect(invoke("get_config")).rejects.toBe("Оболочка лаунчера недоступна");
    await expect(listen("launch-status", () => {})).rejects.toBe("Оболочка лаунчера недоступна");
  });

  it("hands commands and their failure texts through unchanged", async () => {
    const s = shell();
    await expect(invoke("save_config", { config: { username: "x" } })).resolves.toEqual({
      cmd: "save_config",
    });
    expect(s.invoke).toHaveBeenCalledWith("save_config", { config: { username: "x" } });
    await expect(invoke("fail")).rejects.toBe("Команда fail пока недоступна");
  });

  it("names the shell's facilities", async () => {
    const s = shell();
    await appWindow.show();
    await getVersion();
    await openUrl("https://example.org");
    expect(s.invoke.mock.calls).toEqual([
      ["plugin:window|show", { label: "main" }],
      ["plugin:app|version", {}],
      ["plugin:opener|open_url", { url: "https://example.org" }],
    ]);
  });

  it("stops listening once", async () => {
    const s = shell();
    const stop = await listen("game-closed", () => {});
    stop();
    stop();
    expect(s.unlisten).toHaveBeenCalledTimes(1);
    expect(s.unlisten).toHaveBeenCalledWith("game-closed", 7);
  });
});
