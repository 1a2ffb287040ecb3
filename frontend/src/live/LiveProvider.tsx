// Holds the verified live document the back end hands over and keeps it
// fresh. A copy replaces the held one only when its revision is not lower:
// a late cached answer cannot undo a fresher verified one, and an equal
// copy leaves the held one in place.
import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { getLive, refreshLive } from "../api";
import { useTasks } from "../root/useTasks";
import { readTimings } from "./normalise";
import { applyLook } from "./theme";
import { asObject, type JsonObject } from "./values";

const LiveContext = createContext<JsonObject | undefined>(undefined);

export const useLive = (): JsonObject | undefined => useContext(LiveContext);

export function revisionOf(doc: JsonObject | undefined): number {
  const r = doc?.revision;
  return typeof r === "number" && Number.isFinite(r) ? r : 0;
}

// The held document after an answer: objects of no lower revision win.
export function acceptLive(held: JsonObject | undefined, answer: unknown): JsonObject | undefined {
  const doc = asObject(answer);
  if (!doc) return held;
  if (held && revisionOf(doc) < revisionOf(held)) return held;
  // The same document again (every refresh that finds nothing new) keeps
  // the held object, so nothing that follows the document starts anew.
  if (held && JSON.stringify(held) === JSON.stringify(doc)) return held;
  return doc;
}

export function LiveProvider({ children }: { children: ReactNode }) {
  const [doc, setDoc] = useState<JsonObject | undefined>(undefined);
  const take = (answer: unknown) => setDoc((held) => acceptLive(held, answer));
  const period = readTimings(doc).liveRefreshMin * 60_000;

  useTasks((tasks) => {
    tasks.call(getLive(), take, () => undefined);
    tasks.call(refreshLive(), take, () => undefined);
  }, []);

  useTasks(
    (tasks) => tasks.every(period, () => tasks.call(refreshLive(), take, () => undefined)),
    [period],
  );

  useEffect(() => applyLook(document.documentElement, doc), [doc]);

  return <LiveContext.Provider value={doc}>{children}</LiveContext.Provider>;
}
