// The page's endless decorations (the status pill's and the live streamer's
// halo, the Play button's glow) change at most five times a second, and all
// in the same frames. Every change costs the web engine a few frames of
// work whatever its size, so a halo drawn at the display's rate keeps a
// core busy for a pulse eight pixels wide. Their keyframes hold each value
// for whole ticks of IDLE_TICK_MS, sampled from the curve they are drawn
// on, and their durations are whole ticks; alignToIdleClock shifts each one
// so that its ticks fall on the document timeline's, wherever it started.
import { useLayoutEffect, type RefObject } from "react";

export const IDLE_TICK_MS = 200;
const IDLE_ANIMATIONS: ReadonlySet<string> = new Set(["bv-ping", "bv-ping-live", "bv-play-glow"]);

type Named = Animation & { animationName?: string };

function align(a: Named): void {
  a.ready.then(
    () => {
      const start = a.startTime;
      if (start === null || a.playState !== "running" || !a.effect) return;
      const phase = Number(start) % IDLE_TICK_MS;
      const delay = phase > 0 ? -phase : 0;
      if (Number(a.effect.getTiming().delay ?? 0) !== delay) a.effect.updateTiming({ delay });
    },
    () => undefined,
  );
}

// Aligns the idle animations running on the element and below it (the
// whole document by default). Run again whenever they start or resume.
export function alignToIdleClock(root: Element | Document = document): void {
  if (typeof root.getAnimations !== "function") return;
  const found = root instanceof Element ? root.getAnimations({ subtree: true }) : root.getAnimations();
  for (const a of found as Named[]) {
    if (a.animationName !== undefined && IDLE_ANIMATIONS.has(a.animationName)) align(a);
  }
}

// For a component that draws an idle animation: aligns it once it is drawn.
export function useIdleClock(ref: RefObject<Element | null>, running: boolean): void {
  useLayoutEffect(() => {
    if (running && ref.current) alignToIdleClock(ref.current);
  }, [ref, running]);
}
