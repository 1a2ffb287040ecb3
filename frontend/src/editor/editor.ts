// The news editor's pure parts: a fresh card, the edit operations on the
// draft and the words of an upload's answer.
import { asObject } from "../live/values";
import { NEWS_CARD_CAP, readNewsDocument, type NewsCard, type NewsV6 } from "../news/paginate";
import { pageTx } from "../text/text";

export const CARD_KINDS = [
  { value: "wide", key: "editor.kind.wide" },
  { value: "square", key: "editor.kind.square" },
] as const;

export const LIMITS = { title: 80, text: 400, tag: 24, date: 10 } as const;

export function newCard(now: Date = new Date()): NewsCard {
  return {
    id: `card-${now.getTime().toString(36)}`,
    kind: "wide",
    title: "",
    text: "",
    image: "",
    link: "",
    date: now.toISOString().slice(0, 10),
    tag: "",
  };
}

export interface Draft {
  news: NewsV6;
  selected: number;
  unsaved: boolean;
}

export function setField(d: Draft, at: number, field: keyof NewsCard, value: string): Draft {
  if (at < 0 || at >= d.news.cards.length) return d;
  const cards = d.news.cards.map((c, i) => (i === at ? { ...c, [field]: value } : c));
  return { ...d, news: { ...d.news, cards }, unsaved: true };
}

// The document of a load that reached a published copy, or null. When no
// mirror answers, the back end hands over the empty document with `version`
// 0; every published document has a version, so that answer means nothing
// was read, and a draft built on it would replace every published card.
export function loadedNews(answer: unknown): NewsV6 | null {
  const a = asObject(answer);
  if (!a || !Array.isArray(a.cards) || typeof a.version !== "number" || !(a.version > 0)) return null;
  return readNewsDocument(a);
}

export const canAddCard = (d: Draft) => d.news.cards.length < NEWS_CARD_CAP;

export function addCard(d: Draft, card: NewsCard = newCard()): Draft {
  if (!canAddCard(d)) return d;
  return { news: { ...d.news, cards: [...d.news.cards, card] }, selected: d.news.cards.length, unsaved: true };
}

// The following card takes the deleted one's place; deleting the last card
// selects the new last one, so the form never shows an empty selection
// while cards remain.
export function deleteCard(d: Draft): Draft {
  const { cards } = d.news;
  if (d.selected < 0 || d.selected >= cards.length) return d;
  const rest = cards.filter((_, i) => i !== d.selected);
  const selected = d.selected < rest.length ? d.selected : Math.max(0, rest.length - 1);
  return { news: { ...d.news, cards: rest }, selected, unsaved: true };
}

export function moveCard(d: Draft, by: -1 | 1): Draft {
  const target = d.selected + by;
  const { cards } = d.news;
  if (d.selected < 0 || d.selected >= cards.length || target < 0 || target >= cards.length) return d;
  const next = [...cards];
  [next[d.selected], next[target]] = [next[target], next[d.selected]];
  return { news: { ...d.news, cards: next }, selected: target, unsaved: true };
}

const UPLOAD_WORDS = ["not_editor", "rate_limited", "banned", "not_an_image", "too_big", "no_file", "network"] as const;

export function uploadStatusText(status: string): string {
  const word = UPLOAD_WORDS.find((w) => w === status);
  if (word) {
    const key = `editor.upload.${word}` as const;
    return pageTx(key);
  }
  return pageTx("editor.upload.failed", { status });
}
