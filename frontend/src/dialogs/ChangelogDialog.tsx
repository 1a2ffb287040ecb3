// The launcher's changes by version, fetched afresh at every opening; the
// installed version is marked.
import { useEffect, useState } from "react";
import { BrandIcon } from "../components/icon/BrandIcon";
import { Icon } from "../components/icon/Icon";
import { changelogSources, loadChangelog, SOURCE_TIMEOUT_MS, type Changelog } from "../notices/changelog";
import { safeOpen } from "../text/safeOpen";
import { useText } from "../text/TextProvider";
import { Veil } from "./parts";

type Loaded = { state: "loading" } | { state: "error" } | { state: "done"; doc: Changelog };

export function ChangelogDialog({
  open,
  onClose,
  currentVersion,
  timeoutMs = SOURCE_TIMEOUT_MS,
}: {
  open: boolean;
  onClose: () => void;
  currentVersion: string;
  timeoutMs?: number;
}) {
  const { t, mirrors } = useText();
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });
  const sources = changelogSources(mirrors("changelog"));
  const sourceKey = sources.join("\n");

  useEffect(() => {
    if (!open) return;
    const stop = new AbortController();
    setLoaded({ state: "loading" });
    void loadChangelog(sourceKey.split("\n"), { timeoutMs, signal: stop.signal }).then((doc) => {
      if (stop.signal.aborted) return;
      setLoaded(doc ? { state: "done", doc } : { state: "error" });
    });
    return () => stop.abort();
  }, [open, sourceKey, timeoutMs, t]);

  if (!open) return null;
  const title = t("changelog.title", "Список изменений");
  const close = t("common.close", "Закрыть");

  let body;
  if (loaded.state === "loading") {
    body = (
      <div data-changelog-loading style={{ display: "flex", alignItems: "center", justifyContent: "center", gap: 10, padding: 32, color: "var(--text-muted)", fontSize: 13 }}>
        <span className="animate-spin" style={{ width: 16, height: 16, borderRadius: "50%", border: "2px solid rgba(255,255,255,.2)", borderTopColor: "var(--sky-400)", display: "inline-block" }} />
        {t("common.loading", "Загрузка…")}
      </div>
    );
  } else if (loaded.state === "error") {
    body = (
      <p data-changelog-error style={{ margin: 0, padding: 24, textAlign: "center", fontSize: 13, color: "#fca5a5" }}>
        {t("changelog.error", "Не удалось загрузить список изменений. Проверьте подключение.")}
      </p>
    );
  } else if (loaded.doc.versions.length === 0) {
    body = (
      <p data-changelog-empty style={{ margin: 0, padding: 24, textAlign: "center", fontSize: 13, color: "var(--text-muted)" }}>
        {t("changelog.empty", "Записей пока нет.")}
      </p>
    );
  } else {
    const telegram = loaded.doc.telegram;
    body = loaded.doc.versions.map((v, i) => {
      const installed = v.version === currentVersion;
      return (
        <div
          key={i}
          data-version-card={v.version}
          data-installed={installed ? "1" : undefined}
          style={{
            padding: "14px 16px",
            borderRadius: 18,
            background: installed ? "rgba(56,189,248,.10)" : "var(--surface-glass-card)",
            border: `1px solid ${installed ? "rgba(56,189,248,.45)" : "var(--glass-hairline)"}`,
            display: "flex",
            flexDirection: "column",
            gap: 6,
          }}
        >
          <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
            <span style={{ fontSize: 15, fontWeight: 700, color: installed ? "var(--sky-300)" : "var(--text-strong)", whiteSpace: "pre-wrap" }}>v{v.version}</span>
            {installed ? (
              <span data-badge="installed" style={badge("56, 189, 248")}>
                {t("changelog.installed", "установлена")}
              </span>
            ) : v.highlight ? (
              <span data-badge="major" style={badge("244, 114, 182")}>
                {t("changelog.major", "крупное")}
              </span>
            ) : null}
            <span style={{ flex: 1 }} />
            {v.date ? <span style={{ fontSize: 11, color: "var(--text-faint)", whiteSpace: "pre-wrap" }}>{v.date}</span> : null}
          </div>
          {v.title ? <div style={{ fontSize: 13, fontWeight: 600, color: "var(--text-body)", whiteSpace: "pre-wrap" }}>{v.title}</div> : null}
          {v.changes.length > 0 ? (
            <ul style={{ margin: 0, paddingLeft: 18, listStyle: "disc", display: "flex", flexDirection: "column", gap: 3, fontSize: 12.5, lineHeight: 1.5, color: "var(--text-body)" }}>
              {v.changes.map((c, j) => (
                <li key={j} style={{ whiteSpace: "pre-wrap", overflowWrap: "anywhere" }}>
                  {c}
                </li>
              ))}
            </ul>
          ) : null}
          {v.author ? (
            <div data-author style={{ display: "flex", alignItems: "center", gap: 6, fontSize: 11, color: "var(--text-muted)" }}>
              <span style={{ whiteSpace: "pre-wrap" }}>{t("changelog.author", "Автор: {author}", { author: v.author })}</span>
              {telegram ? (
                <button
                  type="button"
                  data-author-telegram
                  title={t("changelog.author_telegram", "Telegram автора")}
                  aria-label={t("changelog.author_telegram", "Telegram автора")}
                  onClick={() => void safeOpen(telegram)}
                  style={{ width: 22, height: 22, padding: 0, borderRadius: "50%", border: "1px solid var(--glass-hairline)", background: "var(--surface-glass-control)", color: "var(--text-body)", cursor: "pointer", display: "inline-flex", alignItems: "center", justifyContent: "center" }}
                >
                  <BrandIcon name="telegram" size={12} color="currentColor" />
                </button>
              ) : null}
            </div>
          ) : null}
        </div>
      );
    });
  }

  return (
    <Veil name="changelog" z={2300} background="rgba(0,0,0,.75)" blur="blur(12px)" onVeilClick={onClose} onEscape={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        data-dialog="changelog"
        data-state={loaded.state}
        style={{
          width: "36rem",
          maxWidth: "100%",
          maxHeight: "80vh",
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
        <header style={{ display: "flex", alignItems: "center", gap: 10, padding: "18px 22px", borderBottom: "1px solid var(--glass-hairline)", flexShrink: 0 }}>
          <Icon name="sparkles" size={18} color="var(--sky-400)" />
          <div style={{ flex: 1, display: "flex", flexDirection: "column" }}>
            <h2 style={{ margin: 0, fontSize: 17, fontWeight: 700, color: "var(--text-strong)" }}>{title}</h2>
            <span style={{ fontSize: 11, color: "var(--text-faint)" }}>Brevanto Launcher</span>
          </div>
          <button
            type="button"
            data-close
            title={close}
            aria-label={close}
            onClick={onClose}
            style={{ width: 32, height: 32, borderRadius: "var(--radius-pill)", border: "1px solid var(--glass-hairline)", background: "var(--surface-glass-control)", color: "var(--text-body)", cursor: "pointer", display: "inline-flex", alignItems: "center", justifyContent: "center" }}
          >
            <Icon name="x" size={16} />
          </button>
        </header>
        <div className="custom-scrollbar" data-dialog-body tabIndex={0} style={{ flex: 1, minHeight: 0, overflowY: "auto", padding: 18, display: "flex", flexDirection: "column", gap: 10 }}>
          {body}
        </div>
      </div>
    </Veil>
  );
}

function badge(rgb: string) {
  return {
    padding: "1px 8px",
    borderRadius: "var(--radius-pill)",
    fontSize: 10,
    fontWeight: 600,
    background: `rgba(${rgb}, .16)`,
    border: `1px solid rgba(${rgb}, .45)`,
    color: `rgb(${rgb})`,
  } as const;
}
