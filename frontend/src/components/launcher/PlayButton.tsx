// The Play button in its five looks; the dock decides the state, label and
// hint, this draws them.
import { useRef, type ButtonHTMLAttributes, type CSSProperties, type ReactNode } from "react";
import { useIdleClock } from "../../root/idleClock";
import { pageText } from "../../text/text";
import { usePointer } from "../core/usePointer";

export type PlayState = "idle" | "loading" | "launched" | "banned" | "disabled";

export interface PlayLook {
  background?: string;
  border?: string;
  text?: string;
  glow?: string;
}

export interface PlayButtonPalette {
  idle?: PlayLook;
  launched?: PlayLook;
  banned?: PlayLook;
  disabled?: PlayLook;
  progress?: string;
  hint?: { normal?: string; launched?: string; banned?: string };
}

export interface PlayButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "style" | "onClick"> {
  state?: PlayState;
  progress?: number;
  label?: ReactNode;
  hint?: ReactNode;
  onHintClick?: () => void;
  palette?: PlayButtonPalette;
  width?: number;
  height?: number;
  onClick?: () => void;
  disabled?: boolean;
  // Ready to start: the glow that comes and goes around the button.
  pulse?: boolean;
  style?: CSSProperties;
}

const BASE_SHADOW = "0 12px 34px rgba(0,0,0,.34)";

export function PlayButton({
  state = "idle",
  progress = 0,
  label,
  hint,
  onHintClick,
  palette,
  width = 420,
  height = 64,
  onClick,
  disabled = false,
  pulse = false,
  style,
  ...rest
}: PlayButtonProps) {
  const { hovered, pressed, handlers } = usePointer();
  const glow = useRef<HTMLSpanElement>(null);
  useIdleClock(glow, pulse);
  const banned = state === "banned";
  const launched = state === "launched";
  const loading = state === "loading";
  const looksDisabled = (disabled || state === "disabled") && !banned;
  const inert = disabled && !banned;
  const pct = Math.max(0, Math.min(100, Number.isFinite(progress) ? progress : 0));

  const entry = launched ? palette?.launched : banned ? palette?.banned : looksDisabled ? palette?.disabled : palette?.idle;

  let background: string;
  let border: string;
  let outer: string;
  if (launched) {
    background = "linear-gradient(180deg, rgba(52,211,110,.92), rgba(22,163,74,.96))";
    border = "rgba(134,239,172,.85)";
    outer = `${BASE_SHADOW}, 0 0 34px rgba(34,197,94,.55)`;
  } else if (banned) {
    background = hovered
      ? "linear-gradient(180deg, rgba(239,68,68,.42), rgba(185,28,28,.50))"
      : "linear-gradient(180deg, rgba(239,68,68,.34), rgba(185,28,28,.42))";
    border = "rgba(248,113,113,.70)";
    outer = `${BASE_SHADOW}, 0 0 28px rgba(239,68,68,.34)`;
  } else if (looksDisabled) {
    background = "var(--glass-thin)";
    border = "var(--glass-hairline)";
    outer = "var(--glass-shadow-control)";
  } else {
    background = pressed ? "var(--glass-thick)" : hovered ? "rgba(255,255,255,.17)" : "var(--glass-regular)";
    border = hovered ? "var(--glass-hairline-strong)" : "var(--glass-hairline)";
    outer = hovered && !loading ? `${BASE_SHADOW}, 0 0 0 6px rgba(255,255,255,.05)` : BASE_SHADOW;
  }
  if (entry?.glow) outer = `0 12px 34px rgba(0,0,0,.34),0 0 30px ${entry.glow}`;
  background = entry?.background || background;
  border = entry?.border || border;

  const stateLabel = looksDisabled
    ? pageText("dock.hint.needNick", "Введите никнейм")
    : launched
      ? pageText("dock.play.launched", "В игре")
      : banned
        ? pageText("dock.play.ban", "Бан")
        : loading
          ? pageText("dock.play.loading", "Загрузка")
          : pageText("dock.play.idle", "Запустить");
  const textColour =
    entry?.text || (launched ? "#062B14" : banned ? "#FFE4E4" : looksDisabled ? "var(--text-disabled)" : "var(--text-strong)");
  const textShadow = launched ? "0 1px 2px rgba(255,255,255,.28)" : looksDisabled ? "none" : "0 1px 2px rgba(0,0,0,.35)";
  const hintColour = banned
    ? palette?.hint?.banned || "#FCA5A5"
    : launched
      ? palette?.hint?.launched || "var(--text-warning)"
      : palette?.hint?.normal || "var(--text-faint)";

  const hintStyle: CSSProperties = {
    marginTop: 8,
    maxWidth: "100%",
    textAlign: "center",
    font: "var(--type-caption)",
    color: hintColour,
  };

  return (
    <div style={{ position: "relative", width, maxWidth: "100%", display: "flex", flexDirection: "column", alignItems: "center", ...style }}>
      <button
        type="button"
        disabled={inert}
        onClick={inert ? undefined : onClick}
        {...handlers}
        {...rest}
        style={{
          position: "relative",
          overflow: "hidden",
          width: "100%",
          height,
          borderRadius: "var(--radius-pill)",
          border: `1px solid ${border}`,
          background,
          boxShadow: `var(--glass-specular), var(--glass-shade), ${outer}`,
          backdropFilter: "var(--glass-blur)",
          WebkitBackdropFilter: "var(--glass-blur)",
          display: "flex",
          alignItems: "center",
          justifyContent: "center",
          userSelect: "none",
          cursor: inert ? "not-allowed" : "pointer",
          transform: pressed && !looksDisabled ? "scale(.99)" : "scale(1)",
          transition:
            "background .2s var(--ease-out), border-color .2s var(--ease-out), transform .2s var(--ease-out), box-shadow .3s var(--ease-out)",
        }}
      >
        {loading ? (
          <>
            <span
              aria-hidden="true"
              style={{
                position: "absolute",
                inset: 0,
                right: "auto",
                width: `${pct}%`,
                background: palette?.progress || "linear-gradient(180deg, rgba(125,211,252,.42), rgba(14,165,233,.34))",
                transition: "width .3s var(--ease-out)",
              }}
            />
            <span
              aria-hidden="true"
              style={{
                position: "absolute",
                inset: 0,
                background: "linear-gradient(90deg, transparent, rgba(255,255,255,.18), transparent)",
                animation: "bv-shimmer 1.5s linear infinite",
              }}
            />
          </>
        ) : null}
        <span
          style={{
            position: "relative",
            display: "inline-flex",
            alignItems: "baseline",
            gap: 10,
            fontSize: 20,
            fontWeight: 600,
            letterSpacing: "-.005em",
            color: textColour,
            textShadow,
          }}
        >
          {label ?? stateLabel}
          {loading ? (
            <span style={{ fontFamily: "var(--font-mono)", fontSize: 14, fontVariantNumeric: "tabular-nums", color: "var(--sky-200)" }}>
              {Math.round(pct)}%
            </span>
          ) : null}
        </span>
      </button>
      {hint ? (
        onHintClick ? (
          <button
            type="button"
            onClick={onHintClick}
            style={{
              ...hintStyle,
              padding: "2px 10px",
              borderRadius: "var(--radius-pill)",
              border: "none",
              background: "transparent",
              cursor: "pointer",
              textDecoration: "underline dotted",
              textUnderlineOffset: 3,
            }}
          >
            {hint}
          </button>
        ) : (
          <p style={{ ...hintStyle, margin: "8px 0 0" }}>{hint}</p>
        )
      ) : null}
      {pulse ? <span ref={glow} data-play-glow aria-hidden="true" style={{ height }} /> : null}
    </div>
  );
}
