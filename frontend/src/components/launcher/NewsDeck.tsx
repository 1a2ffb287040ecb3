// The self-advancing news carousel: pages laid over one slide area and
// faded between, arrows and dots below. Hovering anywhere on it pauses.
import { useEffect, useState, type CSSProperties } from "react";
import type { NewsPage, SlideCard } from "../../news/paginate";
import { useText } from "../../text/TextProvider";
import { NewsSlide } from "./NewsSlide";

export interface NewsDeckProps {
  pages?: NewsPage[];
  interval?: number;
  height?: number | "fill";
  onOpen?: (card: SlideCard) => void;
  style?: CSSProperties;
}

const arrow: CSSProperties = {
  width: 26,
  height: 26,
  padding: 0,
  borderRadius: "var(--radius-pill)",
  background: "var(--surface-glass-control)",
  border: "1px solid var(--glass-hairline)",
  boxShadow: "var(--glass-specular-soft)",
  color: "var(--text-body)",
  font: "var(--type-caption)",
  cursor: "pointer",
  display: "inline-flex",
  alignItems: "center",
  justifyContent: "center",
};

export function NewsDeck({ pages = [], interval = 7000, height = 300, onOpen, style }: NewsDeckProps) {
  const { t } = useText();
  const count = pages.length;
  const [index, setIndex] = useState(0);
  const [over, setOver] = useState(false);
  const current = count > 0 ? index % count : 0;

  useEffect(() => {
    if (count > 0) setIndex((i) => i % count);
  }, [count, pages]);

  useEffect(() => {
    if (count <= 1 || over) return;
    const id = setInterval(() => setIndex((i) => (i + 1) % count), interval);
    return () => clearInterval(id);
  }, [count, interval, over]);

  const step = (by: number) => setIndex((i) => (((i % count) + by) % count + count) % count);
  const fill = height === "fill";

  return (
    <div
      data-news-deck
      data-index={current}
      onMouseEnter={() => setOver(true)}
      onMouseLeave={() => setOver(false)}
      style={{ display: "flex", flexDirection: "column", gap: 12, height: fill ? "100%" : undefined, minHeight: 0, ...style }}
    >
      <div
        data-slide-area
        style={{ position: "relative", borderRadius: 20, height: fill ? undefined : height, flex: fill ? 1 : undefined, minHeight: 0 }}
      >
        {pages.map((page, i) => {
          const cards = Array.isArray(page) ? page : [page];
          const on = i === current;
          return (
            <div
              key={i}
              data-page-index={i}
              data-current={on ? "1" : "0"}
              aria-hidden={!on}
              inert={!on}
              style={{
                position: "absolute",
                inset: 0,
                display: "grid",
                gridTemplateColumns: `repeat(${cards.length}, minmax(0, 1fr))`,
                gap: 16,
                opacity: on ? 1 : 0,
                transform: on ? "scale(1)" : "scale(.985)",
                pointerEvents: on ? "auto" : "none",
                transition: "opacity var(--dur-slide) var(--ease-out), transform var(--dur-slide) var(--ease-out)",
              }}
            >
              {cards.map((c, j) => (
                <NewsSlide
                  key={j}
                  title={c.title}
                  description={c.description}
                  image={c.image}
                  date={c.date}
                  tag={c.tag}
                  shape={c.shape ?? (cards.length > 1 ? "square" : "wide")}
                  onOpen={() => onOpen?.(c)}
                />
              ))}
            </div>
          );
        })}
      </div>
      {count > 1 ? (
        <div data-deck-controls style={{ display: "flex", justifyContent: "center", alignItems: "center", gap: 12, flexShrink: 0 }}>
          <button type="button" aria-label="Назад" data-deck-prev onClick={() => step(-1)} style={arrow}>
            ‹
          </button>
          <div style={{ display: "flex", gap: 6, alignItems: "center" }}>
            {pages.map((_, i) => (
              <button
                key={i}
                type="button"
                data-dot={i}
                aria-label={t("news.slide", "Слайд {n}", { n: i + 1 })}
                aria-current={i === current ? "true" : undefined}
                onClick={() => setIndex(i)}
                style={{
                  width: i === current ? 26 : 6,
                  height: 6,
                  padding: 0,
                  border: "none",
                  borderRadius: "var(--radius-pill)",
                  background: i === current ? "var(--sky-300)" : "var(--veil-white-12)",
                  boxShadow: i === current ? "0 0 8px rgba(125,211,252,.60)" : "none",
                  cursor: "pointer",
                  transition: "width var(--dur-base), background var(--dur-base), box-shadow var(--dur-base)",
                }}
              />
            ))}
          </div>
          <button type="button" aria-label="Вперёд" data-deck-next onClick={() => step(1)} style={arrow}>
            ›
          </button>
        </div>
      ) : null}
    </div>
  );
}
