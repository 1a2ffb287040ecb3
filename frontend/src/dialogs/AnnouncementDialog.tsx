// The operator's announcements, one at a time. Which ones this mounting has
// dismissed is held by the caller; one-time ones are remembered on disk.
import { useMemo } from "react";
import { useLive } from "../live/LiveProvider";
import { readAnnouncements, type Announcement } from "../live/normalise";
import { addSeenAnnouncement, nextAnnouncement, pageStorage, readSeenAnnouncements } from "../notices/announcements";
import { safeOpen } from "../text/safeOpen";
import { useText } from "../text/TextProvider";
import { Veil } from "./parts";

const LEVELS: Record<Announcement["level"], { accent: string; title: string; button: string; text: string }> = {
  info: { accent: "56, 189, 248", title: "#7dd3fc", button: "#38bdf8", text: "#000" },
  warning: { accent: "245, 158, 11", title: "#fcd34d", button: "#f59e0b", text: "#000" },
  critical: { accent: "239, 68, 68", title: "#fca5a5", button: "#ef4444", text: "#fff" },
};

export function AnnouncementDialog({ nick, dismissed, onDismiss }: { nick: string; dismissed: string[]; onDismiss: (id: string) => void }) {
  const live = useLive();
  const { t } = useText();
  const current = useMemo(
    () => nextAnnouncement(readAnnouncements(live, nick, Date.now()), dismissed, readSeenAnnouncements(pageStorage())),
    [live, nick, dismissed],
  );
  if (!current) return null;
  const style = LEVELS[current.level];
  const title = current.title || t("announce.title", "Объявление");
  const dismiss = () => {
    if (!current.everyStart) addSeenAnnouncement(pageStorage(), current.id);
    onDismiss(current.id);
  };
  return (
    <Veil name="announcement" z={3200} background="rgba(0,0,0,.80)" blur="blur(12px)">
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        data-dialog="announcement"
        data-announcement={current.id}
        data-level={current.level}
        style={{
          width: "30rem",
          maxWidth: "100%",
          maxHeight: "100%",
          display: "flex",
          flexDirection: "column",
          borderRadius: 24,
          overflow: "hidden",
          background: "var(--glass-tint-strong)",
          backdropFilter: "var(--glass-blur-thick)",
          WebkitBackdropFilter: "var(--glass-blur-thick)",
          border: `1px solid rgba(${style.accent}, .55)`,
          boxShadow: `0 24px 64px rgba(0,0,0,.60), 0 0 40px rgba(${style.accent}, .18)`,
          color: "var(--text-body)",
        }}
      >
        <div style={{ padding: "18px 24px", background: `rgba(${style.accent}, .14)`, borderBottom: `1px solid rgba(${style.accent}, .30)`, flexShrink: 0 }}>
          <h2 style={{ margin: 0, fontSize: 17, fontWeight: 700, color: style.title, whiteSpace: "pre-wrap", overflowWrap: "anywhere" }}>{title}</h2>
        </div>
        <div className="custom-scrollbar" data-announcement-body tabIndex={0} style={{ flex: 1, minHeight: 0, overflowY: "auto", padding: "16px 24px", fontSize: 14, lineHeight: 1.6 }}>
          {current.text.split(/\r?\n/).map((line, i) =>
            line === "" ? (
              <div key={i} data-blank-line style={{ height: "0.8em" }} />
            ) : (
              <p key={i} style={{ margin: 0, whiteSpace: "pre-wrap", overflowWrap: "anywhere" }}>
                {line}
              </p>
            ),
          )}
        </div>
        <div style={{ display: "flex", justifyContent: "flex-end", alignItems: "center", gap: 10, padding: "12px 24px 20px", flexShrink: 0 }}>
          {current.url ? (
            <button
              type="button"
              data-announcement-link
              onClick={() => void safeOpen(current.url)}
              style={{ height: 38, padding: "0 16px", borderRadius: "var(--radius-pill)", border: `1px solid rgba(${style.accent}, .45)`, background: "transparent", color: style.title, fontSize: 13, fontWeight: 600, cursor: "pointer" }}
            >
              {current.urlLabel || t("announce.more", "Подробнее")}
            </button>
          ) : null}
          <button
            type="button"
            data-announcement-ok
            onClick={dismiss}
            style={{ height: 38, padding: "0 18px", borderRadius: "var(--radius-pill)", border: "none", background: style.button, color: style.text, fontSize: 13, fontWeight: 700, cursor: "pointer" }}
          >
            {current.button || t("common.ok", "Понятно")}
          </button>
        </div>
      </div>
    </Veil>
  );
}
