// The server status pill.
import { useRef, type CSSProperties, type ReactNode } from "react";
import { useIdleClock } from "../../root/idleClock";
import { pageText } from "../../text/text";
import { usePointer } from "../core/usePointer";

export type ServerPillState = "online" | "maintenance" | "offline" | "checking";

const LOOKS: Record<ServerPillState, { label: string; colour: string; glow: string }> = {
  online: { label: "В сети", colour: "var(--green-400)", glow: "0 0 10px rgba(74,222,128,.85)" },
  maintenance: { label: "Тех. работы", colour: "var(--amber-400)", glow: "0 0 10px rgba(251,191,36,.85)" },
  offline: { label: "Недоступен", colour: "var(--red-400)", glow: "0 0 10px rgba(248,113,113,.85)" },
  checking: { label: "Проверяем...", colour: "var(--gray-400)", glow: "none" },
};

export const pillState = (s: unknown): ServerPillState =>
  s === "online" || s === "maintenance" || s === "offline" ? s : "checking";

export interface ServerStatusProps {
  state?: string;
  label?: ReactNode;
  palette?: Partial<Record<ServerPillState, string>>;
  onClick?: () => void;
  style?: CSSProperties;
}

export function ServerStatus({ state, label, palette, onClick, style }: ServerStatusProps) {
  const { hovered, handlers } = usePointer();
  const s = pillState(state);
  const look = LOOKS[s];
  const halo = useRef<HTMLSpanElement>(null);
  useIdleClock(halo, s === "online");
  const given = palette?.[s];
  const colour = given || look.colour;
  const clickable = onClick !== undefined;
  const body = (
    <>
      <span style={{ position: "relative", width: 8, height: 8, flexShrink: 0 }}>
        {s === "online" ? (
          <span
            ref={halo}
            aria-hidden="true"
            style={{
              position: "absolute",
              inset: 0,
              borderRadius: "50%",
              background: colour,
              opacity: 0.7,
              animation: "bv-ping 1.6s step-end infinite",
            }}
          />
        ) : null}
        <span
          style={{
            position: "absolute",
            inset: 0,
            borderRadius: "50%",
            background: colour,
            boxShadow: given ? `0 0 10px ${given}` : look.glow,
          }}
        />
      </span>
      <span style={{ font: "var(--type-label)", fontWeight: 600, color: "var(--text-strong)", whiteSpace: "nowrap" }}>
        {label ?? pageText(`server.${s}`, look.label)}
      </span>
    </>
  );
  const box: CSSProperties = {
    display: "inline-flex",
    alignItems: "center",
    gap: 8,
    height: 34,
    padding: "0 16px",
    borderRadius: "var(--radius-pill)",
    background: clickable && hovered ? "var(--surface-glass-control-hover)" : "var(--surface-glass-control)",
    backdropFilter: "var(--glass-blur-thin)",
    WebkitBackdropFilter: "var(--glass-blur-thin)",
    border: "1px solid var(--glass-hairline)",
    boxShadow: "var(--glass-specular), var(--glass-shadow-control)",
    transition: "background var(--dur-fast)",
    ...style,
  };
  return clickable ? (
    <button type="button" data-state={s} onClick={onClick} {...handlers} style={{ ...box, cursor: "pointer" }}>
      {body}
    </button>
  ) : (
    <div data-state={s} style={box}>
      {body}
    </div>
  );
}
