// The sidebar's streamers: full chips when expanded, round avatars with a
// live dot when collapsed; either opens the streamer's channel.
import { SectionLabel } from "../components/core/SectionLabel";
import { StreamerChip } from "../components/navigation/StreamerChip";
import type { Streamer } from "../live/normalise";
import { safeOpen } from "../text/safeOpen";
import { useText } from "../text/TextProvider";

export function StreamerAvatar({ name, avatar, live, onClick }: { name: string; avatar: string; live: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      title={name}
      aria-label={name}
      data-streamer-avatar={live ? "live" : "off"}
      onClick={onClick}
      style={{ position: "relative", width: 36, height: 36, margin: "0 auto", padding: 0, border: "none", borderRadius: "50%", background: "transparent", cursor: "pointer", flexShrink: 0 }}
    >
      <img
        src={avatar}
        alt=""
        width={36}
        height={36}
        style={{
          width: 36,
          height: 36,
          borderRadius: "50%",
          objectFit: "cover",
          boxSizing: "border-box",
          border: `2px solid ${live ? "rgba(74,222,128,.85)" : "rgba(255,255,255,.14)"}`,
          display: "block",
        }}
      />
      <span
        style={{
          position: "absolute",
          right: -2,
          bottom: -2,
          width: 10,
          height: 10,
          borderRadius: "50%",
          boxSizing: "border-box",
          border: "2px solid rgba(9,10,15,.95)",
          background: live ? "#4ade80" : "#6b7280",
          boxShadow: live ? "0 0 8px rgba(74,222,128,.85)" : "none",
        }}
      />
    </button>
  );
}

export function StreamersSection({ hosts, live, compact }: { hosts: Streamer[]; live: string[]; compact: boolean }) {
  const { t } = useText();
  if (hosts.length === 0) return null;
  return (
    <div data-streamers style={{ display: "flex", flexDirection: "column", gap: compact ? 10 : 6, alignItems: compact ? "center" : "stretch" }}>
      {compact ? null : <SectionLabel style={{ padding: "0 4px" }}>{t("sidebar.vtubers", "Стримеры")}</SectionLabel>}
      {hosts.map((h) =>
        compact ? (
          <StreamerAvatar key={h.login} name={h.name} avatar={h.avatar} live={live.includes(h.login)} onClick={() => void safeOpen(h.url)} />
        ) : (
          <StreamerChip
            key={h.login}
            data-streamer={h.login}
            data-live={live.includes(h.login) ? "1" : "0"}
            name={h.name}
            avatar={h.avatar}
            live={live.includes(h.login)}
            onClick={() => void safeOpen(h.url)}
            style={{ width: "100%" }}
          />
        ),
      )}
    </div>
  );
}
