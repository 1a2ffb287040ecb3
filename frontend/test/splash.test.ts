import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import source from "../public/splash.js?raw";

let draws = 0;
let frames: FrameRequestCallback[] = [];
let images: { src: string }[] = [];

class FakeImage {
  src = "";
  complete = true;
  naturalWidth = 16;
  constructor() {
    images.push(this);
  }
}

function stage() {
  document.body.innerHTML =
    '<div id="root"><div id="splash-container"><canvas id="splash-canvas"></canvas></div></div>';
}

// Loads the script with a bridge that answers `live` after `delay` ms.
function load(live: unknown, delay = 0, reject = false) {
  window.__BREVANTO_INTERNALS__ = {
    invoke: vi.fn(
      () =>
        new Promise((resolve, fail) =>
          setTimeout(() => (reject ? fail("Команда get_live пока недоступна") : resolve(live)), delay),
        ),
    ),
    listen: vi.fn(),
    unlisten: vi.fn(),
  } as never;
  new Function(source)();
}

async function settle(ms = 1000) {
  await vi.advanceTimersByTimeAsync(ms);
}

beforeEach(() => {
  vi.useFakeTimers();
  draws = 0;
  frames = [];
  images = [];
  stage();
  // Every random draw is 0.5: each sprite starts at the top of its arc, inside the canvas.
  vi.spyOn(Math, "random").mockReturnValue(0.5);
  vi.stubGlobal("Image", FakeImage);
  vi.stubGlobal("requestAnimationFrame", (cb: FrameRequestCallback) => frames.push(cb));
  HTMLCanvasElement.prototype.getContext = (() => ({
    clearRect() {},
    save() {},
    restore() {},
    translate() {},
    rotate() {},
    drawImage() {
      draws++;
    },
    set globalAlpha(_: number) {},
    set imageSmoothingEnabled(_: boolean) {},
  })) as never;
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  delete window.__BREVANTO_INTERNALS__;
});

describe("start screen", () => {
  const splash = (s: unknown) => ({ decor: { splash: s } });

  it.each([
    [{ enabled: true }, 26],
    [{ enabled: true, count: 0 }, 26],
    [{ enabled: true, count: -5 }, 26],
    [{ enabled: true, count: 200 }, 80],
    [{ enabled: true, count: "12" }, 12],
    [{ enabled: true, count: 2.5 }, 3],
    [{ enabled: true, count: 0.3 }, 0],
    [{ enabled: "true" }, null],
    [{ enabled: 1 }, null],
    [null, null],
  ])("setting %j draws %s sprites", async (setting, expected) => {
    load(splash(setting));
    await settle();
    if (expected === null) {
      expect(images).toHaveLength(0);
      expect(frames).toHaveLength(0);
    } else {
      expect(draws).toBe(expected);
      expect(frames).toHaveLength(1); // the loop goes on even with no sprites
    }
  });

  it.each([
    [undefined, "/images/decor/pumpkin.png"],
    ["pumpkin", "/images/decor/pumpkin.png"],
    ["ghost", "/images/decor/pumpkin.png"],
    ["http://cdn.example/a.png", "/images/decor/pumpkin.png"],
    ["https://cdn.example/a.png", "https://cdn.example/a.png"],
  ])("sprite %s loads %s", async (sprite, src) => {
    load(splash({ enabled: true, sprite }));
    await settle();
    expect(images.map((i) => i.src)).toEqual([src]);
  });

  it("waits 400 ms for the setting and no longer", async () => {
    load(splash({ enabled: true }), 450);
    await settle();
    expect(images).toHaveLength(0);

    stage();
    load(splash({ enabled: true }), 350);
    await settle();
    expect(draws).toBe(26);
  });

  it("shows the plain backdrop without a bridge or when get_live fails", async () => {
    new Function(source)();
    await settle();
    load(splash({ enabled: true }), 0, true);
    await settle();
    load({ decor: "x" });
    await settle();
    expect(images).toHaveLength(0);
  });

  it("stops once the page root has replaced the canvas and follows resizes", async () => {
    load(splash({ enabled: true, count: 3 }));
    await settle();
    const canvas = document.getElementById("splash-canvas") as HTMLCanvasElement;
    window.innerWidth = 640;
    window.dispatchEvent(new Event("resize"));
    expect(canvas.width).toBe(640);
    frames.shift()!(0);
    expect(frames).toHaveLength(1);
    document.getElementById("root")!.innerHTML = "<main></main>";
    frames.shift()!(0);
    expect(frames).toHaveLength(0);
  });
});
