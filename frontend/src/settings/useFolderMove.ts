// The game folder's move on disk: the folder picker, the back end's move and
// its progress events. Held by the dialog for the page's life, so a move
// under way survives closing it.
import { useRef, useState } from "react";
import { openDialog, relocateGameDir } from "../api";
import { asObject } from "../live/values";
import { useTasks } from "../root/useTasks";
import { describeError } from "../text/errors";
import { useTx } from "../text/TextProvider";

export interface RelocateEvent {
  phase: string;
  progress: number;
  detail: string;
  done: boolean;
  error: string | null;
}

export function relocateOf(v: unknown): RelocateEvent | null {
  const o = asObject(v);
  if (!o) return null;
  const p = Number(o.progress);
  return {
    phase: typeof o.phase === "string" ? o.phase : "",
    progress: Number.isFinite(p) ? Math.min(100, Math.max(0, p)) : 0,
    detail: typeof o.detail === "string" ? o.detail : "",
    done: o.done === true,
    error: o.error === null || o.error === undefined ? null : String(o.error),
  };
}

export interface FolderMove {
  // The move under way, or null.
  move: RelocateEvent | null;
  // Asks for a folder and moves the game there; from the folder shown now.
  pick: (currentDir: string) => Promise<void>;
}

// `report` gets the banner's text: a failure, or "" when a move starts.
// `onMoved` gets the folder the game now lives in.
export function useFolderMove(report: (banner: string) => void, onMoved: (dir: string) => void): FolderMove {
  const tx = useTx();
  const [move, setMove] = useState<RelocateEvent | null>(null);
  const callbacks = useRef({ report, onMoved });
  callbacks.current = { report, onMoved };

  useTasks((tasks) => {
    tasks.listen<unknown>("relocate-status", (payload) => {
      const ev = relocateOf(payload);
      if (!ev) return;
      if (ev.error !== null) {
        setMove(null);
        callbacks.current.report(describeError(ev.error));
      } else if (ev.done) {
        setMove(null);
        if (ev.detail !== "") callbacks.current.onMoved(ev.detail);
      } else setMove(ev);
    });
  }, []);

  const pick = async (currentDir: string) => {
    let chosen: unknown;
    try {
      chosen = await openDialog({ directory: true, multiple: false, title: tx("settings.pick_folder"), defaultPath: currentDir });
    } catch (e) {
      report(describeError(e));
      return;
    }
    if (typeof chosen !== "string" || chosen === "" || chosen === currentDir) return;
    report("");
    setMove({ phase: "scan", progress: 0, detail: tx("settings.move_preparing"), done: false, error: null });
    relocateGameDir(chosen).catch((e) => {
      setMove(null);
      report(describeError(e));
    });
  };

  return { move, pick };
}
