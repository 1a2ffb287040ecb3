import { createContext, useCallback, useContext, useMemo, type ReactNode } from "react";
import { useLive } from "../live/LiveProvider";
import { TEXTS, type TextKey } from "./keys";
import { buildTextContext, DEFAULT_TEXT, setPageOverrides, type Params, type TextContext, type Tx } from "./text";

const TextCtx = createContext<TextContext>(DEFAULT_TEXT);

export const useText = (): TextContext => useContext(TextCtx);

// A page text by its key, with the key's built-in fallback and the live
// document's override.
export function useTx(): Tx {
  const { t } = useText();
  return useCallback((key: TextKey, params?: Params) => t(key, TEXTS[key], params), [t]);
}

export function TextProvider({ children }: { children: ReactNode }) {
  const live = useLive();
  const ctx = useMemo(() => buildTextContext(live), [live]);
  // Replaced on every render, so pageText follows the same overrides.
  setPageOverrides(ctx.strings);
  return <TextCtx.Provider value={ctx}>{children}</TextCtx.Provider>;
}
