// The operator's rules and privacy notice: to accept or decline at the
// first start, or to read again from the sidebar. Nothing but its own
// buttons closes it.
import { useState, type ReactNode } from "react";
import { useMounted } from "../root/useMounted";
import { exitProcess, getConfig, markNoticeAccepted, saveConfig, type SecurityNotice } from "../api";
import { asObject } from "../live/values";
import { safeOpen } from "../text/safeOpen";
import { useText } from "../text/TextProvider";
import { AMBER, DialogButton, SKY, Veil, keepBreaks } from "./parts";

export type ConsentMode = "consent" | "review";

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function isWarningItem(item: string): boolean {
  return item.trimStart().startsWith("⚠");
}

function Heading({ children }: { children: ReactNode }) {
  return <h3 style={{ margin: "4px 0 0", fontSize: 15, fontWeight: 700, color: "var(--text-strong)", ...keepBreaks }}>{children}</h3>;
}

export function ConsentNoticeDialog({
  open,
  notice,
  mode,
  onClose,
}: {
  open: boolean;
  notice: SecurityNotice | null;
  mode: ConsentMode;
  onClose: () => void;
}) {
  const { t } = useText();
  const [saving, setSaving] = useState(false);
  const alive = useMounted();
  if (!open || !notice) return null;

  const rules = asObject(notice.rules) ?? {};
  const privacy = asObject(notice.privacy) ?? {};
  const support = asObject(notice.support) ?? {};
  const ui = asObject(notice.ui) ?? {};
  const items = texts(rules.items);
  const paragraphs = texts(privacy.paragraphs);
  const supportUrl = text(support.url);
  const title = text(notice.title);

  const accept = async () => {
    if (saving) return;
    setSaving(true);
    try {
      const config = await getConfig();
      await saveConfig({ ...config, security_notice_accepted: true });
      await markNoticeAccepted();
      if (alive.current) onClose();
    } catch (e) {
      console.error("[SecurityNotice] Не удалось сохранить отметку:", e);
      if (alive.current) setSaving(false);
    }
  };

  return (
    <Veil name="consent" z={3000} background="rgba(0,0,0,.82)" blur="blur(16px)">
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        data-dialog="consent"
        data-mode={mode}
        style={{
          width: "40rem",
          maxWidth: "100%",
          maxHeight: "100%",
          display: "flex",
          flexDirection: "column",
          borderRadius: 28,
          overflow: "hidden",
          background: "var(--glass-tint-strong)",
          backdropFilter: "var(--glass-blur-thick)",
          WebkitBackdropFilter: "var(--glass-blur-thick)",
          border: "1px solid var(--glass-hairline-strong)",
          boxShadow: "var(--glass-shadow-window)",
          color: "var(--text-body)",
        }}
      >
        <header style={{ padding: "20px 28px", borderBottom: "1px solid var(--glass-hairline)", flexShrink: 0 }}>
          <h2 style={{ margin: 0, fontSize: 18, fontWeight: 700, color: "var(--text-strong)", ...keepBreaks }}>{title}</h2>
        </header>
        <div className="custom-scrollbar" data-consent-body tabIndex={0} style={{ flex: 1, minHeight: 0, overflowY: "auto", padding: "16px 28px", display: "flex", flexDirection: "column", gap: 10, fontSize: 13, lineHeight: 1.6 }}>
          {items.length > 0 ? (
            <section data-rules style={{ display: "flex", flexDirection: "column", gap: 8 }}>
              <Heading>{text(rules.title)}</Heading>
              {text(rules.subtitle) ? <p style={{ margin: 0, color: "var(--text-muted)", ...keepBreaks }}>{text(rules.subtitle)}</p> : null}
              {items.map((item, i) =>
                isWarningItem(item) ? (
                  <div
                    key={i}
                    data-warning-item
                    style={{ padding: "10px 14px", borderRadius: 14, background: `rgba(${AMBER}, .10)`, border: `1px solid rgba(${AMBER}, .40)`, color: "#fde68a", ...keepBreaks }}
                  >
                    {item}
                  </div>
                ) : (
                  <p key={i} data-rule-item style={{ margin: 0, ...keepBreaks }}>
                    {item}
                  </p>
                ),
              )}
            </section>
          ) : null}
          {paragraphs.length > 0 ? (
            <section data-privacy style={{ display: "flex", flexDirection: "column", gap: 8 }}>
              <Heading>{text(privacy.title)}</Heading>
              {paragraphs.map((p, i) => (
                <p key={i} style={{ margin: 0, ...keepBreaks }}>
                  {p}
                </p>
              ))}
            </section>
          ) : null}
          {supportUrl ? (
            <p data-support style={{ margin: 0, ...keepBreaks }}>
              {text(support.text)}{" "}
              <button
                type="button"
                data-support-link
                onClick={() => void safeOpen(supportUrl)}
                style={{ padding: 0, border: "none", background: "transparent", color: "var(--sky-400)", textDecoration: "underline", font: "inherit", cursor: "pointer", overflowWrap: "anywhere" }}
              >
                {supportUrl}
              </button>
            </p>
          ) : null}
        </div>
        <footer style={{ display: "flex", justifyContent: "flex-end", gap: 10, padding: "14px 28px 20px", borderTop: "1px solid var(--glass-hairline)", flexShrink: 0 }}>
          {mode === "review" ? (
            <DialogButton data="close" onClick={onClose}>
              {t("common.close", "Закрыть")}
            </DialogButton>
          ) : (
            <>
              <DialogButton data="decline" disabled={saving} onClick={() => void exitProcess(0)}>
                {text(ui.decline_label) || t("notice.decline", "Не принимаю")}
              </DialogButton>
              <DialogButton data="accept" primary={SKY} disabled={saving} onClick={() => void accept()}>
                {saving ? t("notice.saving", "Сохранение…") : text(ui.accept_label) || t("notice.accept", "Принимаю")}
              </DialogButton>
            </>
          )}
        </footer>
      </div>
    </Veil>
  );
}
