// The dialog after the game ended abnormally: copy the diagnostics report,
// reach the community chat.
import { BrandIcon } from "../components/icon/BrandIcon";
import { Icon } from "../components/icon/Icon";
import { text } from "../play/rules";
import { Veil } from "./parts";

export function CrashDialog({
  copied,
  onCopy,
  onDiscord,
  onClose,
}: {
  copied: boolean;
  onCopy: () => void;
  onDiscord: () => void;
  onClose: () => void;
}) {
  const half = {
    flex: 1,
    height: 40,
    borderRadius: 14,
    fontSize: 11,
    fontWeight: 700,
    cursor: "pointer",
    display: "inline-flex",
    alignItems: "center",
    justifyContent: "center",
    gap: 8,
  } as const;
  return (
    <Veil name="crash" z={2000} background="rgba(0,0,0,.90)" blur="blur(40px)" padding={32} style={{ userSelect: "none" }}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={text("crash.title")}
        data-dialog="crash"
        style={{
          width: "36rem",
          maxWidth: "100%",
          maxHeight: "100%",
          overflow: "hidden",
          borderRadius: 32,
          background: "#141417",
          border: "1px solid rgba(239,68,68,.50)",
          padding: 32,
          boxShadow: "0 0 50px rgba(239,68,68,0.35)",
          display: "flex",
          flexDirection: "column",
          alignItems: "center",
          textAlign: "center",
          gap: 16,
        }}
      >
        {/* On a low window the explanation scrolls; the three buttons stay
            whole below it. */}
        <div
          data-dialog-body
          tabIndex={0}
          className="custom-scrollbar"
          style={{ flex: "0 1 auto", minHeight: 0, width: "100%", overflowY: "auto", display: "flex", flexDirection: "column", alignItems: "center", gap: 16 }}
        >
        <div
          style={{
            width: 64,
            height: 64,
            flexShrink: 0,
            borderRadius: 24,
            background: "rgba(239,68,68,.10)",
            border: "1px solid rgba(239,68,68,.30)",
            boxShadow: "0 0 20px rgba(239,68,68,0.4)",
            display: "flex",
            alignItems: "center",
            justifyContent: "center",
            fontSize: 30,
          }}
        >
          🚨
        </div>
        <h2 style={{ margin: 0, fontSize: 24, fontWeight: 800, color: "#fff" }}>{text("crash.title")}</h2>
        <p style={{ margin: 0, fontSize: 12, lineHeight: 1.6, color: "#a1a1aa", maxWidth: "32rem" }}>{text("crash.body")}</p>
        <div
          style={{
            width: "100%",
            textAlign: "left",
            background: "rgba(0,0,0,.60)",
            borderRadius: 20,
            border: "1px solid rgba(239,68,68,.20)",
            padding: 16,
          }}
        >
          <div
            style={{
              display: "flex",
              justifyContent: "space-between",
              fontFamily: "var(--font-mono)",
              fontSize: 11,
              textTransform: "uppercase",
              color: "#9ca3af",
              marginBottom: 10,
            }}
          >
            <span>{text("crash.diagnostics")}</span>
            <span style={{ color: "#f87171", fontWeight: 700 }}>Crash Report</span>
          </div>
          <div
            style={{
              fontFamily: "var(--font-mono)",
              fontSize: 11,
              lineHeight: 1.6,
              color: "#fca5a5",
              background: "rgba(127,29,29,.20)",
              borderRadius: 16,
              padding: 12,
              maxHeight: 128,
              overflowY: "auto",
              border: "1px solid rgba(239,68,68,.20)",
            }}
          >
            <div>• {text("crash.report_ready")}</div>
            <div>• {text("crash.report_copy")}</div>
          </div>
        </div>
        </div>
        <div style={{ display: "flex", gap: 12, width: "100%", flexShrink: 0 }}>
          <button
            type="button"
            data-button="close"
            onClick={onClose}
            style={{ ...half, border: "1px solid rgba(255,255,255,.12)", background: "rgba(255,255,255,.06)", color: "#e5e7eb" }}
          >
            {text("common.close")}
          </button>
          <button
            type="button"
            data-button="copy"
            data-copied={copied ? "1" : "0"}
            onClick={onCopy}
            style={{
              ...half,
              border: copied ? "1px solid rgba(56,189,248,.55)" : "1px solid rgba(239,68,68,.45)",
              background: copied ? "rgba(56,189,248,.18)" : "rgba(239,68,68,.18)",
              color: copied ? "#bae6fd" : "#fecaca",
            }}
          >
            <Icon name="copy" size={14} />
            {copied ? text("crash.copied") : text("crash.copy")}
          </button>
        </div>
        <button
          type="button"
          data-button="discord"
          onClick={onDiscord}
          style={{
            width: "100%",
            height: 42,
            flexShrink: 0,
            borderRadius: 14,
            border: "none",
            background: "linear-gradient(90deg, #4f46e5, #6366f1)",
            boxShadow: "0 0 20px rgba(99,102,241,0.5)",
            color: "#fff",
            fontSize: 11,
            fontWeight: 800,
            textTransform: "uppercase",
            letterSpacing: ".06em",
            cursor: "pointer",
            display: "inline-flex",
            alignItems: "center",
            justifyContent: "center",
            gap: 8,
          }}
        >
          <BrandIcon name="discord" size={16} />
          {text("crash.discord")}
        </button>
      </div>
    </Veil>
  );
}
