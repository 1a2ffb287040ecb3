// The main area's news: the deck over the fetched document, the line for
// no news, and the detail dialog of a card without a link.
import { useMemo, useState } from "react";
import { NewsDeck } from "../components/launcher/NewsDeck";
import { useLive } from "../live/LiveProvider";
import { readTimings } from "../live/normalise";
import { safeOpen } from "../text/safeOpen";
import { useText } from "../text/TextProvider";
import { NewsDetailModal } from "./NewsDetailModal";
import { paginateCards, type SlideCard } from "./paginate";
import { useNewsDocument } from "./useNewsDocument";

export function NewsView() {
  const live = useLive();
  const { t } = useText();
  const { news, loading } = useNewsDocument();
  const [detail, setDetail] = useState<SlideCard | null>(null);
  const pages = useMemo(() => paginateCards(news.cards), [news]);
  const slideSec = readTimings(live).newsSlideSec;

  if (!loading && pages.length === 0) {
    return (
      <div data-news-empty style={{ height: "100%", display: "flex", alignItems: "center", justifyContent: "center", fontSize: 12, color: "var(--text-muted)" }}>
        {t("news.empty", "Новостей пока нет")}
      </div>
    );
  }
  const open = (card: SlideCard) => {
    if (card.link.trim() !== "") void safeOpen(card.link);
    else setDetail(card);
  };
  return (
    <>
      <NewsDeck pages={pages} height="fill" interval={slideSec * 1000} onOpen={open} />
      <NewsDetailModal news={detail} onClose={() => setDetail(null)} />
    </>
  );
}
