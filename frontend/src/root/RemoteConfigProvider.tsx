// The remote settings: built-in defaults, then the cached copy, then the
// copy built from the verified live document. Once a fresh copy has been
// merged, a later answer of the cache is dropped: it cannot undo it.
import { createContext, useCallback, useContext, useRef, useState, type ReactNode } from "react";
import { fetchRemoteSettings, getRemoteConfig, type RemoteConfig } from "../api";
import { DEPLOYMENT } from "../deployment";
import { asObject, imageRef } from "../live/values";
import { useMounted } from "./useMounted";
import { useTasks } from "./useTasks";

export interface RemoteConfigState {
  config: RemoteConfig;
  loading: boolean;
  refresh: () => Promise<void>;
}

export const INITIAL_REMOTE_CONFIG: RemoteConfig = {
  link_telegram: DEPLOYMENT.channel,
  link_discord: DEPLOYMENT.chat,
  link_shop: "",
  link_news: "",
  enable_news: true,
  launcher_bg: "",
  launcher_logo: "",
  ui_mirrors: [],
  java_args: "",
};

const Ctx = createContext<RemoteConfigState | undefined>(undefined);

export function useRemoteConfig(): RemoteConfigState {
  const v = useContext(Ctx);
  if (!v) throw new Error("useRemoteConfig должен использоваться внутри RemoteConfigProvider");
  return v;
}

// Member by member; the two picture addresses only when they are a
// picture reference the page may show.
export function mergeRemote(config: RemoteConfig, answer: unknown): RemoteConfig {
  const a = asObject(answer);
  if (!a || Object.keys(a).length === 0) return config;
  const next: RemoteConfig = { ...config };
  for (const key of Object.keys(INITIAL_REMOTE_CONFIG) as Array<keyof RemoteConfig>) {
    if (!Object.hasOwn(a, key)) continue;
    const v = a[key];
    const d = INITIAL_REMOTE_CONFIG[key];
    if (key === "launcher_bg" || key === "launcher_logo") {
      next[key] = typeof v === "string" ? (imageRef(v.trim()) ?? "") : "";
    } else if (Array.isArray(d)) {
      if (Array.isArray(v)) next.ui_mirrors = v.filter((x): x is string => typeof x === "string");
    } else if (typeof v === typeof d) {
      (next as unknown as Record<string, unknown>)[key] = v;
    }
  }
  return next;
}

export function RemoteConfigProvider({ children }: { children: ReactNode }) {
  const [config, setConfig] = useState<RemoteConfig>(INITIAL_REMOTE_CONFIG);
  const [loading, setLoading] = useState(true);
  const fresh = useRef(false);
  const alive = useMounted();

  const refresh = useCallback(async () => {
    try {
      const answer = await fetchRemoteSettings();
      if (!alive.current) return;
      if (asObject(answer) && Object.keys(answer as object).length > 0) fresh.current = true;
      setConfig((c) => mergeRemote(c, answer));
    } catch (e) {
      console.warn("Не удалось обновить настройки с сервера:", e);
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);

  useTasks((tasks) => {
    tasks.call(
      getRemoteConfig(),
      (answer) => {
        if (!fresh.current) setConfig((c) => mergeRemote(c, answer));
      },
      () => undefined,
    );
    void refresh();
  }, []);

  return <Ctx.Provider value={{ config, loading, refresh }}>{children}</Ctx.Provider>;
}
