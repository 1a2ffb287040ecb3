// Pieces the settings dialog and its confirmations share: the section frame,
// the switch, the panel and field styles and the two tones.
import type { ReactNode } from "react";
import { Icon } from "../components/icon/Icon";

export const WARN = "var(--red-400)";
export const ACCENT = "var(--sky-400)";

export function Section({ icon, title, name, children }: { icon?: string; title: string; name: string; children: ReactNode }) {
  return (
    <section data-settings-section={name} style={{ display: "flex", flexDirection: "column", gap: 10 }}>
      <h3 style={{ margin: 0, display: "flex", alignItems: "center", gap: 8, fontSize: 13, fontWeight: 700, color: "var(--text-strong)" }}>
        {icon ? <Icon name={icon} size={16} color="var(--sky-300)" /> : null}
        {title}
      </h3>
      {children}
    </section>
  );
}

export function Switch({ name, label, on, onChange }: { name: string; label: string; on: boolean; onChange: (v: boolean) => void }) {
  return (
    <div style={{ display: "flex", alignItems: "center", justifyContent: "space-between", gap: 12, fontSize: 13 }}>
      <span>{label}</span>
      <button
        type="button"
        role="switch"
        aria-checked={on}
        aria-label={label}
        data-switch={name}
        onClick={() => onChange(!on)}
        style={{
          width: 40,
          height: 22,
          padding: 2,
          borderRadius: 999,
          border: "1px solid var(--glass-hairline)",
          background: on ? "rgba(56,189,248,.55)" : "rgba(255,255,255,.10)",
          cursor: "pointer",
          flexShrink: 0,
          transition: "background var(--dur-fast)",
        }}
      >
        <span style={{ display: "block", width: 16, height: 16, borderRadius: "50%", background: "#fff", transform: `translateX(${on ? 18 : 0}px)`, transition: "transform var(--dur-fast)" }} />
      </button>
    </div>
  );
}

export const panelStyle = {
  maxWidth: "100%",
  borderRadius: 24,
  background: "var(--glass-tint-strong)",
  backdropFilter: "var(--glass-blur-thick)",
  WebkitBackdropFilter: "var(--glass-blur-thick)",
  border: "1px solid var(--glass-hairline)",
  boxShadow: "0 24px 64px rgba(0,0,0,.60), inset 0 1px 0 rgba(255,255,255,.20)",
  color: "var(--text-body)",
} as const;

export const fieldStyle = {
  width: 90,
  height: 34,
  padding: "0 10px",
  borderRadius: 10,
  border: "1px solid var(--glass-hairline)",
  background: "rgba(0,0,0,.30)",
  color: "var(--text-strong)",
  fontSize: 13,
  textAlign: "center",
} as const;
