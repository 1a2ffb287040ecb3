import { useRef, type ButtonHTMLAttributes, type CSSProperties } from "react";
import { useIdleClock } from "../../root/idleClock";
import { usePointer } from "../core/usePointer";

export interface StreamerChipProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "style"> {
  name: string;
  avatar: string;
  live?: boolean;
  style?: CSSProperties;
}

export function StreamerChip({ name, avatar, live = false, style, ...rest }: StreamerChipProps) {
  const { hovered, handlers } = usePointer();
  const halo = useRef<HTMLSpanElement>(null);
  useIdleClock(halo, live);
  return (
    <button
      type="button"
      title={live ? `${name}, в эфире` : name}
      {...handlers}
      {...rest}
      style={{
        display: "inline-flex",
        alignItems: "center",
        gap: 6,
        maxWidth: "100%",
        overflow: "hidden",
        padding: "4px 8px 4px 4px",
        borderRadius: "var(--radius-pill)",
        cursor: "pointer",
        background: live
          ? hovered ? "var(--twitch-600)" : "rgba(100,65,165,.90)"
          : hovered ? "var(--veil-black-30)" : "var(--veil-black-20)",
        border: live ? "1px solid rgba(192,132,252,.50)" : "1px solid var(--border-subtle)",
        boxShadow: live ? "var(--glow-live)" : "none",
        transition: "background var(--dur-base), border-color var(--dur-base), box-shadow var(--dur-base)",
        ...style,
      }}
    >
      <img
        src={avatar}
        alt=""
        width={24}
        height={24}
        style={{ width: 24, height: 24, borderRadius: "50%", objectFit: "cover", flexShrink: 0 }}
      />
      <span
        style={{
          flex: 1,
          minWidth: 0,
          font: "var(--type-label)",
          color: "var(--text-strong)",
          overflow: "hidden",
          textOverflow: "ellipsis",
          whiteSpace: "nowrap",
          textAlign: "left",
        }}
      >
        {name}
      </span>
      {live ? (
        <span style={{ position: "relative", width: 8, height: 8, flexShrink: 0, display: "inline-flex", alignItems: "center", justifyContent: "center" }}>
          <span
            ref={halo}
            style={{
              position: "absolute",
              inset: 1,
              borderRadius: "50%",
              background: "var(--green-400)",
              opacity: 0.75,
              animation: "bv-ping-live 1s step-end infinite",
            }}
          />
          <span style={{ position: "relative", width: 6, height: 6, borderRadius: "50%", background: "var(--green-400)" }} />
        </span>
      ) : (
        <span style={{ width: 7, height: 7, borderRadius: "50%", background: "rgba(107,114,128,.80)", flexShrink: 0 }} />
      )}
    </button>
  );
}
