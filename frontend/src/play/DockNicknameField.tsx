// The nickname pill of the dock, with the player's head once the name is
// valid (a letter badge when the head service fails, for good).
import { useState } from "react";
import { Icon } from "../components/icon/Icon";
import { DEPLOYMENT } from "../deployment";
import { NICK_FLOOR, text } from "./rules";

export const headUrl = (name: string, size: number) =>
  `https://${DEPLOYMENT.headHost}/helm/${encodeURIComponent(name.trim())}/${size}.png`;

export function DockNicknameField({
  value,
  onChange,
  error,
  disabled,
  onSubmit,
}: {
  value: string;
  onChange: (v: string) => void;
  error: string;
  disabled: boolean;
  onSubmit: () => void;
}) {
  const [headFailed, setHeadFailed] = useState(false);
  const trimmed = value.trim();
  const valid = error === "" && [...trimmed].length >= NICK_FLOOR;
  const border = error ? "rgba(239,68,68,.55)" : valid ? "rgba(74,222,128,.45)" : "rgba(255,255,255,.14)";
  const badge = {
    width: 24,
    height: 24,
    borderRadius: 7,
    background: "rgba(0,0,0,.60)",
    flexShrink: 0,
  } as const;
  return (
    <label
      data-nickname
      data-valid={valid ? "1" : "0"}
      style={{
        display: "inline-flex",
        alignItems: "center",
        gap: 8,
        height: 34,
        padding: "0 14px 0 6px",
        borderRadius: "var(--radius-pill)",
        background: "rgba(255,255,255,.10)",
        backdropFilter: "blur(18px) saturate(150%)",
        WebkitBackdropFilter: "blur(18px) saturate(150%)",
        border: `1px solid ${border}`,
        boxShadow: `inset 0 1px 0 rgba(255,255,255,.20), 0 2px 10px rgba(0,0,0,.28)${valid ? ", 0 0 16px rgba(74,222,128,.14)" : ""}`,
        opacity: disabled ? 0.65 : 1,
        transition: "border-color var(--dur-fast), box-shadow var(--dur-fast)",
      }}
    >
      {valid && !headFailed ? (
        <img
          data-head
          src={headUrl(trimmed, 24)}
          alt=""
          width={24}
          height={24}
          draggable={false}
          onError={() => setHeadFailed(true)}
          style={{ ...badge, imageRendering: "pixelated" }}
        />
      ) : (
        <span
          data-badge
          aria-hidden="true"
          style={{
            ...badge,
            display: "inline-flex",
            alignItems: "center",
            justifyContent: "center",
            fontSize: 12,
            fontWeight: 700,
            color: "#f9a8d4",
          }}
        >
          {trimmed === "" ? "?" : [...trimmed][0].toUpperCase()}
        </span>
      )}
      <input
        type="text"
        value={value}
        maxLength={16}
        spellCheck={false}
        autoComplete="off"
        disabled={disabled}
        placeholder={text("dock.nick_placeholder")}
        aria-label={text("dock.nick_placeholder")}
        aria-invalid={error !== ""}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            onSubmit();
          }
        }}
        style={{
          width: 112,
          border: "none",
          outline: "none",
          background: "transparent",
          color: "#fff",
          fontSize: 13,
          fontWeight: 600,
        }}
      />
      {valid ? <Icon name="check" size={14} color="#4ade80" /> : null}
    </label>
  );
}
