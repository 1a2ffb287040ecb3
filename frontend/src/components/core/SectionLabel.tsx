import type { CSSProperties, ReactNode } from "react";

export function SectionLabel({ children, style }: { children: ReactNode; style?: CSSProperties }) {
  return (
    <div
      style={{
        display: "flex",
        alignItems: "center",
        gap: 8,
        color: "var(--text-muted)",
        fontFamily: "var(--font-core)",
        fontSize: "var(--text-xs)",
        fontWeight: "var(--weight-medium)" as unknown as number,
        textTransform: "uppercase",
        letterSpacing: "var(--tracking-widest)",
        userSelect: "none",
        ...style,
      }}
    >
      {children}
    </div>
  );
}
