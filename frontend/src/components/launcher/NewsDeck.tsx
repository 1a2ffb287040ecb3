// The self-advancing news carousel: pages laid over one slide area and
// faded between, arrows and dots below. Hovering anywhere on it pauses, and
// so does a window nobody sees (the page at rest); either way a full
// interval runs again afterwards.
import { useEffect, useState, type CSSProperties } from "react";
import type { NewsPage, SlideCard } from "../../news/paginate";
import { useResting } from "../../root/rest";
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

// Up to this many pages every page has its dot; past it the dots are a
// window around the current page with "n / N" beside them, so the controls
// stay inside the deck for any page count.
export const MAX_DOTS = 9;

// The pages drawn: the current one, its two neighbours (so a step fades
// between two drawn pages and their pictures are loaded ahead) and the page
// that was current before, still fading out. No other page is in the
// document, and none of its pictures loads.
export function drawnPages(count: number, current: number, before: number): number[] {
  if (count <= 0) return [];
  const set = new Set([current, (current + 1) % count, (current - 1 + count) % count]);
  if (before >= 0 && before < count) set.add(before);
  return [...set].sort((a, b) => a - b);
}

// The first page of the window of dots that holds the current page.
export function dotWindow(count: number, current: number, size = MAX_DOTS): { from: number; to: number } {
  if (count <= size) return { from: 0, to: count };
  const from = Math.min(Math.max(0, current - Math.floor(size / 2)), count - size);
  return { from, to: from + size };
}

export function NewsDeck({ pages = [], interval = 7000, height = 300, onOpen, style }: NewsDeckProps) {
  const { t } = useText();
  const count = pages.length;
  const [index, setIndex] = useState(0);
  const [over, setOver] = useState(false);
  const resting = useResting();
  const current = count > 0 ? index % count : 0;
  // The page shown before the current one, kept drawn while it fades out;
  // taken in the render that changes the page, so it is never unmounted
  // in between.
  const [track, setTrack] = useState({ current, before: -1 });
  if (track.current !== current) setTrack({ current, before: track.current });
  const leaving = track.current !== current ? track.current : track.before;

  useEffect(() => {
    if (count > 0) setIndex((i) => i % count);
  }, [count, pages]);

  useEffect(() => {
    if (count <= 1 || over || resting) return;
    const id = setInterval(() => setIndex((i) => (i + 1) % count), interval);
    return () => clearInterval(id);
  }, [count, interval, over, resting]);

  const step = (by: number) => setIndex((i) => (((i % count) + by) % count + count) % count);
  const fill = height === "fill";
  const dots = dotWindow(count, current);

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
        {drawnPages(count, current, leaving).map((i) => {
          const page = pages[i];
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
          <div data-dots style={{ display: "flex", gap: 6, alignItems: "center" }}>
            {pages.slice(dots.from, dots.to).map((_, k) => {
              const i = dots.from + k;
              return (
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
                    flexShrink: 0,
                    transition: "width var(--dur-base), background var(--dur-base), box-shadow var(--dur-base)",
                  }}
                />
              );
            })}
          </div>
          {count > MAX_DOTS ? (
            <span data-deck-counter style={{ font: "var(--type-caption)", color: "var(--text-muted)", fontVariantNumeric: "tabular-nums", whiteSpace: "nowrap" }}>
              {`${current + 1} / ${count}`}
            </span>
          ) : null}
          <button type="button" aria-label="Вперёд" data-deck-next onClick={() => step(1)} style={arrow}>
            ›
          </button>
        </div>
      ) : null}
    </div>
  );
}
