// The rankings: yesterday's best three, the all-time five and the three
// who killed the most monsters.
import type { ReactNode } from "react";
import { Icon } from "../components/icon/Icon";
import { Veil } from "../dialogs/parts";
import { useText } from "../text/TextProvider";
import { PlayerHead } from "./PlayerHead";
import { formatDay, formatDuration, type TopParsed } from "./top";

function Heading({ children }: { children: ReactNode }) {
  return (
    <div style={{ marginTop: 6, fontSize: 11, fontWeight: 600, textTransform: "uppercase", letterSpacing: "0.1em", color: "var(--text-muted)" }}>
      {children}
    </div>
  );
}

function Row({ place, name, value }: { place: number; name: string; value: string }) {
  return (
    <div data-top-row={name} style={{ display: "flex", alignItems: "center", gap: 10, padding: "4px 0", fontSize: 13 }}>
      <span style={{ width: 16, textAlign: "right", color: "var(--text-muted)", fontVariantNumeric: "tabular-nums" }}>{place}</span>
      <PlayerHead name={name} size={20} />
      <span style={{ flex: 1, minWidth: 0, color: "#fff", whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>{name}</span>
      <span style={{ color: "var(--gray-300)", fontVariantNumeric: "tabular-nums" }}>{value}</span>
    </div>
  );
}

export function TopDialog({ top, onClose }: { top: TopParsed; onClose: () => void }) {
  const { t } = useText();
  const first = top.yesterday[0];
  const day = formatDay(top.yesterdayDay);
  return (
    <Veil name="top" z={2000} background="rgba(0,0,0,.75)" blur="blur(12px)" onVeilClick={onClose}>
      <div
        role="dialog"
        aria-modal="true"
        aria-label={t("top.day", "Топ за сутки")}
        data-dialog="top"
        className="custom-scrollbar"
        style={{
          width: "30rem",
          maxWidth: "100%",
          maxHeight: "100%",
          overflowY: "auto",
          borderRadius: 32,
          padding: 24,
          display: "flex",
          flexDirection: "column",
          gap: 12,
          background: "var(--glass-tint-strong)",
          backdropFilter: "var(--glass-blur-thick)",
          WebkitBackdropFilter: "var(--glass-blur-thick)",
          border: "1px solid var(--glass-hairline-strong)",
          boxShadow: "var(--glass-shadow-window)",
          color: "var(--text-body)",
        }}
      >
        <div style={{ display: "flex", alignItems: "center", gap: 8 }}>
          <div style={{ flex: 1, fontSize: 11, fontWeight: 600, textTransform: "uppercase", letterSpacing: "0.1em", color: "var(--text-muted)" }}>
            {t("top.day", "Топ за сутки")}
            {day ? ` · ${day}` : ""}
          </div>
          <button
            type="button"
            data-close
            title={t("common.close", "Закрыть")}
            aria-label={t("common.close", "Закрыть")}
            onClick={onClose}
            style={{ width: 32, height: 32, borderRadius: "var(--radius-pill)", border: "1px solid var(--glass-hairline)", background: "var(--surface-glass-control)", color: "var(--text-body)", cursor: "pointer", display: "inline-flex", alignItems: "center", justifyContent: "center" }}
          >
            <Icon name="x" size={16} />
          </button>
        </div>
        {first ? (
          <div data-gold-card className="bv-gold-card" style={{ display: "flex", alignItems: "center", gap: 14, padding: 16, borderRadius: 20 }}>
            <Icon name="crown" size={26} color="#fbbf24" />
            <PlayerHead name={first.name} size={56} />
            <div style={{ minWidth: 0, display: "flex", flexDirection: "column", gap: 4 }}>
              <span className="bv-gold-text" style={{ fontSize: 20, fontWeight: 700, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>
                {first.name}
              </span>
              <span style={{ fontSize: 12, color: "var(--gray-300)" }}>
                {t("top.played", "в игре")} {formatDuration(first.seconds, t)}
              </span>
            </div>
          </div>
        ) : (
          <div style={{ fontSize: 13, color: "var(--text-muted)" }}>{t("top.emptyDay", "Вчера на сервере никто не играл")}</div>
        )}
        {top.yesterday.slice(1).map((e, i) => (
          <Row key={e.name} place={i + 2} name={e.name} value={formatDuration(e.seconds, t)} />
        ))}
        <Heading>{t("top.allTime", "Топ за всё время")}</Heading>
        <div data-top-section="all-time">
          {top.allTime.map((e, i) => (
            <Row key={e.name} place={i + 1} name={e.name} value={formatDuration(e.seconds, t)} />
          ))}
        </div>
        <Heading>{t("top.kills", "Больше всех монстров")}</Heading>
        <div data-top-section="kills">
          {top.kills.map((e, i) => (
            <Row key={e.name} place={i + 1} name={e.name} value={String(e.kills)} />
          ))}
        </div>
      </div>
    </Veil>
  );
}
