// The dialog every failure the user should read ends in.
import type { ReactNode } from "react";
import { Icon } from "../components/icon/Icon";
import { text } from "../play/rules";
import { keepBreaks, Veil } from "./parts";

export function ErrorDialog({
  open,
  title,
  message,
  onClose,
}: {
  open: boolean;
  title?: string;
  message: ReactNode;
  onClose: () => void;
}) {
  if (!open) return null;
  // Back ends write "\n" into some texts where they mean a break.
  const body = typeof message === "string" ? message.replaceAll("\\n", "\n") : message;
  return (
    <Veil name="error" z={50} background="rgba(0,0,0,.60)" blur="blur(8px)" onVeilClick={onClose} onEscape={onClose}>
      <div
        role="alertdialog"
        aria-modal="true"
        aria-label={title ?? text("common.error")}
        data-dialog="error"
        style={{
          width: "90%",
          maxWidth: "28rem",
          maxHeight: "100%",
          display: "flex",
          flexDirection: "column",
          borderRadius: 24,
          background: "rgba(10,10,12,.95)",
          padding: 24,
          boxShadow: "0 25px 50px -12px rgba(0,0,0,.6)",
          border: "1px solid rgba(239,68,68,.40)",
          animation: "modal-in 220ms ease-out",
        }}
      >
        <div style={{ display: "flex", alignItems: "center", gap: 12, marginBottom: 16, flexShrink: 0 }}>
          <span
            style={{
              width: 40,
              height: 40,
              borderRadius: "50%",
              background: "rgba(239,68,68,.15)",
              display: "inline-flex",
              alignItems: "center",
              justifyContent: "center",
              flexShrink: 0,
            }}
          >
            <Icon name="triangle-alert" size={24} color="#f87171" />
          </span>
          <h2 style={{ margin: 0, flex: 1, fontSize: 16, fontWeight: 600, color: "#fca5a5" }}>{title ?? text("common.error")}</h2>
          <button
            type="button"
            aria-label={text("common.close")}
            data-button="x"
            onClick={onClose}
            style={{
              width: 32,
              height: 32,
              borderRadius: "50%",
              border: "none",
              background: "rgba(255,255,255,.06)",
              color: "var(--text-muted)",
              display: "inline-flex",
              alignItems: "center",
              justifyContent: "center",
              cursor: "pointer",
            }}
          >
            <Icon name="x" size={16} />
          </button>
        </div>
        <div
          data-error-message
          tabIndex={0}
          style={{ maxHeight: 208, minHeight: 0, flex: "0 1 auto", overflowY: "auto", fontSize: 12, lineHeight: 1.625, color: "#e5e7eb", ...keepBreaks }}
        >
          {body}
        </div>
        <div style={{ display: "flex", justifyContent: "flex-end", marginTop: 20, flexShrink: 0 }}>
          <button
            type="button"
            data-button="ok"
            onClick={onClose}
            className="active:scale-[.97]"
            style={{
              height: 36,
              padding: "0 20px",
              borderRadius: 12,
              border: "none",
              background: "#dc2626",
              color: "#fff",
              fontSize: 13,
              fontWeight: 600,
              cursor: "pointer",
              transition: "transform var(--dur-fast)",
            }}
          >
            {text("common.ok")}
          </button>
        </div>
      </div>
    </Veil>
  );
}
