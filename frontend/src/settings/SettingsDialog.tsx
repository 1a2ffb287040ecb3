// The user's settings: game folder (moved on disk by the back end), memory,
// window size, extra switches and the maintenance entry points. Mounted for
// the page's life so a running folder move and the unlock clicks survive
// closing it.
import { useEffect, useRef, useState } from "react";
import { getConfig, saveConfig, type UserConfig } from "../api";
import { DEPLOYMENT } from "../deployment";
import { Icon } from "../components/icon/Icon";
import { DialogButton, keepBreaks, RED, SKY, Veil } from "../dialogs/parts";
import { useLive } from "../live/LiveProvider";
import { readHiddenSettings, readMemorySteps } from "../live/normalise";
import { useLaunchActions, useLaunchStatus } from "../play/LaunchProvider";
import { useTasks } from "../root/useTasks";
import { describeError } from "../text/errors";
import { useTx } from "../text/TextProvider";
import { ExtrasSection } from "./ExtrasSection";
import { FolderSection, useDefaultDir } from "./FolderSection";
import { MaintenanceProgress, type MaintenanceMode } from "./MaintenanceProgress";
import { MaintenanceSection, useShortcut } from "./MaintenanceSection";
import { MemorySection, useSecretSteps, useSystemMemory } from "./MemorySection";
import { DEFAULT_SETTINGS, normalizeSettings } from "./settings";
import { MemoryRiskConfirm, ResetConfirm } from "./SettingsConfirmations";
import { panelStyle } from "./settingsParts";
import { SizeSection } from "./SizeSection";
import { useFolderMove } from "./useFolderMove";

const SAVED_MS = 800;

export function SettingsDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const tx = useTx();
  const live = useLive();
  const { reloadConfig } = useLaunchActions();
  const { isLoading, isLaunched } = useLaunchStatus();
  const model = readMemorySteps(live);
  const hidden = readHiddenSettings(live);

  const [copy, setCopy] = useState<UserConfig>(DEFAULT_SETTINGS);
  // Only a record read from the file may be written back over it.
  const [loaded, setLoaded] = useState(false);
  // Counts the times the copy was set from the file or saved.
  const [readings, setReadings] = useState(0);
  const [banner, setBanner] = useState("");
  const [saved, setSaved] = useState(false);
  const [riskOpen, setRiskOpen] = useState(false);
  const [resetOpen, setResetOpen] = useState(false);
  const [mode, setMode] = useState<MaintenanceMode>(null);
  const memory = useSystemMemory(open);
  const defaultDir = useDefaultDir(open);
  const secret = useSecretSteps(model);
  const shortcut = useShortcut();
  const folder = useFolderMove(setBanner, (dir) => setCopy((c) => ({ ...c, game_dir: dir })));
  const steps = useRef(model.steps);
  steps.current = model.steps;

  useTasks(
    (tasks) => {
      if (!open) return;
      tasks.call(
        getConfig(),
        (v) => {
          const c = normalizeSettings(v);
          setCopy(c);
          setReadings((n) => n + 1);
          setLoaded(true);
          if (c.memory_mb < steps.current[0]) secret.reveal();
        },
        (e) => {
          setCopy(DEFAULT_SETTINGS);
          setLoaded(false);
          setBanner(describeError(e));
        },
      );
    },
    [open],
  );

  useEffect(() => {
    if (!saved) return;
    const id = setTimeout(() => {
      setSaved(false);
      onClose();
    }, SAVED_MS);
    return () => clearTimeout(id);
  }, [saved, onClose]);

  if (!open) return null;

  const currentDir = copy.game_dir ?? defaultDir ?? tx("settings.path_loading");
  const move = folder.move;
  const busy = isLoading || isLaunched;
  const setMemoryMb = (mb: number) => setCopy((c) => ({ ...c, memory_mb: mb, memory_manual: true }));

  const save = () => {
    setBanner("");
    const record = normalizeSettings(copy);
    setCopy(record);
    setReadings((n) => n + 1);
    saveConfig(record).then(
      () => {
        reloadConfig();
        setSaved(true);
      },
      (e) => setBanner(describeError(e)),
    );
  };

  const pressSave = () => (copy.memory_mb < model.criticalBelowMb ? setRiskOpen(true) : save());

  const showExtra = !hidden.has("extra") && !(hidden.has("fullscreen") && hidden.has("crash_reports"));
  const showMaintenance = !hidden.has("maintenance") && !(hidden.has("verify") && hidden.has("reset") && hidden.has("shortcut"));

  return (
    <>
      <Veil name="settings" z={3000} background="rgba(0,0,0,.70)" blur="blur(8px)" onVeilClick={onClose}>
        <div
          role="dialog"
          aria-modal="true"
          aria-label={tx("settings.title")}
          data-dialog="settings"
          style={{ ...panelStyle, width: "36rem", maxHeight: "100%", display: "flex", flexDirection: "column", overflow: "hidden", animation: "modal-in .25s ease" }}
        >
          <header style={{ display: "flex", alignItems: "center", justifyContent: "space-between", padding: "18px 24px", borderBottom: "1px solid var(--glass-hairline)" }}>
            <h2 style={{ margin: 0, fontSize: 18, fontWeight: 700, color: "var(--text-strong)" }}>{tx("settings.title")}</h2>
            <button
              type="button"
              data-button="settings-close"
              aria-label={tx("common.close")}
              onClick={onClose}
              style={{ width: 30, height: 30, borderRadius: 999, border: "none", background: "var(--surface-glass-control)", color: "var(--text-body)", cursor: "pointer", display: "inline-flex", alignItems: "center", justifyContent: "center" }}
            >
              <Icon name="X" size={16} />
            </button>
          </header>

          <div data-settings-body style={{ flex: 1, minHeight: 0, overflowY: "auto", padding: "18px 24px", display: "flex", flexDirection: "column", gap: 22 }}>
            {hidden.has("folder") ? null : <FolderSection dir={currentDir} move={move} onChange={() => void folder.pick(currentDir)} />}
            {hidden.has("memory") ? null : (
              <MemorySection
                memoryMb={copy.memory_mb}
                model={model}
                secret={secret.secret}
                memory={memory}
                onMemory={setMemoryMb}
                onMark={(mb) => setMemoryMb(secret.markChoice(mb))}
              />
            )}
            {hidden.has("resolution") ? null : (
              <SizeSection width={copy.width} height={copy.height} reading={readings} onSize={(size) => setCopy((c) => ({ ...c, ...size }))} />
            )}
            {showExtra ? (
              <ExtrasSection
                hidden={hidden}
                fullscreen={copy.fullscreen}
                crashReports={copy.send_crash_reports !== false}
                onFullscreen={(v) => setCopy((c) => ({ ...c, fullscreen: v }))}
                onCrashReports={(v) => setCopy((c) => ({ ...c, send_crash_reports: v }))}
              />
            ) : null}
            {showMaintenance ? (
              <MaintenanceSection
                hidden={hidden}
                busy={busy}
                shortcutMessage={shortcut.message}
                onVerify={() => setMode("verify")}
                onReset={() => setResetOpen(true)}
                onShortcut={shortcut.create}
              />
            ) : null}
          </div>

          {banner ? (
            <div data-settings-banner style={{ margin: "0 24px 12px", padding: "10px 14px", borderRadius: 12, background: `rgba(${RED}, .12)`, border: `1px solid rgba(${RED}, .40)`, color: "var(--red-400)", fontSize: 12, ...keepBreaks }}>
              {banner}
            </div>
          ) : null}

          <footer style={{ display: "flex", alignItems: "center", gap: 10, padding: "14px 24px", borderTop: "1px solid var(--glass-hairline)" }}>
            <span data-settings-version style={{ flex: 1, fontSize: 11, color: "var(--text-faint)" }}>{`Brevanto v${DEPLOYMENT.version}`}</span>
            <DialogButton data="settings-cancel" onClick={onClose}>
              {tx("common.cancel")}
            </DialogButton>
            <DialogButton data="settings-save" primary={SKY} disabled={saved || !loaded || move !== null} onClick={pressSave}>
              {tx(saved ? "settings.saved" : "common.save")}
            </DialogButton>
          </footer>
        </div>
      </Veil>

      {riskOpen ? (
        <MemoryRiskConfirm
          memoryMb={copy.memory_mb}
          onChange={() => setRiskOpen(false)}
          onAccept={() => {
            setRiskOpen(false);
            save();
          }}
        />
      ) : null}

      {resetOpen ? (
        <ResetConfirm
          onCancel={() => setResetOpen(false)}
          onConfirm={() => {
            setResetOpen(false);
            setMode("reset");
          }}
        />
      ) : null}

      <MaintenanceProgress mode={mode} onClose={() => setMode(null)} />
    </>
  );
}
