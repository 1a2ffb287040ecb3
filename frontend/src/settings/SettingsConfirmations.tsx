// The settings' two confirmations over the dialog: saving a memory below the
// critical amount, and resetting the game folder.
import { useState } from "react";
import { describeReset, type ResetPreview } from "../api";
import { DialogButton, RED, Veil } from "../dialogs/parts";
import { useTasks } from "../root/useTasks";
import { useText, useTx } from "../text/TextProvider";
import { playerDataOf, riskAmount } from "./settings";
import { panelStyle, WARN } from "./settingsParts";

const bodyStyle = { flex: "0 1 auto", minHeight: 0, overflowY: "auto", display: "flex", flexDirection: "column", gap: 12 } as const;
const buttonsStyle = { display: "flex", flexWrap: "wrap", gap: 10, justifyContent: "flex-end", flexShrink: 0 } as const;

export function MemoryRiskConfirm({ memoryMb, onChange, onAccept }: { memoryMb: number; onChange: () => void; onAccept: () => void }) {
  const tx = useTx();
  return (
    <Veil name="settings-risk" z={3100} background="rgba(0,0,0,.75)" blur="blur(8px)" onVeilClick={onChange}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={tx("memory.risk_title")}
        data-dialog="settings-risk"
        style={{ ...panelStyle, width: "28rem", maxHeight: "100%", padding: "24px 26px", display: "flex", flexDirection: "column", gap: 12, border: `1px solid rgba(${RED}, .45)` }}
      >
        <div data-dialog-body tabIndex={0} className="custom-scrollbar" style={bodyStyle}>
          <h2 style={{ margin: 0, fontSize: 17, fontWeight: 700, color: WARN }}>{`⚠️ ${tx("memory.risk_title")}`}</h2>
          <p style={{ margin: 0, fontSize: 14 }}>
            {tx("memory.risk_chosen_before")} <strong data-risk-amount style={{ color: WARN }}>{riskAmount(memoryMb)}</strong> {tx("memory.risk_chosen_after")}
          </p>
          <div style={{ padding: "10px 14px", borderRadius: 14, background: `rgba(${RED}, .08)`, border: `1px solid rgba(${RED}, .22)`, fontSize: 13, lineHeight: 1.55 }}>
            {tx("memory.risk_reports_before")} <strong>{tx("memory.not_accepted")}</strong>. {tx("memory.risk_continue")} <strong>{tx("memory.risk_own")}</strong>.{" "}
            {tx("memory.risk_consequences")}
          </div>
        </div>
        <div style={buttonsStyle}>
          <DialogButton data="memory-change" onClick={onChange}>
            {tx("memory.change")}
          </DialogButton>
          <DialogButton data="memory-accept" primary={RED} onClick={onAccept}>
            {tx("memory.accept_risk")}
          </DialogButton>
        </div>
      </div>
    </Veil>
  );
}

// Reads what a reset would remove as it opens; confirming is possible only
// once that is known and the folder is not a root.
export function ResetConfirm({ onCancel, onConfirm }: { onCancel: () => void; onConfirm: () => void }) {
  const { t } = useText();
  const tx = useTx();
  const [preview, setPreview] = useState<ResetPreview | null>(null);
  useTasks((tasks) => tasks.call(describeReset(), setPreview, () => setPreview(null)), []);
  const playerData = preview ? playerDataOf(preview.entries) : [];

  return (
    <Veil name="settings-reset" z={3100} background="rgba(0,0,0,.75)" blur="blur(8px)" onVeilClick={onCancel}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={tx("reset.title")}
        data-dialog="settings-reset"
        style={{ ...panelStyle, width: "30rem", maxHeight: "100%", padding: "24px 26px", display: "flex", flexDirection: "column", gap: 12, border: `1px solid rgba(${RED}, .45)` }}
      >
        <div data-dialog-body tabIndex={0} className="custom-scrollbar" style={bodyStyle}>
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
        <div style={buttonsStyle}>
          <DialogButton data="reset-cancel" onClick={onCancel}>
            {tx("common.cancel")}
          </DialogButton>
          <DialogButton data="reset-confirm" primary={RED} disabled={!preview || preview.root} onClick={onConfirm}>
            {tx("reset.confirm")}
          </DialogButton>
        </div>
      </div>
    </Veil>
  );
}
