import type { ButtonHTMLAttributes, CSSProperties, ReactNode } from "react";
import { usePointer } from "../core/usePointer";

export interface NavItemProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "style"> {
  icon?: ReactNode;
  label?: string;
  trailing?: ReactNode;
  active?: boolean;
  style?: CSSProperties;
}

export function NavItem({ icon, label, trailing, active = false, style, ...rest }: NavItemProps) {
  const { hovered, handlers } = usePointer();
  const lit = active || hovered;
  return (
    <button
      type="button"
      {...handlers}
      {...rest}
      style={{
        display: "flex",
        alignItems: "center",
        gap: 12,
        width: "100%",
        padding: "9px 11px",
        borderRadius: "var(--radius-control)",
        border: "none",
        font: "var(--type-body)",
        textAlign: "left",
        cursor: "pointer",
        color: lit ? "var(--text-strong)" : "var(--text-muted)",
        background: active ? "var(--surface-glass-selected)" : hovered ? "var(--surface-glass-card)" : "transparent",
        boxShadow: active ? "var(--glass-ring), var(--glass-specular)" : "none",
        transition: "color var(--dur-fast), background var(--dur-fast), box-shadow var(--dur-fast)",
        ...style,
      }}
    >
      {icon}
      {label ? (
        <span style={{ flex: 1, minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
          {label}
        </span>
      ) : null}
      {trailing}
    </button>
  );
}
