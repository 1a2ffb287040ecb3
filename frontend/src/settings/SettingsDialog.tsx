// The user's settings: game folder (moved on disk by the back end), memory,
// window size, extra switches and the maintenance entry points. Mounted for
// the page's life so a running folder move and the unlock clicks survive
// closing it.
import { useEffect, useRef, useState, type ReactNode } from "react";
import {
  createDesktopShortcut,
  describeReset,
  getConfig,
  getMemoryInfo,
  joinPath,
  openDialog,
  relocateGameDir,
  resolveDirectory,
  saveConfig,
  type MemoryInfo,
  type ResetPreview,
  type UserConfig,
} from "../api";
import { listen } from "../bridge";
import { DEPLOYMENT } from "../deployment";
import { Icon } from "../components/icon/Icon";
import { DialogButton, keepBreaks, RED, SKY, Veil } from "../dialogs/parts";
import { useLive } from "../live/LiveProvider";
import { readHiddenSettings, readMemorySteps } from "../live/normalise";
import { asObject } from "../live/values";
import { useLaunchActions, useLaunchStatus } from "../play/LaunchProvider";
import { describeError } from "../text/errors";
import { TEXTS, type TextKey } from "../text/keys";
import type { Params } from "../text/text";
import { useText } from "../text/TextProvider";
import { MaintenanceProgress, type MaintenanceMode } from "./MaintenanceProgress";
import {
  amountRu,
  DEFAULT_SETTINGS,
  markAlign,
  markLabel,
  memoryLabel,
  normalizeSettings,
  playerDataOf,
  RESOLUTION_PRESETS,
  riskAmount,
  sliderPosition,
  trackPercent,
} from "./settings";

const SAVED_MS = 800;

interface RelocateEvent {
  phase: string;
  progress: number;
  detail: string;
  done: boolean;
  error: string | null;
}

function relocateOf(v: unknown): RelocateEvent | null {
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

const WARN = "var(--red-400)";
const ACCENT = "var(--sky-400)";

function Section({ icon, title, name, children }: { icon?: string; title: string; name: string; children: ReactNode }) {
  return (
    <section data-settings-section={name} style={{ display: "flex", flexDirection: "column", gap: 10 }}>
      <h3 style={{ margin: 0, display: "flex", alignItems: "center", gap: 8, fontSize: 13, fontWeight: 700, color: "var(--text-strong)" }}>
        {icon ? <Icon name={icon} size={16} color="var(--sky-300)" /> : null}
        {title}
      </h3>
      {children}
    </section>
  );
}

function Switch({ name, label, on, onChange }: { name: string; label: string; on: boolean; onChange: (v: boolean) => void }) {
  return (
    <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 12, fontSize: 13 }}>
      <span>{label}</span>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={label}
        data-switch={name}
        onClick={() => onChange(!on)}
        style={{
          width: 40,
          height: 22,
          padding: 2,
          borderRadius: 999,
          border: "1px solid var(--glass-hairline)",
          background: on ? "rgba(56,189,248,.55)" : "rgba(255,255,255,.10)",
          cursor: "pointer",
          flexShrink: 0,
          transition: "background var(--dur-fast)",
        }}
      >
        <span style={{ display: "block", width: 16, height: 16, borderRadius: "50%", background: "#fff", transform: `translateX(${on ? 18 : 0}px)`, transition: "transform var(--dur-fast)" }} />
      </button>
    </div>
  );
}

const panelStyle = {
  maxWidth: "100%",
  borderRadius: 24,
  background: "var(--glass-tint-strong)",
  backdropFilter: "var(--glass-blur-thick)",
  WebkitBackdropFilter: "var(--glass-blur-thick)",
  border: "1px solid var(--glass-hairline)",
  boxShadow: "0 24px 64px rgba(0,0,0,.60), inset 0 1px 0 rgba(255,255,255,.20)",
  color: "var(--text-body)",
} as const;

const fieldStyle = {
  width: 90,
  height: 34,
  padding: "0 10px",
  borderRadius: 10,
  border: "1px solid var(--glass-hairline)",
  background: "rgba(0,0,0,.30)",
  color: "var(--text-strong)",
  fontSize: 13,
  textAlign: "center",
} as const;

export function SettingsDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useText();
  const tx = (key: TextKey, params?: Params) => t(key, TEXTS[key], params);
  const live = useLive();
  const { reloadConfig } = useLaunchActions();
  const { isLoading, isLaunched } = useLaunchStatus();
  const model = readMemorySteps(live);
  const hidden = readHiddenSettings(live);

  const [copy, setCopy] = useState<UserConfig>(DEFAULT_SETTINGS);
  // Only a record read from the file may be written back over it.
  const [loaded, setLoaded] = useState(false);
  const [memory, setMemory] = useState<MemoryInfo | null>(null);
  const [defaultDir, setDefaultDir] = useState<string | null>(null);
  const [move, setMove] = useState<RelocateEvent | null>(null);
  const [banner, setBanner] = useState("");
  const [saved, setSaved] = useState(false);
  const [shortcutMessage, setShortcutMessage] = useState("");
  const [riskOpen, setRiskOpen] = useState(false);
  const [resetOpen, setResetOpen] = useState(false);
  const [preview, setPreview] = useState<ResetPreview | null>(null);
  const [mode, setMode] = useState<MaintenanceMode>(null);
  const [secret, setSecret] = useState(false);
  // The size fields' own text, so a field being cleared reads empty rather than 0.
  const [sizeText, setSizeText] = useState<{ width?: string; height?: string }>({});
  const clicks = useRef(0);
  const steps = useRef(model.steps);
  steps.current = model.steps;

  useEffect(() => {
    if (!open) return;
    getConfig().then(
      (v) => {
        const c = normalizeSettings(v);
        setCopy(c);
        setSizeText({});
        setLoaded(true);
        if (c.memory_mb < steps.current[0]) setSecret(true);
      },
      (e) => {
        setCopy(DEFAULT_SETTINGS);
        setLoaded(false);
        setBanner(describeError(e));
      },
    );
    getMemoryInfo().then(setMemory, () => setMemory(null));
    resolveDirectory("home")
      .then((home) => joinPath(home, ".Brevanto"))
      .then(
        (label) => setDefaultDir(label),
        () => setDefaultDir("~/.Brevanto"),
      );
  }, [open]);

  useEffect(() => {
    let live = true;
    let stop: (() => void) | undefined;
    listen<unknown>("relocate-status", (e) => {
      const ev = relocateOf(e.payload);
      if (!ev) return;
      if (ev.error !== null) {
        setMove(null);
        setBanner(describeError(ev.error));
      } else if (ev.done) {
        setMove(null);
        if (ev.detail !== "") setCopy((c) => ({ ...c, game_dir: ev.detail }));
      } else setMove(ev);
    }).then(
      (un) => (live ? (stop = un) : un()),
      () => undefined,
    );
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  useEffect(() => {
    if (!saved) return;
    const id = setTimeout(() => {
      setSaved(false);
      onClose();
    }, SAVED_MS);
    return () => clearTimeout(id);
  }, [saved, onClose]);

  if (!open) return null;

  const dirLabel = defaultDir ?? tx("settings.path_loading");
  const currentDir = copy.game_dir ?? dirLabel;
  const list = secret ? model.secretSteps : model.steps;
  const marks = secret ? model.secretMarks : model.marks;
  const n = list.length;
  const critical = copy.memory_mb < model.criticalBelowMb;
  const tone = critical ? WARN : ACCENT;
  const position = sliderPosition(list, copy.memory_mb, model.criticalBelowMb);
  const filled = trackPercent(position, n);
  const limit = (model.criticalBelowMb / 1024).toFixed(0);
  const busy = isLoading || isLaunched;

  const setMemoryMb = (mb: number) => setCopy((c) => ({ ...c, memory_mb: mb, memory_manual: true }));

  const clickMark = (mb: number) => {
    if (mb !== model.steps[0]) return setMemoryMb(mb);
    clicks.current += 1;
    if (model.secretClicks > 0 && clicks.current >= model.secretClicks) {
      setSecret(true);
      setMemoryMb(model.secretSteps[0]);
    } else setMemoryMb(mb);
  };

  const pickFolder = async () => {
    let chosen: unknown;
    try {
      chosen = await openDialog({ directory: true, multiple: false, title: tx("settings.pick_folder"), defaultPath: currentDir });
    } catch (e) {
      setBanner(describeError(e));
      return;
    }
    if (typeof chosen !== "string" || chosen === "" || chosen === currentDir) return;
    setBanner("");
    setMove({ phase: "scan", progress: 0, detail: tx("settings.move_preparing"), done: false, error: null });
    relocateGameDir(chosen).catch((e) => {
      setMove(null);
      setBanner(describeError(e));
    });
  };

  const save = () => {
    setBanner("");
    const record = normalizeSettings(copy);
    setCopy(record);
    setSizeText({});
    saveConfig(record).then(
      () => {
        reloadConfig();
        setSaved(true);
      },
      (e) => setBanner(describeError(e)),
    );
  };

  const pressSave = () => (copy.memory_mb < model.criticalBelowMb ? setRiskOpen(true) : save());

  const openReset = () => {
    setPreview(null);
    setResetOpen(true);
    describeReset().then(setPreview, () => setPreview(null));
  };

  const shortcut = () => {
    setShortcutMessage("");
    createDesktopShortcut().then(
      () => setShortcutMessage(tx("settings.shortcut_done")),
      (e) => setShortcutMessage(tx("settings.shortcut_failed", { error: typeof e === "string" ? e : String(e) })),
    );
  };

  const showExtra = !hidden.has("extra") && !(hidden.has("fullscreen") && hidden.has("crash_reports"));
  const showMaintenance = !hidden.has("maintenance") && !(hidden.has("verify") && hidden.has("reset") && hidden.has("shortcut"));
  const info =
    memory && memory.system_total_mb > 0
      ? tx("settings.memory_system", { total: (memory.system_total_mb / 1024).toFixed(0), recommended: model.recommendedGb })
      : tx("settings.memory_recommended", { recommended: model.recommendedGb });
  const playerData = preview ? playerDataOf(preview.entries) : [];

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
            {hidden.has("folder") ? null : (
              <Section name="folder" icon="folder-open" title={tx("settings.game_dir")}>
                <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
                  <div
                    data-settings-dir
                    title={currentDir}
                    style={{ flex: 1, minWidth: 0, padding: "8px 12px", borderRadius: 12, background: "rgba(0,0,0,.30)", border: "1px solid var(--glass-hairline)", fontFamily: "var(--font-mono)", fontSize: 12, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}
                  >
                    {currentDir}
                  </div>
                  <DialogButton data="settings-change" disabled={move !== null} onClick={() => void pickFolder()}>
                    {tx(move ? "settings.moving" : "settings.change")}
                  </DialogButton>
                </div>
                {move ? (
                  <div data-settings-move style={{ display: "flex", flexDirection: "column", gap: 6, fontSize: 12 }}>
                    <div style={{ display: "flex", justifyContent: "space-between", gap: 10 }}>
                      <span data-move-detail style={{ minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
                        {move.detail || tx("settings.moving_files")}
                      </span>
                      <span data-move-progress style={{ color: "var(--sky-300)", fontWeight: 700 }}>{`${Math.round(move.progress)}%`}</span>
                    </div>
                    <div style={{ height: 6, borderRadius: 999, background: "rgba(255,255,255,.08)", overflow: "hidden" }}>
                      <div style={{ width: `${move.progress}%`, height: "100%", background: ACCENT, transition: "width .3s ease" }} />
                    </div>
                    <span style={{ color: "var(--text-muted)" }}>{tx("settings.moving_hint")}</span>
                  </div>
                ) : null}
              </Section>
            )}

            {hidden.has("memory") ? null : (
              <Section name="memory" icon="Cpu" title={tx("settings.memory")}>
                <div style={{ display: "flex", alignItems: "baseline", justifyContent: "space-between", gap: 10 }}>
                  <span
                    data-memory-value
                    data-critical={critical ? "true" : "false"}
                    className={critical ? "animate-pulse" : undefined}
                    style={{ fontSize: 22, fontWeight: 700, color: tone }}
                  >
                    {memoryLabel(copy.memory_mb)}
                  </span>
                  <span data-memory-info style={{ fontSize: 12, color: "var(--text-muted)" }}>{info}</span>
                </div>
                <input
                  type="range"
                  data-memory-slider
                  aria-label={tx("settings.memory")}
                  aria-valuetext={memoryLabel(copy.memory_mb)}
                  className={critical ? "animate-pulse" : undefined}
                  min={0}
                  max={Math.max(0, n - 1)}
                  step={1}
                  value={position}
                  onChange={(e) => setMemoryMb(list[Number(e.target.value)] ?? list[0])}
                  style={{
                    width: "100%",
                    accentColor: tone,
                    background: `linear-gradient(90deg, ${tone} ${filled}%, rgba(255,255,255,.12) ${filled}%)`,
                    height: 6,
                    borderRadius: 999,
                    appearance: "none",
                    WebkitAppearance: "none",
                    ["--thumb" as string]: tone,
                  }}
                />
                <div style={{ position: "relative", height: 20 }}>
                  {marks.map((m) => {
                    const at = trackPercent(list.indexOf(m), n);
                    const align = markAlign(at);
                    const on = m === copy.memory_mb;
                    return (
                      <button
                        key={m}
                        type="button"
                        data-mark={m}
                        data-on={on ? "true" : "false"}
                        onClick={() => clickMark(m)}
                        style={{
                          position: "absolute",
                          left: `${at}%`,
                          transform: align === "left" ? "none" : align === "right" ? "translateX(-100%)" : "translateX(-50%)",
                          padding: "0 2px",
                          border: "none",
                          background: "none",
                          cursor: "pointer",
                          fontSize: 11,
                          fontWeight: on ? 700 : 500,
                          color: on ? "var(--text-strong)" : m < model.criticalBelowMb ? WARN : "var(--text-muted)",
                        }}
                      >
                        {markLabel(m)}
                      </button>
                    );
                  })}
                </div>
                {critical ? (
                  <div data-memory-critical style={{ padding: "10px 14px", borderRadius: 14, background: `rgba(${RED}, .10)`, border: `1px solid rgba(${RED}, .35)`, fontSize: 12, lineHeight: 1.55, display: "flex", flexDirection: "column", gap: 6 }}>
                    <strong style={{ color: WARN }}>{`⚠️ ${tx("memory.critical_title", { amount: amountRu(copy.memory_mb), limit })}`}</strong>
                    <span>
                      {tx("memory.critical_reports_before")}{" "}
                      <u style={{ color: WARN, fontWeight: 700 }}>{tx("memory.not_accepted")}</u>{" "}
                      {tx("memory.critical_reports_after", { limit })}
                    </span>
                    <span>{tx("memory.critical_risk")}</span>
                  </div>
                ) : null}
              </Section>
            )}

            {hidden.has("resolution") ? null : (
              <Section name="resolution" icon="Monitor" title={tx("settings.resolution")}>
                <div style={{ display: "flex", flexWrap: "wrap", gap: 8 }}>
                  {RESOLUTION_PRESETS.map((p) => {
                    const on = copy.width === p.width && copy.height === p.height;
                    return (
                      <button
                        key={p.label}
                        type="button"
                        data-preset={p.label}
                        data-on={on ? "true" : "false"}
                        onClick={() => {
                          setSizeText({});
                          setCopy((c) => ({ ...c, width: p.width, height: p.height }));
                        }}
                        style={{
                          height: 32,
                          padding: "0 12px",
                          borderRadius: 10,
                          border: on ? `1px solid rgba(${SKY}, .70)` : "1px solid var(--glass-hairline)",
                          background: on ? `rgba(${SKY}, .20)` : "var(--surface-glass-control)",
                          color: "var(--text-strong)",
                          fontSize: 12,
                          cursor: "pointer",
                        }}
                      >
                        {p.label}
                      </button>
                    );
                  })}
                </div>
                <div style={{ display: "flex", alignItems: "center", gap: 8, fontSize: 12 }} className="bv-no-spin">
                  <span>W</span>
                  <input
                    type="number"
                    data-field="width"
                    aria-label={tx("settings.width")}
                    value={sizeText.width ?? String(copy.width)}
                    onChange={(e) => {
                      const v = e.target.value;
                      setSizeText((s) => ({ ...s, width: v }));
                      setCopy((c) => ({ ...c, width: Number(v) }));
                    }}
                    style={fieldStyle}
                  />
                  <span>×</span>
                  <span>H</span>
                  <input
                    type="number"
                    data-field="height"
                    aria-label={tx("settings.height")}
                    value={sizeText.height ?? String(copy.height)}
                    onChange={(e) => {
                      const v = e.target.value;
                      setSizeText((s) => ({ ...s, height: v }));
                      setCopy((c) => ({ ...c, height: Number(v) }));
                    }}
                    style={fieldStyle}
                  />
                </div>
              </Section>
            )}

            {showExtra ? (
              <Section name="extra" icon="Settings" title={tx("settings.extra")}>
                {hidden.has("fullscreen") ? null : (
                  <Switch name="fullscreen" label={tx("settings.fullscreen")} on={copy.fullscreen} onChange={(v) => setCopy((c) => ({ ...c, fullscreen: v }))} />
                )}
                {hidden.has("crash_reports") ? null : (
                  <Switch
                    name="crash_reports"
                    label={tx("settings.crash_reports")}
                    on={copy.send_crash_reports !== false}
                    onChange={(v) => setCopy((c) => ({ ...c, send_crash_reports: v }))}
                  />
                )}
              </Section>
            ) : null}

            {showMaintenance ? (
              <div style={{ borderTop: "1px solid var(--glass-hairline)", paddingTop: 18 }}>
                <Section name="maintenance" title={tx("settings.maintenance")}>
                  <div style={{ display: "flex", flexWrap: "wrap", gap: 8 }}>
                    {hidden.has("verify") ? null : (
                      <DialogButton data="settings-verify" disabled={busy} onClick={() => setMode("verify")}>
                        {tx("settings.verify")}
                      </DialogButton>
                    )}
                    {hidden.has("reset") ? null : (
                      <DialogButton data="settings-reset" disabled={busy} onClick={openReset}>
                        {tx("settings.reset")}
                      </DialogButton>
                    )}
                    {hidden.has("shortcut") ? null : (
                      <DialogButton data="settings-shortcut" onClick={shortcut}>
                        {tx("settings.shortcut")}
                      </DialogButton>
                    )}
                  </div>
                  {shortcutMessage ? (
                    <p data-shortcut-message style={{ margin: 0, fontSize: 12, color: "var(--text-muted)", ...keepBreaks }}>
                      {shortcutMessage}
                    </p>
                  ) : null}
                </Section>
              </div>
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
        <Veil name="settings-risk" z={3100} background="rgba(0,0,0,.75)" blur="blur(8px)" onVeilClick={() => setRiskOpen(false)}>
          <div
            role="dialog"
            aria-modal="true"
            aria-label={tx("memory.risk_title")}
            data-dialog="settings-risk"
            style={{ ...panelStyle, width: "28rem", maxHeight: "100%", padding: "24px 26px", display: "flex", flexDirection: "column", gap: 12, border: `1px solid rgba(${RED}, .45)` }}
          >
            <div data-dialog-body tabIndex={0} className="custom-scrollbar" style={{ flex: "0 1 auto", minHeight: 0, overflowY: "auto", display: "flex", flexDirection: "column", gap: 12 }}>
            <h2 style={{ margin: 0, fontSize: 17, fontWeight: 700, color: WARN }}>{`⚠️ ${tx("memory.risk_title")}`}</h2>
            <p style={{ margin: 0, fontSize: 14 }}>
              {tx("memory.risk_chosen_before")} <strong data-risk-amount style={{ color: WARN }}>{riskAmount(copy.memory_mb)}</strong> {tx("memory.risk_chosen_after")}
            </p>
            <div style={{ padding: "10px 14px", borderRadius: 14, background: `rgba(${RED}, .08)`, border: `1px solid rgba(${RED}, .22)`, fontSize: 13, lineHeight: 1.55 }}>
              {tx("memory.risk_reports_before")} <strong>{tx("memory.not_accepted")}</strong>. {tx("memory.risk_continue")} <strong>{tx("memory.risk_own")}</strong>.{" "}
              {tx("memory.risk_consequences")}
            </div>
            </div>
            <div style={{ display: "flex", flexWrap: "wrap", gap: 10, justifyContent: "flex-end", flexShrink: 0 }}>
              <DialogButton data="memory-change" onClick={() => setRiskOpen(false)}>
                {tx("memory.change")}
              </DialogButton>
              <DialogButton
                data="memory-accept"
                primary={RED}
                onClick={() => {
                  setRiskOpen(false);
                  save();
                }}
              >
                {tx("memory.accept_risk")}
              </DialogButton>
            </div>
          </div>
        </Veil>
      ) : null}

      {resetOpen ? (
        <Veil name="settings-reset" z={3100} background="rgba(0,0,0,.75)" blur="blur(8px)" onVeilClick={() => setResetOpen(false)}>
          <div
            role="dialog"
            aria-modal="true"
            aria-label={tx("reset.title")}
            data-dialog="settings-reset"
            style={{ ...panelStyle, width: "30rem", maxHeight: "100%", padding: "24px 26px", display: "flex", flexDirection: "column", gap: 12, border: `1px solid rgba(${RED}, .45)` }}
          >
            <div data-dialog-body tabIndex={0} className="custom-scrollbar" style={{ flex: "0 1 auto", minHeight: 0, overflowY: "auto", display: "flex", flexDirection: "column", gap: 12 }}>
            <h2 style={{ margin: 0, fontSize: 17, fontWeight: 700, color: WARN }}>{`⚠️ ${tx("reset.title")}`}</h2>
            <p style={{ margin: 0, fontSize: 13 }}>{tx("reset.body")}</p>
            <div data-reset-dir style={{ padding: "8px 12px", borderRadius: 10, background: "rgba(0,0,0,.35)", fontFamily: "var(--font-mono)", fontSize: 12, overflowWrap: "anywhere" }}>
              {preview ? preview.dir : "..."}
            </div>
            {playerData.length > 0 ? (
              <p data-reset-player-data style={{ margin: 0, fontSize: 13, color: "var(--amber-400)" }}>
                {tx("reset.player_data", { list: playerData.map((l) => t(l.key, l.fallback)).join(", ") })}
              </p>
            ) : null}
            {preview ? (
              <p data-reset-count style={{ margin: 0, fontSize: 12, color: "var(--text-muted)" }}>
                {tx("reset.count", { count: preview.entries.length })}
                {preview.foreign > 0 ? ` ${tx("reset.foreign", { count: preview.foreign })}` : ""}
              </p>
            ) : null}
            {preview?.root ? (
              <p data-reset-root style={{ margin: 0, fontSize: 13, color: WARN }}>
                {tx("reset.root")}
              </p>
            ) : null}
            </div>
            <div style={{ display: "flex", flexWrap: "wrap", gap: 10, justifyContent: "flex-end", flexShrink: 0 }}>
              <DialogButton data="reset-cancel" onClick={() => setResetOpen(false)}>
                {tx("common.cancel")}
              </DialogButton>
              <DialogButton
                data="reset-confirm"
                primary={RED}
                disabled={!preview || preview.root}
                onClick={() => {
                  setResetOpen(false);
                  setMode("reset");
                }}
              >
                {tx("reset.confirm")}
              </DialogButton>
            </div>
          </div>
        </Veil>
      ) : null}

      <MaintenanceProgress mode={mode} onClose={() => setMode(null)} />
    </>
  );
}
