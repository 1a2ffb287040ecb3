// A maintenance run on the game folder, from its start to the user's
// dismissal of the result: forced verification with repair, or reset with
// re-download. It covers the whole window and cannot be closed while it runs.
import { useState } from "react";
import { forceVerifyIntegrity, resetGameData } from "../api";
import { Icon } from "../components/icon/Icon";
import { DialogButton, keepBreaks, RED, SKY, Veil } from "../dialogs/parts";
import { asObject } from "../live/values";
import type { LaunchEvent } from "../play/LaunchProvider";
import { useTasks } from "../root/useTasks";
import { useTx } from "../text/TextProvider";
import { formatIntegrityReport, maintenanceStage } from "./maintenance";

export type MaintenanceMode = "verify" | "reset" | null;

interface Run {
  running: boolean;
  failed: boolean;
  stage: string;
  result: string | null;
  last: LaunchEvent | null;
}

const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);

function eventOf(payload: unknown): LaunchEvent | null {
  const o = asObject(payload);
  if (!o) return null;
  return {
    status: typeof o.status === "string" ? o.status : "",
    progress: num(o.progress) ?? 0,
    speed_mb_s: num(o.speed_mb_s),
    eta_seconds: num(o.eta_seconds),
    downloaded_mb: num(o.downloaded_mb),
    total_mb: num(o.total_mb),
    current_file: typeof o.current_file === "string" ? o.current_file : undefined,
  };
}

const failureText = (e: unknown): string => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export function MaintenanceProgress({ mode, onClose }: { mode: MaintenanceMode; onClose: () => void }) {
  const tx = useTx();
  const [run, setRun] = useState<Run>({ running: false, failed: false, stage: tx("maintenance.init"), result: null, last: null });

  useTasks(
    (tasks) => {
      if (mode === null) return;
      const verify = mode === "verify";
      setRun({
        running: true,
        failed: false,
        result: null,
        last: null,
        stage: tx(verify ? "maintenance.verifying" : "maintenance.resetting"),
      });
      tasks.listen<unknown>("launch-status", (payload) => {
        const ev = eventOf(payload);
        if (!ev) return;
        setRun((r) => ({
          ...r,
          stage: ev.status !== "" ? maintenanceStage(ev.status, tx) : r.stage,
          last: { ...ev, progress: r.last ? Math.max(r.last.progress, ev.progress) : ev.progress },
        }));
      });
      const finish = (failed: boolean, result: string) => setRun((r) => ({ ...r, running: false, failed, result }));
      if (verify) {
        tasks.call(
          forceVerifyIntegrity(),
          (report) => finish(false, formatIntegrityReport(report, tx)),
          (e) => finish(true, tx("maintenance.verify_error", { error: failureText(e) })),
        );
      } else {
        tasks.call(
          resetGameData(),
          (answer) => finish(false, typeof answer === "string" ? answer : String(answer ?? "")),
          (e) => finish(true, tx("maintenance.reset_error", { error: failureText(e) })),
        );
      }
    },
    // A run starts per mode; the texts it words are read as it goes.
    [mode],
  );

  if (mode === null) return null;
  const verify = mode === "verify";
  const percent = run.last ? run.last.progress : run.running ? 10 : 100;
  const bar = Math.min(100, Math.max(2, percent));
  const last = run.last;
  const subtitle = run.running
    ? tx(verify ? "maintenance.verify_running" : "maintenance.reset_running")
    : run.failed
      ? tx("maintenance.failed")
      : tx(verify ? "maintenance.verify_done" : "maintenance.reset_done");

  return (
    <Veil name="maintenance" z={3200} background="rgba(0,0,0,.85)" blur="blur(12px)">
      <div
        role="dialog"
        aria-modal="true"
        aria-label={tx(verify ? "maintenance.verify_title" : "maintenance.reset_title")}
        data-dialog="maintenance-progress"
        data-running={run.running ? "true" : "false"}
        data-failed={run.failed ? "true" : "false"}
        style={{
          width: "30rem",
          maxWidth: "100%",
          maxHeight: "100%",
          borderRadius: 24,
          padding: "28px 28px 24px",
          background: "var(--glass-tint-strong)",
          backdropFilter: "var(--glass-blur-thick)",
          WebkitBackdropFilter: "var(--glass-blur-thick)",
          border: "1px solid var(--glass-hairline)",
          boxShadow: "0 24px 64px rgba(0,0,0,.60), inset 0 1px 0 rgba(255,255,255,.20)",
          color: "var(--text-body)",
          display: "flex",
          flexDirection: "column",
          gap: 16,
        }}
      >
        <div style={{ display: "flex", alignItems: "center", gap: 14, flexShrink: 0 }}>
          <span
            data-maintenance-icon={run.running ? "spinner" : run.failed ? "warning" : "done"}
            style={{
              width: 44,
              height: 44,
              borderRadius: "50%",
              display: "inline-flex",
              alignItems: "center",
              justifyContent: "center",
              flexShrink: 0,
              background: `rgba(${run.failed ? RED : SKY}, .14)`,
              color: `rgb(${run.failed ? RED : SKY})`,
            }}
          >
            {run.running ? (
              <span
                className="animate-spin"
                style={{ width: 22, height: 22, borderRadius: "50%", border: "3px solid rgba(255,255,255,.15)", borderTopColor: "var(--sky-400)", display: "inline-block" }}
              />
            ) : (
              <Icon name={run.failed ? "triangle-alert" : "check"} size={22} />
            )}
          </span>
          <div style={{ minWidth: 0 }}>
            <h2 style={{ margin: 0, fontSize: 18, fontWeight: 700, color: "var(--text-strong)" }}>
              {tx(verify ? "maintenance.verify_title" : "maintenance.reset_title")}
            </h2>
            <p data-maintenance-subtitle style={{ margin: "4px 0 0", fontSize: 13, color: "var(--text-muted)" }}>
              {subtitle}
            </p>
          </div>
        </div>

        {run.running ? (
          <div
            data-maintenance-panel
            style={{ padding: 14, borderRadius: 16, background: "rgba(255,255,255,.05)", border: "1px solid var(--glass-hairline)", display: "flex", flexDirection: "column", gap: 10 }}
          >
            <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 10, fontSize: 13 }}>
              <span data-maintenance-stage style={{ minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
                {run.stage}
              </span>
              <span
                data-maintenance-percent
                style={{ padding: "2px 8px", borderRadius: 999, background: `rgba(${SKY}, .16)`, color: "var(--sky-300)", fontWeight: 700, fontSize: 12 }}
              >
                {`${Math.round(percent)}%`}
              </span>
            </div>
            <div style={{ height: 8, borderRadius: 999, background: "rgba(255,255,255,.08)", overflow: "hidden" }}>
              <div
                data-maintenance-bar
                style={{ width: `${bar}%`, height: "100%", borderRadius: 999, background: "linear-gradient(90deg, var(--sky-400), var(--sky-200))", transition: "width .3s ease" }}
              />
            </div>
            {last?.current_file ? (
              <div
                data-maintenance-file
                title={last.current_file}
                style={{ fontFamily: "var(--font-mono)", fontSize: 11, color: "var(--text-muted)", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}
              >
                {`📄 ${last.current_file}`}
              </div>
            ) : null}
            {last && (last.total_mb ?? 0) > 0 ? (
              <div data-maintenance-size style={{ display: "flex", justifyContent: "space-between", gap: 10, fontSize: 12, color: "var(--text-muted)" }}>
                <span>{tx("maintenance.progress", { done: (last.downloaded_mb ?? 0).toFixed(1), total: (last.total_mb ?? 0).toFixed(1) })}</span>
                <span data-maintenance-speed>
                  {(last.speed_mb_s ?? 0) > 0 ? tx("maintenance.speed", { speed: (last.speed_mb_s ?? 0).toFixed(2) }) : tx("common.loading")}
                  {(last.eta_seconds ?? 0) > 0 ? ` · ${tx("maintenance.eta", { eta: last.eta_seconds })}` : ""}
                </span>
              </div>
            ) : null}
          </div>
        ) : (
          <>
            {/* A long report scrolls; the button under it stays in view. */}
            <p
              data-maintenance-result
              data-dialog-body
              tabIndex={0}
              className="custom-scrollbar"
              style={{ margin: 0, flex: "0 1 auto", minHeight: 0, overflowY: "auto", fontSize: 14, lineHeight: 1.55, color: run.failed ? "var(--red-400)" : "var(--sky-300)", ...keepBreaks }}
            >
              {run.result}
            </p>
            <div style={{ display: "flex", justifyContent: "flex-end", flexShrink: 0 }}>
              <DialogButton data="maintenance-ok" primary={SKY} onClick={onClose}>
                {tx("common.ok")}
              </DialogButton>
            </div>
          </>
        )}
      </div>
    </Veil>
  );
}
