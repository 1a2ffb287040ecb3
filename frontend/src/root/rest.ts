// Endless animations (the status pill's and the live streamer's halo, the
// Play button's pulse, the backdrop drift) rest while nobody can see them:
// "bv-rest" on the root element pauses every animation while the document
// is hidden or the shell says its window is minimized or hidden to the
// tray. Whether the web engine counts a minimized window's document as
// hidden depends on its version and the window manager, so the shell's word
// counts as much as the document's own. Woken, the idle animations are
// put back on the idle clock's ticks. The timers that only change what is
// shown (the news deck's pages, the backdrop's pictures) hold too, through
// useResting.
import { useSyncExternalStore } from "react";
import { listen, type Unlisten } from "../bridge";
import { alignToIdleClock } from "./idleClock";

export const REST_CLASS = "bv-rest";
// The shell's event: true when the window is on the screen, false when it
// is minimized or hidden.
export const WINDOW_SHOWN_EVENT = "window-shown";

const watchers = new Set<() => void>();

function restChanged() {
  for (const w of watchers) w();
}

function subscribe(watcher: () => void): () => void {
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}

// Whether the page rests now; a component re-renders when that changes.
export function useResting(): boolean {
  return useSyncExternalStore(subscribe, () => document.documentElement.classList.contains(REST_CLASS));
}

export function watchRest(doc: Document = document): () => void {
  let shown = true;
  const apply = () => {
    const root = doc.documentElement;
    const was = root.classList.contains(REST_CLASS);
    const rest = root.classList.toggle(REST_CLASS, doc.hidden || !shown);
    // Resumed, they go back onto the idle clock's ticks.
    if (was && !rest) alignToIdleClock(doc);
    if (was !== rest) restChanged();
  };
  const onVisibility = () => apply();
  doc.addEventListener("visibilitychange", onVisibility);
  let unlisten: Unlisten | undefined;
  let stopped = false;
  listen<unknown>(WINDOW_SHOWN_EVENT, (e) => {
    shown = e.payload !== false;
    apply();
  }).then(
    (u) => {
      if (stopped) u();
      else unlisten = u;
    },
    () => undefined,
  );
  apply();
  return () => {
    stopped = true;
    doc.removeEventListener("visibilitychange", onVisibility);
    unlisten?.();
    if (doc.documentElement.classList.contains(REST_CLASS)) {
      doc.documentElement.classList.remove(REST_CLASS);
      restChanged();
    }
  };
}
