// One news card of the deck: a button over its picture, with the tag and
// date on top and the title and text at the bottom.
import type { CSSProperties } from "react";
import { usePointer } from "../core/usePointer";
import type { SlideShape } from "../../news/paginate";
import { cssUrl } from "../../shell/cssUrl";

export interface NewsSlideProps {
  title: string;
  description?: string;
  image?: string;
  date?: string;
  tag?: string;
  shape?: SlideShape;
  onOpen?: () => void;
  style?: CSSProperties;
}

const clamp = (lines: number): CSSProperties => ({
  display: "-webkit-box",
  WebkitBoxOrient: "vertical",
  WebkitLineClamp: lines,
  overflow: "hidden",
});

export function NewsSlide({ title, description, image, date, tag, shape = "wide", onOpen, style }: NewsSlideProps) {
  const { hovered, handlers } = usePointer();
  const wide = shape === "wide";
  return (
    <button
      type="button"
      data-slide={shape}
      onClick={onOpen}
      {...handlers}
      style={{
        position: "relative",
        display: "block",
        width: "100%",
        height: "100%",
        minWidth: 0,
        padding: 0,
        textAlign: "left",
        borderRadius: 20,
        overflow: "hidden",
        cursor: "pointer",
        color: "inherit",
        font: "inherit",
        border: `1px solid ${hovered ? "rgba(255,255,255,.28)" : "var(--glass-hairline)"}`,
        background: image ? "var(--ink-950)" : "var(--glass-tint-strong)",
        backdropFilter: image ? undefined : "var(--glass-blur-thick)",
        WebkitBackdropFilter: image ? undefined : "var(--glass-blur-thick)",
        boxShadow: hovered ? "var(--shadow-lg)" : "var(--shadow-md)",
        transition: "box-shadow 0.3s, border-color 0.3s",
        ...style,
      }}
    >
      {image ? (
        <>
          <span
            aria-hidden
            data-slide-image
            style={{
              position: "absolute",
              inset: -1,
              backgroundImage: cssUrl(image),
              backgroundSize: "cover",
              backgroundPosition: "center",
              transform: hovered ? "scale(1.06)" : "scale(1)",
              transition: "transform 0.7s",
            }}
          />
          <span aria-hidden style={{ position: "absolute", inset: 0, background: "var(--scrim-news)" }} />
        </>
      ) : null}
      {date || tag ? (
        <span
          style={{ position: "absolute", top: 14, left: 14, right: 14, display: "flex", justifyContent: "space-between", alignItems: "center", gap: 8 }}
        >
          {tag ? (
            <span
              data-slide-tag
              style={{
                padding: "3px 10px",
                borderRadius: "var(--radius-pill)",
                background: "var(--action-accent-soft)",
                border: "1px solid rgba(244,114,182,.40)",
                backdropFilter: "var(--blur-bar)",
                WebkitBackdropFilter: "var(--blur-bar)",
                font: "var(--type-caption)",
                fontWeight: 600,
                color: "var(--text-accent)",
                whiteSpace: "pre-wrap",
              }}
            >
              {tag}
            </span>
          ) : (
            <span />
          )}
          {date ? (
            <span
              data-slide-date
              style={{
                padding: "3px 9px",
                borderRadius: 6,
                background: "var(--veil-black-40)",
                backdropFilter: "var(--blur-bar)",
                WebkitBackdropFilter: "var(--blur-bar)",
                font: "var(--type-caption)",
                fontSize: 10,
                color: "var(--gray-300)",
              }}
            >
              {date}
            </span>
          ) : null}
        </span>
      ) : null}
      <span
        style={{
          position: "absolute",
          left: 0,
          right: 0,
          bottom: 0,
          display: "flex",
          flexDirection: "column",
          gap: 6,
          padding: wide ? 24 : 16,
        }}
      >
        <span
          data-slide-title
          style={{
            fontWeight: 700,
            fontSize: wide ? 24 : 16,
            lineHeight: 1.15,
            color: "var(--text-strong)",
            textShadow: "0 2px 8px rgba(0,0,0,.6)",
            whiteSpace: "pre-wrap",
            overflowWrap: "anywhere",
          }}
        >
          {title}
        </span>
        {description ? (
          <span
            data-slide-text
            style={{
              font: wide ? "var(--type-body)" : "var(--type-body-sm)",
              color: "var(--gray-300)",
              textShadow: "0 1px 6px rgba(0,0,0,.6)",
              whiteSpace: "pre-wrap",
              overflowWrap: "anywhere",
              ...clamp(wide ? 2 : 3),
            }}
          >
            {description}
          </span>
        ) : null}
      </span>
    </button>
  );
}
