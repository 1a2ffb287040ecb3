// The notice of a device ban: who, why and until when, as the session
// service reported it. Every member is the service's text, shown as text.
import type { BanInfo } from "../api";
import { keepBreaks, Veil } from "../dialogs/parts";
import { banEnd, coversDevice, isPermanentBan, russianDateTime, text } from "./rules";

export function BanNotice({ info, onClose }: { info: BanInfo; onClose: () => void }) {
  const forever = isPermanentBan(info);
  const end = banEnd(info);
  const rows: Array<[string, string, string]> = [];
  if (info.reason.trim() !== "") rows.push(["reason", text("ban.reason"), info.reason]);
  if (info.actor.trim() !== "") rows.push(["actor", text("ban.actor"), info.actor]);
  const until = forever ? text("ban.until_forever") : end !== undefined ? russianDateTime(end) : text("ban.until_unknown");
  return (
    <Veil name="ban" z={10001} background="rgba(0,0,0,.85)" blur="blur(12px)">
      <div
        role="alertdialog"
        aria-modal="true"
        aria-label={text("ban.aria")}
        data-dialog="ban"
        style={{
          width: "34rem",
          maxWidth: "100%",
          maxHeight: "100%",
          display: "flex",
          flexDirection: "column",
          overflow: "hidden",
          borderRadius: 24,
          background: "#1A1214",
          border: "2px solid rgba(239,68,68,.60)",
          boxShadow: "0 0 90px rgba(239,68,68,0.4)",
          color: "#f3e8e8",
        }}
      >
        <div
          style={{
            display: "flex",
            alignItems: "center",
            gap: 12,
            flexShrink: 0,
            padding: "20px 28px",
            background: "rgba(239,68,68,.14)",
            borderBottom: "1px solid rgba(239,68,68,.30)",
          }}
        >
          <span style={{ fontSize: 26, lineHeight: 1 }}>⛔</span>
          <h2 data-ban-title style={{ margin: 0, fontSize: 20, fontWeight: 800, letterSpacing: ".02em", color: "#fecaca" }}>
            {forever ? text("ban.title_forever") : text("ban.title")}
          </h2>
        </div>
        <div
          data-dialog-body
          tabIndex={0}
          className="custom-scrollbar"
          style={{ flex: "0 1 auto", minHeight: 0, overflowY: "auto", padding: "20px 28px", display: "flex", flexDirection: "column", gap: 14, fontSize: 14, lineHeight: 1.55 }}
        >
          {coversDevice(info) ? (
            <p data-ban-device style={{ margin: 0, ...keepBreaks }}>
              {text("ban.device")}
              {info.nicks.trim() !== "" ? (
                <>
                  {". "}
                  {text("ban.device_nicks")}{" "}
                  <span data-ban-nicks style={{ fontFamily: "var(--font-mono)", color: "#f87171" }}>
                    {info.nicks}
                  </span>
                </>
              ) : null}
              {". "}
              {text("ban.other_nick")}
            </p>
          ) : info.nicks.trim() !== "" && info.status === "" ? (
            // A refusal that came as plain text: the service's own words.
            <p data-ban-nicks style={{ margin: 0, fontFamily: "var(--font-mono)", color: "#f87171", ...keepBreaks }}>
              {info.nicks}
            </p>
          ) : null}
          <div style={{ display: "grid", gridTemplateColumns: "96px 1fr", rowGap: 8, columnGap: 12 }}>
            {rows.map(([id, label, value]) => (
              <div key={id} style={{ display: "contents" }}>
                <span style={{ color: "#b8a3a3" }}>{label}</span>
                <span data-ban-row={id} style={keepBreaks}>
                  {value}
                </span>
              </div>
            ))}
            <span style={{ color: "#b8a3a3" }}>{text("ban.until")}</span>
            <span data-ban-row="until" style={forever ? { fontWeight: 700, color: "#f87171" } : undefined}>
              {until}
            </span>
          </div>
          <p style={{ margin: 0, fontSize: 12, color: "#c9b5b5" }}>{text("ban.launcher_ok")}</p>
        </div>
        <div style={{ display: "flex", justifyContent: "flex-end", flexShrink: 0, padding: "16px 28px", borderTop: "1px solid rgba(239,68,68,.25)" }}>
          <button
            type="button"
            data-button="ok"
            onClick={onClose}
            style={{
              height: 38,
              padding: "0 22px",
              borderRadius: 12,
              border: "1px solid rgba(239,68,68,.6)",
              background: "rgba(239,68,68,.25)",
              color: "#fff",
              fontWeight: 600,
              cursor: "pointer",
            }}
          >
            {text("common.ok")}
          </button>
        </div>
      </div>
    </Veil>
  );
}
