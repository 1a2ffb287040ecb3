// The news document: fetched at mount, on the live refresh period, on every
// window focus, and when asked. The shown cards stay while a fetch runs.
import { useCallback, useRef, useState } from "react";
import { fetchNewsV6 } from "../api";
import { useLive } from "../live/LiveProvider";
import { readTimings } from "../live/normalise";
import { useTasks, type Tasks } from "../root/useTasks";
import { useText } from "../text/TextProvider";
import { EMPTY_NEWS, readNewsDocument, type NewsV6 } from "./paginate";

export function useNewsDocument(): { news: NewsV6; loading: boolean; reload: () => void } {
  const live = useLive();
  const { mirrors } = useText();
  const period = readTimings(live).newsRefreshSec;
  const [news, setNews] = useState<NewsV6>(EMPTY_NEWS);
  const [loading, setLoading] = useState(true);
  const tasksRef = useRef<Tasks | null>(null);
  // Only the latest fetch's answer is taken: an older one that ends late
  // cannot put back what a newer one replaced.
  const latest = useRef(0);
  const mirrorsRef = useRef(mirrors);
  mirrorsRef.current = mirrors;
  const newsMirrors = mirrors("news").join("\n");

  const reload = useCallback(() => {
    const tasks = tasksRef.current;
    if (!tasks) return;
    const mine = ++latest.current;
    setLoading(true);
    const take = (doc: NewsV6) => {
      if (mine !== latest.current) return;
      setNews(doc);
      setLoading(false);
    };
    tasks.call(fetchNewsV6(mirrorsRef.current("news")), (v) => take(readNewsDocument(v)), () => take(EMPTY_NEWS));
  }, []);

  useTasks(
    (tasks) => {
      tasksRef.current = tasks;
      reload();
      tasks.every(period * 1000, reload);
      tasks.on(window, "focus", reload);
    },
    // What the reload reads: a live refresh that changes neither starts no
    // reload of its own.
    [period, newsMirrors],
  );

  return { news, loading, reload };
}
