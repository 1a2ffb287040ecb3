import { createContext, useContext, useMemo, type ReactNode } from "react";
import { useLive } from "../live/LiveProvider";
import { buildTextContext, DEFAULT_TEXT, setPageOverrides, type TextContext } from "./text";

const TextCtx = createContext<TextContext>(DEFAULT_TEXT);

export const useText = (): TextContext => useContext(TextCtx);

export function TextProvider({ children }: { children: ReactNode }) {
  const live = useLive();
  const ctx = useMemo(() => buildTextContext(live), [live]);
  // Replaced on every render, so pageText follows the same overrides.
  setPageOverrides(ctx.strings);
  return <TextCtx.Provider value={ctx}>{children}</TextCtx.Provider>;
}
