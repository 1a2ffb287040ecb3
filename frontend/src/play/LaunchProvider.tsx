// The launch state of the page: the user's settings as far as Play needs
// them, the nickname rule, the device-ban watch, the launch events and the
// call of `start_game`.
import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";
import { checkDeviceBan, exitProcess, getConfig, saveConfig, startGame, type BanInfo, type UserConfig } from "../api";
import { useLive } from "../live/LiveProvider";
import { readLaunchRules, readTimings } from "../live/normalise";
import { asObject } from "../live/values";
import { useMounted } from "../root/useMounted";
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

// Everything at once, for a reader that shows most of it (the dock).
export interface LaunchState extends LaunchConfigState, LaunchStatusState, LaunchBanState, LaunchDialogsState, LaunchActions {
  progress: LaunchEvent | null;
  canPlay: boolean;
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

// The launch state is held in separate values, each memoised, so a reader
// follows only what it shows: a progress report (several a second during a
// sync) re-renders the dock alone, not the news deck or the sidebar.
export interface LaunchConfigState {
  userConfig: UserConfig;
  nickError: string;
  nickValid: boolean;
}

export interface LaunchStatusState {
  status: LaunchStatus;
  isLoading: boolean;
  isLaunched: boolean;
}

export interface LaunchBanState {
  ban: BanInfo | null;
  banNoticeOpen: boolean;
}

export interface LaunchDialogsState {
  errorModal: string;
  crashModal: boolean;
}

// Stable for the provider's life.
export interface LaunchActions {
  setNick: (name: string) => void;
  reloadConfig: () => void;
  play: () => Promise<void>;
  quit: () => Promise<void>;
  openBanNotice: () => void;
  closeBanNotice: () => void;
  setErrorModal: (message: string) => void;
  setCrashModal: (open: boolean) => void;
  // Calls the listener each time Play starts a launch, until the returned
  // function is called.
  onPlayStarted: (listener: () => void) => () => void;
}

const ConfigCtx = createContext<LaunchConfigState | undefined>(undefined);
const StatusCtx = createContext<LaunchStatusState | undefined>(undefined);
const ProgressCtx = createContext<{ progress: LaunchEvent | null } | undefined>(undefined);
const BanCtx = createContext<LaunchBanState | undefined>(undefined);
const DialogsCtx = createContext<LaunchDialogsState | undefined>(undefined);
const ActionsCtx = createContext<LaunchActions | undefined>(undefined);

function need<T>(v: T | undefined): T {
  if (v === undefined) throw new Error("useLaunch вне LaunchProvider");
  return v;
}

export const useLaunchConfig = (): LaunchConfigState => need(useContext(ConfigCtx));
export const useLaunchStatus = (): LaunchStatusState => need(useContext(StatusCtx));
export const useLaunchProgress = (): LaunchEvent | null => need(useContext(ProgressCtx)).progress;
export const useLaunchBan = (): LaunchBanState => need(useContext(BanCtx));
export const useLaunchDialogs = (): LaunchDialogsState => need(useContext(DialogsCtx));
export const useLaunchActions = (): LaunchActions => need(useContext(ActionsCtx));

// All of it, for a reader that shows all of it (the dock).
export function useLaunch(): LaunchState {
  const config = useLaunchConfig();
  const status = useLaunchStatus();
  const progress = useLaunchProgress();
  const ban = useLaunchBan();
  const dialogs = useLaunchDialogs();
  const actions = useLaunchActions();
  return {
    ...config,
    ...status,
    progress,
    ...ban,
    ...dialogs,
    ...actions,
    canPlay: status.status === "idle" && config.nickValid && ban.ban === null,
  };
}

const sameBan = (a: BanInfo | null, b: BanInfo | null) => a === b || (a !== null && b !== null && JSON.stringify(a) === JSON.stringify(b));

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
  const [errorModal, setErrorModal] = useState("");
  const [crashModal, setCrashModal] = useState(false);
  const [ban, setBanState] = useState<BanInfo | null>(null);
  const [banNoticeOpen, setBanNoticeOpen] = useState(false);

  // Read synchronously by `play` and the event handlers, which may run
  // between renders. The nickname rule is read from here where a name is
  // judged, so a new rule from the live document neither reads the settings
  // again (over what the player is typing) nor drops the event listeners.
  const now = useRef({ status, ban, userConfig, rule, loaded: false, typed: null as string | null });
  now.current.rule = rule;
  const alive = useMounted();
  const starts = useRef(new Set<() => void>());
  const onPlayStarted = useCallback((listener: () => void) => {
    // Wrapped, so a listener taken twice holds two places and each stop
    // ends its own.
    const entry = () => listener();
    starts.current.add(entry);
    return () => {
      starts.current.delete(entry);
    };
  }, []);

  const setStatus = useCallback((s: LaunchStatus) => {
    now.current.status = s;
    setStatusState(s);
  }, []);
  const setBan = useCallback((b: BanInfo | null) => {
    // A recheck that answers the same ban keeps the held record, and with it
    // every reader of the ban unrendered.
    if (sameBan(now.current.ban, b)) return;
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
      if (typed !== null && checkNickname(typed, now.current.rule) === "" && typed.trim() !== "") saveConfig(config).catch(() => undefined);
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
      if (!now.current.loaded) {
        now.current.typed = name;
        return;
      }
      if (checkNickname(name, now.current.rule) === "" && name.trim() !== "") saveConfig(config).catch(() => undefined);
    },
    [setConfig],
  );

  // The settings and the launch events, once: a listener taken anew would
  // leave a gap in which events are lost.
  useTasks((tasks) => {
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
  }, []);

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
    for (const listener of [...starts.current]) listener();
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

  // Judged under the rule in force now: a new rule re-words the complaint
  // about the name as it stands.
  const nickError = useMemo(() => checkNickname(username, rule), [username, rule]);
  const configValue = useMemo(
    () => ({ userConfig, nickError, nickValid: nickValid(username, nickError) }),
    [userConfig, nickError, username],
  );
  const statusValue = useMemo(() => ({ status, isLoading: status === "loading", isLaunched: status === "launched" }), [status]);
  const progressValue = useMemo(() => ({ progress }), [progress]);
  const banValue = useMemo(() => ({ ban, banNoticeOpen }), [ban, banNoticeOpen]);
  const dialogsValue = useMemo(() => ({ errorModal, crashModal }), [errorModal, crashModal]);
  const actions = useMemo<LaunchActions>(
    () => ({
      setNick,
      reloadConfig,
      play,
      quit,
      openBanNotice: () => setBanNoticeOpen(true),
      closeBanNotice: () => setBanNoticeOpen(false),
      setErrorModal,
      setCrashModal,
      onPlayStarted,
    }),
    [setNick, reloadConfig, play, quit, onPlayStarted],
  );

  return (
    <ActionsCtx.Provider value={actions}>
      <ConfigCtx.Provider value={configValue}>
        <StatusCtx.Provider value={statusValue}>
          <ProgressCtx.Provider value={progressValue}>
            <BanCtx.Provider value={banValue}>
              <DialogsCtx.Provider value={dialogsValue}>{children}</DialogsCtx.Provider>
            </BanCtx.Provider>
          </ProgressCtx.Provider>
        </StatusCtx.Provider>
      </ConfigCtx.Provider>
    </ActionsCtx.Provider>
  );
}
