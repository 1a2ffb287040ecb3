// A news card read in full: its picture, tag, date, title and text.
import { useEffect, useState } from "react";
import { Veil, keepBreaks } from "../dialogs/parts";
import { Icon } from "../components/icon/Icon";
import { useText } from "../text/TextProvider";
import type { SlideCard } from "./paginate";

export function NewsDetailModal({ news, onClose }: { news: SlideCard | null; onClose: () => void }) {
  const { t } = useText();
  const [imageFailed, setImageFailed] = useState(false);
  useEffect(() => setImageFailed(false), [news]);
  if (!news) return null;
  return (
    <Veil name="news-detail" z={2100} background="rgba(0,0,0,.80)" blur="blur(12px)" onVeilClick={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={news.title}
        data-dialog="news-detail"
        style={{
          width: "100%",
          maxWidth: "40rem",
          maxHeight: "85vh",
          borderRadius: 32,
          overflow: "hidden",
          display: "flex",
          flexDirection: "column",
          background: "var(--glass-tint-strong)",
          backdropFilter: "var(--glass-blur-thick)",
          WebkitBackdropFilter: "var(--glass-blur-thick)",
          border: "1px solid var(--glass-hairline)",
          boxShadow: "0 24px 64px rgba(0,0,0,.60), inset 0 1px 0 rgba(255,255,255,.20)",
        }}
      >
        {news.image && !imageFailed ? (
          <img
            src={news.image}
            alt=""
            onError={() => setImageFailed(true)}
            style={{ width: "100%", height: 192, maxHeight: "35vh", objectFit: "cover", flexShrink: 0, display: "block" }}
          />
        ) : null}
        <div style={{ display: "flex", alignItems: "center", gap: 10, flexShrink: 0, padding: "20px 24px 0" }}>
          {news.tag ? (
            <span
              style={{
                padding: "2px 10px",
                borderRadius: "var(--radius-pill)",
                fontSize: 11,
                fontWeight: 600,
                background: "var(--action-accent-soft)",
                border: "1px solid rgba(244,114,182,.40)",
                color: "var(--text-accent)",
                ...keepBreaks,
              }}
            >
              {news.tag}
            </span>
          ) : null}
          {news.date ? <span style={{ fontSize: 12, color: "var(--text-muted)" }}>{news.date}</span> : null}
          <span style={{ flex: 1 }} />
          <button
            type="button"
            aria-label={t("common.close", "Закрыть")}
            title={t("common.close", "Закрыть")}
            data-close
            onClick={onClose}
            style={{
              width: 32,
              height: 32,
              borderRadius: "var(--radius-pill)",
              border: "1px solid var(--glass-hairline)",
              background: "var(--surface-glass-control)",
              color: "var(--text-body)",
              cursor: "pointer",
              display: "inline-flex",
              alignItems: "center",
              justifyContent: "center",
              flexShrink: 0,
            }}
          >
            <Icon name="x" size={16} />
          </button>
        </div>
        <div className="custom-scrollbar" data-dialog-body tabIndex={0} style={{ minHeight: 0, overflowY: "auto", padding: "12px 24px 24px", display: "flex", flexDirection: "column", gap: 10 }}>
          <h2 style={{ margin: 0, fontSize: 19, fontWeight: 700, color: "#fff", ...keepBreaks }}>{news.title}</h2>
          {news.description ? (
            <p style={{ margin: 0, fontSize: 14, lineHeight: 1.65, color: "var(--text-body)", ...keepBreaks }}>{news.description}</p>
          ) : null}
        </div>
      </div>
    </Veil>
  );
}
