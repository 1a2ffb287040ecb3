// The launch state of the page: the user's settings as far as Play needs
// them, the nickname rule, the device-ban watch, the launch events and the
// call of `start_game`.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { checkDeviceBan, exitProcess, getConfig, saveConfig, startGame, type BanInfo, type UserConfig } from "../api";
import { useLive } from "../live/LiveProvider";
import { readLaunchRules, readTimings } from "../live/normalise";
import { asObject } from "../live/values";
import { useTasks } from "../root/useTasks";
import { describeError } from "../text/errors";
import { banFromEvent, banOf, checkNickname, nickValid, text, type NickRule } from "./rules";

export type LaunchStatus = "idle" | "loading" | "launched";

export interface LaunchEvent {
  status: string;
  progress: number;
  speed_mb_s?: number;
  eta_seconds?: number;
  downloaded_mb?: number;
  total_mb?: number;
  current_file?: string;
}

export interface LaunchState {
  status: LaunchStatus;
  progress: LaunchEvent | null;
  userConfig: UserConfig;
  nickError: string;
  errorModal: string;
  crashModal: boolean;
  ban: BanInfo | null;
  banNoticeOpen: boolean;
  isLoading: boolean;
  isLaunched: boolean;
  nickValid: boolean;
  canPlay: boolean;
  setNick: (name: string) => void;
  reloadConfig: () => void;
  play: () => Promise<void>;
  quit: () => Promise<void>;
  openBanNotice: () => void;
  closeBanNotice: () => void;
  setErrorModal: (message: string) => void;
  setCrashModal: (open: boolean) => void;
}

// What the page holds before the stored settings have been read. It is never
// saved: `save_config` replaces the file whole.
export const INITIAL_USER_CONFIG: UserConfig = {
  username: "",
  memory_mb: 5120,
  memory_manual: false,
  width: 1280,
  height: 720,
  game_dir: null,
  fullscreen: false,
  send_crash_reports: true,
  security_notice_accepted: false,
  shortcut_created: false,
};

const Ctx = createContext<LaunchState | undefined>(undefined);

export function useLaunch(): LaunchState {
  const v = useContext(Ctx);
  if (!v) throw new Error("useLaunch вне LaunchProvider");
  return v;
}

function launchEventOf(v: unknown): LaunchEvent | null {
  const o = asObject(v);
  if (!o) return null;
  const p = Number(o.progress);
  return { ...(o as object), status: typeof o.status === "string" ? o.status : "", progress: Number.isFinite(p) ? Math.min(100, Math.max(0, p)) : 0 } as LaunchEvent;
}

export function LaunchProvider({ children }: { children: ReactNode }) {
  const live = useLive();
  const rules = readLaunchRules(live, Date.now());
  const rule: NickRule = useMemo(
    () => ({ min: rules.nickMin, max: rules.nickMax, chars: rules.nickChars }),
    [rules.nickMin, rules.nickMax, rules.nickChars],
  );
  const banRecheckSec = readTimings(live).banRecheckSec;

  const [status, setStatusState] = useState<LaunchStatus>("idle");
  const [progress, setProgress] = useState<LaunchEvent | null>(null);
  const [userConfig, setUserConfig] = useState<UserConfig>(INITIAL_USER_CONFIG);
  const [nickError, setNickError] = useState("");
  const [errorModal, setErrorModal] = useState("");
  const [crashModal, setCrashModal] = useState(false);
  const [ban, setBanState] = useState<BanInfo | null>(null);
  const [banNoticeOpen, setBanNoticeOpen] = useState(false);

  // Read synchronously by `play` and the event handlers, which may run
  // between renders.
  const now = useRef({ status, ban, userConfig, rule, loaded: false, typed: null as string | null });
  now.current.rule = rule;
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const setStatus = useCallback((s: LaunchStatus) => {
    now.current.status = s;
    setStatusState(s);
  }, []);
  const setBan = useCallback((b: BanInfo | null) => {
    now.current.ban = b;
    setBanState(b);
  }, []);
  const setConfig = useCallback((c: UserConfig) => {
    now.current.userConfig = c;
    setUserConfig(c);
  }, []);

  const applyConfig = useCallback(
    (answer: unknown) => {
      const a = asObject(answer);
      if (!a) return;
      let config = { ...INITIAL_USER_CONFIG, ...(a as Partial<UserConfig>) } as UserConfig;
      if (typeof config.username !== "string") config = { ...config, username: "" };
      const first = !now.current.loaded;
      now.current.loaded = true;
      // A name typed before the settings were read is the user's latest word.
      const typed = first ? now.current.typed : null;
      if (typed !== null) config = { ...config, username: typed };
      setConfig(config);
      const complaint = checkNickname(config.username, now.current.rule);
      setNickError(complaint);
      if (typed !== null && complaint === "" && typed.trim() !== "") saveConfig(config).catch(() => undefined);
    },
    [setConfig],
  );

  const reloadConfig = useCallback(() => {
    getConfig().then(
      (answer) => {
        if (alive.current) applyConfig(answer);
      },
      () => undefined,
    );
  }, [applyConfig]);

  const setNick = useCallback(
    (name: string) => {
      const config = { ...now.current.userConfig, username: name };
      setConfig(config);
      const complaint = checkNickname(name, now.current.rule);
      setNickError(complaint);
      if (!now.current.loaded) {
        now.current.typed = name;
        return;
      }
      if (complaint === "" && name.trim() !== "") saveConfig(config).catch(() => undefined);
    },
    [setConfig],
  );

  // Settings and the launch events, anew whenever the nickname rule changes.
  useTasks(
    (tasks) => {
      tasks.call(getConfig(), applyConfig, () => undefined);
      tasks.listen<unknown>("launch-status", (payload) => {
        const report = launchEventOf(payload);
        if (!report) return;
        setProgress((held) => (held ? { ...report, progress: Math.max(held.progress, report.progress) } : report));
        // Only a launch that is under way can have started a game: a 100 %
        // report of a self-update, verification or reset leaves it idle.
        if (report.progress === 100 && now.current.status === "loading") setStatus("launched");
      });
      tasks.listen<unknown>("launch-error", (payload) => {
        setErrorModal(describeError(payload));
        setStatus("idle");
        setProgress(null);
      });
      tasks.listen<unknown>("game-closed", (payload) => {
        setStatus("idle");
        setProgress(null);
        if (asObject(payload)?.crashed === true) setCrashModal(true);
      });
      tasks.listen<unknown>("hwid-banned", (payload) => {
        setBan(banFromEvent(payload));
        setBanNoticeOpen(true);
      });
    },
    [rule],
  );

  // The device-ban watch: 800 ms after the last change of the name, then on
  // the live period.
  const username = userConfig.username;
  useTasks(
    (tasks) => {
      const check = () =>
        tasks.call(
          checkDeviceBan(username.trim()),
          (answer) => setBan(banOf(answer)),
          () => undefined,
        );
      tasks.after(800, () => {
        check();
        tasks.every(banRecheckSec * 1000, check);
      });
    },
    [username, banRecheckSec],
  );

  const play = useCallback(async () => {
    const held = now.current;
    if (held.ban) {
      setBanNoticeOpen(true);
      return;
    }
    if (held.status !== "idle") return;
    const name = held.userConfig.username;
    const complaint = checkNickname(name, held.rule);
    if (complaint !== "" || name.trim() === "") {
      setErrorModal(complaint || text("nick.empty"));
      return;
    }
    window.dispatchEvent(new Event("play-started"));
    setStatus("loading");
    setProgress(null);
    try {
      await startGame();
    } catch (e) {
      if (!alive.current) return;
      setErrorModal(describeError(e));
      setStatus("idle");
      setProgress(null);
    }
  }, [setStatus]);

  const quit = useCallback(async () => {
    try {
      await exitProcess(0);
    } catch (e) {
      if (alive.current) setErrorModal(describeError(e));
    }
  }, []);

  const valid = nickValid(username, nickError);
  const value: LaunchState = {
    status,
    progress,
    userConfig,
    nickError,
    errorModal,
    crashModal,
    ban,
    banNoticeOpen,
    isLoading: status === "loading",
    isLaunched: status === "launched",
    nickValid: valid,
    canPlay: status === "idle" && valid && ban === null,
    setNick,
    reloadConfig,
    play,
    quit,
    openBanNotice: useCallback(() => setBanNoticeOpen(true), []),
    closeBanNotice: useCallback(() => setBanNoticeOpen(false), []),
    setErrorModal,
    setCrashModal,
  };
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}
