// Whether the launcher reaches its release sources: checks of up to four
// tries at start, on demand and when the browser comes back online, and the
// notice that opens by itself when the answer is blocked or degraded.
import { createContext, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { checkUpdateAccess } from "../api";
import { asObject } from "../live/values";
import { text, type AccessState } from "./rules";

export interface UpdateAccessReport {
  github: boolean;
  known: boolean;
  latest: string;
  current: string;
  newer: boolean;
  detail: string;
}

export interface UpdateAccess {
  access: UpdateAccessReport | null;
  state: AccessState;
  dataReady: boolean;
  checking: boolean;
  attempt: number;
  noticeOpen: boolean;
  recheck: () => void;
  openNotice: () => void;
  closeNotice: () => void;
}

export const ACCESS_TRIES = 4;
export const ACCESS_RETRY_MS = 3000;

const Ctx = createContext<UpdateAccess | undefined>(undefined);

export function useUpdateAccess(): UpdateAccess {
  const v = useContext(Ctx);
  if (!v) throw new Error("useUpdateAccess вне UpdateAccessProvider");
  return v;
}

export function reportOf(v: unknown): UpdateAccessReport | null {
  const o = asObject(v);
  if (!o) return null;
  const str = (x: unknown) => (typeof x === "string" ? x : "");
  return {
    github: o.github === true,
    known: o.known === true,
    latest: str(o.latest),
    current: str(o.current),
    newer: o.newer === true,
    detail: str(o.detail),
  };
}

export function accessState(access: UpdateAccessReport | null): AccessState {
  if (!access) return "checking";
  if (!access.known) return "blocked";
  return access.github ? "ok" : "fallback";
}

export function UpdateAccessProvider({ children }: { children: ReactNode }) {
  const [access, setAccess] = useState<UpdateAccessReport | null>(null);
  const [checking, setChecking] = useState(true);
  const [attempt, setAttempt] = useState(0);
  const [noticeOpen, setNoticeOpen] = useState(false);
  const dismissed = useRef(false);
  // Each check has a number; a try, answer or retry of an older check is
  // dropped, so only one chain of tries ever runs.
  const generation = useRef(0);
  const retry = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const runTry = useCallback((gen: number, n: number, left: number) => {
    if (gen !== generation.current) return;
    setChecking(true);
    setAttempt(n);
    checkUpdateAccess()
      .then(reportOf, () => null)
      .then((answer) => {
        if (gen !== generation.current) return;
        if (answer?.known || left <= 1) {
          const report = answer ?? {
            github: false,
            known: false,
            latest: "",
            current: "",
            newer: false,
            detail: text("access.check_failed"),
          };
          setAccess(report);
          setChecking(false);
          if (!dismissed.current) setNoticeOpen(accessState(report) !== "ok");
          return;
        }
        retry.current = setTimeout(() => runTry(gen, n + 1, left - 1), ACCESS_RETRY_MS);
      });
  }, []);

  const recheck = useCallback(() => {
    clearTimeout(retry.current);
    dismissed.current = false;
    generation.current += 1;
    runTry(generation.current, 1, ACCESS_TRIES);
  }, [runTry]);

  useEffect(() => {
    recheck();
    window.addEventListener("online", recheck);
    return () => {
      window.removeEventListener("online", recheck);
      clearTimeout(retry.current);
      generation.current += 1;
    };
  }, [recheck]);

  const state = accessState(access);
  const value: UpdateAccess = {
    access,
    state,
    dataReady: state === "ok" || state === "fallback",
    checking,
    attempt,
    noticeOpen,
    recheck,
    openNotice: useCallback(() => {
      dismissed.current = false;
      setNoticeOpen(true);
    }, []),
    closeNotice: useCallback(() => {
      dismissed.current = true;
      setNoticeOpen(false);
    }, []),
  };
  return <Ctx.Provider value={value}>{children}</Ctx.Provider>;
}
