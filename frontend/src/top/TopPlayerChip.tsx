// The chip of yesterday's top player: a streamer-like pill, or the gold
// look with its shine and glow; a 36 px token in the collapsed sidebar.
import type { CSSProperties } from "react";
import { usePointer } from "../components/core/usePointer";
import { Icon } from "../components/icon/Icon";
import type { TopChip } from "../live/normalise";
import { PlayerHead } from "./PlayerHead";

const GOLD = {
  border: "rgba(252, 211, 77, .55)",
  background: "linear-gradient(135deg, rgba(120, 82, 12, .42), rgba(52, 36, 8, .55))",
  text: "#fbbf24",
  shine: "#fffbeb",
  glow: "#fbbf24",
};

export interface TopPlayerChipProps {
  name: string;
  title: string;
  compact: boolean;
  chip: TopChip;
  onClick: () => void;
}

export function TopPlayerChip({ name, title, compact, chip, onClick }: TopPlayerChipProps) {
  const { hovered, handlers } = usePointer();
  const gold = !chip.streamerStyle;
  const none = chip.border === "none";
  const borderColour = chip.border && !none ? chip.border : gold ? GOLD.border : "var(--border-subtle)";
  const background = chip.background || (gold ? GOLD.background : hovered ? "var(--veil-black-30)" : "var(--veil-black-20)");
  const textColour = chip.text || (gold ? GOLD.text : "var(--text-strong)");
  const vars = {
    "--bv-shine-base": textColour,
    "--bv-shine-peak": chip.shineColor || (gold ? GOLD.shine : "#ffffff"),
    "--bv-glow-color": chip.glowColor || (gold ? GOLD.glow : "#ffffff"),
  } as CSSProperties;
  const brighten = hovered && (gold || chip.background !== "") ? "brightness(1.12)" : undefined;
  const common = {
    type: "button" as const,
    title,
    "aria-label": title,
    "data-top-chip": gold ? "gold" : "streamer",
    "data-compact": compact ? "1" : "0",
    onClick,
    ...handlers,
  };

  if (compact) {
    if (chip.head) {
      const headBorder = none ? "none" : `2px solid ${chip.border || (gold ? GOLD.border : "rgba(255,255,255,.14)")}`;
      return (
        <button {...common} style={{ position: "relative", width: 36, height: 36, padding: 0, margin: "0 auto", border: "none", background: "transparent", cursor: "pointer", filter: brighten, ...vars }}>
          <PlayerHead name={name} size={36} border={headBorder} />
          {chip.crown ? (
            <span style={{ position: "absolute", right: -4, bottom: -4, display: "inline-flex", color: "#fbbf24" }}>
              <Icon name="crown" size={12} />
            </span>
          ) : null}
        </button>
      );
    }
    return (
      <button
        {...common}
        className={chip.glow ? "bv-glow" : undefined}
        style={{
          width: 36,
          height: 36,
          margin: "0 auto",
          padding: 0,
          borderRadius: 10,
          border: none ? "none" : `1px solid ${borderColour}`,
          background,
          color: textColour,
          cursor: "pointer",
          display: "inline-flex",
          alignItems: "center",
          justifyContent: "center",
          fontWeight: 700,
          filter: brighten,
          ...vars,
        }}
      >
        {chip.crown ? <Icon name="crown" size={16} color="#fbbf24" /> : name.charAt(0)}
      </button>
    );
  }

  return (
    <button
      {...common}
      className={chip.glow ? "bv-glow" : undefined}
      style={{
        display: "flex",
        alignItems: "center",
        gap: 6,
        width: "100%",
        minHeight: 34,
        padding: chip.head ? "6px 10px 6px 6px" : "6px 12px",
        borderRadius: gold ? 12 : "var(--radius-pill)",
        border: none ? "none" : `1px solid ${borderColour}`,
        background,
        color: textColour,
        cursor: "pointer",
        filter: brighten,
        transition: "all 0.3s",
        ...vars,
      }}
    >
      {chip.head ? <PlayerHead name={name} size={20} /> : null}
      <span
        className={chip.shine ? "bv-shine-text" : undefined}
        style={{
          flex: 1,
          minWidth: 0,
          textAlign: "left",
          font: "var(--type-label)",
          fontWeight: gold ? 700 : undefined,
          whiteSpace: "nowrap",
          overflow: "hidden",
          textOverflow: "ellipsis",
          color: chip.shine ? undefined : textColour,
        }}
      >
        {name}
      </span>
      {chip.crown ? <Icon name="crown" size={13} color="#fbbf24" /> : null}
    </button>
  );
}
