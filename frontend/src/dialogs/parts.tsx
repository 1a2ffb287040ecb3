// Pieces the play road's dialogs share: the veil that covers the window,
// the gate panel with its accent, boxed paragraphs and dialog buttons.
import { useLayoutEffect, useRef, type CSSProperties, type ReactNode } from "react";
import { holdKeyboard } from "../root/modalLayer";
import { Overlay } from "../root/Overlay";
import { usePointer } from "../components/core/usePointer";

export function Veil({
  name,
  z,
  background,
  blur,
  padding = 24,
  onVeilClick,
  onEscape,
  children,
  style,
}: {
  name: string;
  z: number;
  background: string;
  blur: string;
  padding?: number;
  onVeilClick?: () => void;
  // The one key that closes this dialog, where closing by key is allowed.
  onEscape?: () => void;
  children: ReactNode;
  style?: CSSProperties;
}) {
  return (
    <Overlay name={name}>
      <ModalVeil name={name} z={z} onVeilClick={onVeilClick} onEscape={onEscape} style={{ padding, background, backdropFilter: blur, WebkitBackdropFilter: blur, ...style }}>
        {children}
      </ModalVeil>
    </Overlay>
  );
}

// The veil itself, inside its layer: while it is mounted it holds the
// keyboard (see modalLayer).
function ModalVeil({
  name,
  z,
  onVeilClick,
  onEscape,
  style,
  children,
}: {
  name: string;
  z: number;
  onVeilClick?: () => void;
  onEscape?: () => void;
  style: CSSProperties;
  children: ReactNode;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const escape = useRef(onEscape);
  escape.current = onEscape;
  useLayoutEffect(() => (ref.current ? holdKeyboard(ref.current, z, escape) : undefined), [z]);
  return (
    <div
      ref={ref}
      data-veil={name}
      onClick={onVeilClick ? (e) => e.target === e.currentTarget && onVeilClick() : undefined}
      style={{
        position: "fixed",
        inset: 0,
        zIndex: z,
        display: "flex",
        alignItems: "center",
        justifyContent: "center",
        ...style,
      }}
    >
      {children}
    </div>
  );
}

// Outside text as the user should read it: a text node, breaks kept.
export const keepBreaks: CSSProperties = { whiteSpace: "pre-wrap", overflowWrap: "anywhere" };

export function GatePanel({
  name,
  z,
  width,
  accent,
  symbol,
  title,
  band = true,
  border,
  titleColour,
  children,
  buttons,
}: {
  name: string;
  z: number;
  width: string;
  accent: string; // "r, g, b"
  symbol?: string;
  title: string;
  band?: boolean;
  border?: string;
  titleColour?: string;
  children: ReactNode;
  buttons: ReactNode;
}) {
  const colour = titleColour ?? `rgb(${accent})`;
  return (
    <Veil name={name} z={z} background="rgba(0,0,0,.80)" blur="blur(12px)">
      <div
        role="dialog"
        aria-modal="true"
        aria-label={title}
        data-dialog={name}
        style={{
          width,
          maxWidth: "100%",
          maxHeight: "100%",
          display: "flex",
          flexDirection: "column",
          overflow: "hidden",
          borderRadius: 24,
          background: "var(--glass-tint-strong)",
          backdropFilter: "var(--glass-blur-thick)",
          WebkitBackdropFilter: "var(--glass-blur-thick)",
          border: `1px solid ${border ?? `rgba(${accent}, .45)`}`,
          boxShadow: `0 24px 64px rgba(0,0,0,.60), inset 0 1px 0 rgba(255,255,255,.20)${band ? `, 0 0 40px rgba(${accent}, .18)` : ""}`,
          color: "var(--text-body)",
        }}
      >
        {band ? (
          <div
            style={{
              display: "flex",
              alignItems: "center",
              gap: 12,
              flexShrink: 0,
              padding: "20px 28px",
              background: `rgba(${accent}, .10)`,
              borderBottom: `1px solid rgba(${accent}, .22)`,
              color: colour,
            }}
          >
            {symbol ? <span style={{ fontSize: 24, lineHeight: 1 }}>{symbol}</span> : null}
            <h2 style={{ margin: 0, fontSize: 18, fontWeight: 700, lineHeight: 1.3 }}>{title}</h2>
          </div>
        ) : null}
        {/* On a low window the text scrolls between the title and the
            buttons; the buttons stay whole and in view. */}
        <div
          data-dialog-body
          tabIndex={0}
          className="custom-scrollbar"
          style={{ flex: "0 1 auto", minHeight: 0, overflowY: "auto", padding: band ? "20px 28px 12px" : "28px 28px 12px", display: "flex", flexDirection: "column", gap: 12 }}
        >
          {band ? null : <h2 style={{ margin: 0, fontSize: 20, fontWeight: 700, color: colour }}>{title}</h2>}
          {children}
        </div>
        <div data-dialog-buttons style={{ flexShrink: 0, display: "flex", flexWrap: "wrap", gap: 10, justifyContent: "flex-end", padding: "8px 28px 24px" }}>
          {buttons}
        </div>
      </div>
    </Veil>
  );
}

export function Para({ children, small = false }: { children: ReactNode; small?: boolean }) {
  return <p style={{ margin: 0, fontSize: small ? 12 : 14, lineHeight: 1.55, ...keepBreaks }}>{children}</p>;
}

export function Boxed({ accent, children, data }: { accent: string; children: ReactNode; data?: string }) {
  return (
    <div
      data-box={data}
      style={{
        padding: "10px 14px",
        borderRadius: 14,
        background: `rgba(${accent}, .08)`,
        border: `1px solid rgba(${accent}, .20)`,
        fontSize: 13,
        lineHeight: 1.55,
        ...keepBreaks,
      }}
    >
      {children}
    </div>
  );
}

export function DialogButton({
  children,
  onClick,
  primary,
  disabled = false,
  data,
}: {
  children: ReactNode;
  onClick: () => void;
  primary?: string; // "r, g, b" of a filled button
  disabled?: boolean;
  data?: string;
}) {
  const { hovered, pressed, handlers } = usePointer();
  return (
    <button
      type="button"
      data-button={data}
      disabled={disabled}
      onClick={disabled ? undefined : onClick}
      {...handlers}
      style={{
        height: 38,
        padding: "0 18px",
        borderRadius: "var(--radius-pill)",
        border: primary ? `1px solid rgba(${primary}, .70)` : "1px solid var(--glass-hairline)",
        background: primary
          ? `rgba(${primary}, ${hovered && !disabled ? 0.42 : 0.3})`
          : hovered && !disabled
            ? "var(--surface-glass-control-hover)"
            : "var(--surface-glass-control)",
        color: "var(--text-strong)",
        fontSize: 13,
        fontWeight: 600,
        cursor: disabled ? "not-allowed" : "pointer",
        opacity: disabled ? 0.6 : 1,
        transform: pressed && !disabled ? "scale(.97)" : "scale(1)",
        transition: "background var(--dur-fast), transform var(--dur-fast)",
      }}
    >
      {children}
    </button>
  );
}

export const RED = "239, 68, 68";
export const AMBER = "245, 158, 11";
export const SKY = "56, 189, 248";
