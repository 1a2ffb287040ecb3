// The news document as the deck reads it, and its arrangement into pages:
// one wide card, or up to two square cards side by side.
import { asObject } from "../live/values";

export interface NewsCard {
  id: string;
  kind: string;
  title: string;
  text: string;
  image: string;
  link: string;
  date: string;
  tag: string;
}

export interface NewsV6 {
  version: number;
  updated: string;
  updated_by: string;
  cards: NewsCard[];
}

// The page shows a handful of cards; the document is unsigned and the first
// mirror to answer wins, so a document of any size is cut to its first cards
// before anything is drawn. The editor keeps the same cards, so it never
// offers more than the deck can show.
export const NEWS_CARD_CAP = 60;

export const EMPTY_NEWS: NewsV6 = { version: 6, updated: "", updated_by: "", cards: [] };

export type SlideShape = "wide" | "square";

export interface SlideCard {
  title: string;
  description: string;
  image: string;
  date: string;
  tag: string;
  link: string;
  shape: SlideShape;
}

// A wide card alone, or a group of one or two square cards.
export type NewsPage = SlideCard | SlideCard[];

const text = (v: unknown): string => (typeof v === "string" ? v : "");

// The command reads the document tolerantly already; the page still trusts
// no member's type, so a mistyped member reads empty instead of breaking a slide.
export function readNewsDocument(answer: unknown): NewsV6 {
  const d = asObject(answer);
  if (!d || !Array.isArray(d.cards)) return EMPTY_NEWS;
  const cards: NewsCard[] = [];
  for (const c of d.cards) {
    if (cards.length >= NEWS_CARD_CAP) break;
    const o = asObject(c);
    if (!o) continue;
    cards.push({
      id: text(o.id),
      kind: text(o.kind),
      title: text(o.title),
      text: text(o.text),
      image: text(o.image),
      link: text(o.link),
      date: text(o.date),
      tag: text(o.tag),
    });
  }
  return {
    version: typeof d.version === "number" ? d.version : 6,
    updated: text(d.updated),
    updated_by: text(d.updated_by),
    cards,
  };
}

export function slideOf(card: NewsCard): SlideCard {
  return {
    title: card.title,
    description: card.text,
    image: card.image,
    date: card.date,
    tag: card.tag,
    link: card.link,
    shape: card.kind === "square" ? "square" : "wide",
  };
}

export function paginateCards(cards: NewsCard[]): NewsPage[] {
  const pages: NewsPage[] = [];
  let pending: SlideCard[] = [];
  for (const card of cards) {
    const slide = slideOf(card);
    if (slide.shape === "square") {
      pending.push(slide);
      if (pending.length === 2) {
        pages.push(pending);
        pending = [];
      }
      continue;
    }
    if (pending.length > 0) pages.push(pending);
    pending = [];
    pages.push(slide);
  }
  if (pending.length > 0) pages.push(pending);
  return pages;
}
