// The animated backdrop: the live document's pictures, each shown only once
// it has loaded, crossfading on a timer, under two shades that keep the
// sidebar and the dock readable.
import { useEffect, useMemo, useState } from "react";
import { useLive } from "../live/LiveProvider";
import { readBackdrops } from "../live/normalise";
import { useResting } from "../root/rest";
import { useTasks } from "../root/useTasks";
import { nextBackdrop } from "./backdrop";
import { cssUrl } from "./cssUrl";

const EASE = "cubic-bezier(0.22,1,0.36,1)";

function preload(src: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve();
    img.onerror = () => reject(new Error(src));
    img.src = src;
  });
}

export function ShellBackdrop({ random = Math.random }: { random?: () => number }) {
  const live = useLive();
  const [failed, setFailed] = useState<ReadonlySet<string>>(new Set());
  const [loaded, setLoaded] = useState<ReadonlySet<string>>(new Set());
  const [index, setIndex] = useState(0);
  // Nobody sees the window: the pictures hold, and a full interval runs
  // once it is back.
  const resting = useResting();
  const all = useMemo(() => readBackdrops(live), [live]);
  const list = useMemo(() => all.list.filter((b) => !failed.has(b.image)), [all, failed]);
  const interval = Math.max(5, live ? all.interval : 30);
  const n = list.length;
  const current = n > 0 ? index % n : 0;

  const wanted = list.map((b) => b.image).filter((src) => !loaded.has(src));
  useTasks(
    (tasks) => {
      for (const src of new Set(wanted)) {
        tasks.call(
          preload(src),
          () => setLoaded((s) => new Set(s).add(src)),
          () => setFailed((s) => new Set(s).add(src)),
        );
      }
    },
    [wanted.join("\n")],
  );

  useEffect(() => {
    if (n > 0 && index >= n) setIndex(index % n);
  }, [index, n]);

  useTasks(
    (tasks) => {
      if (n < 2 || resting) return;
      tasks.every(interval * 1000, () => setIndex((i) => nextBackdrop(i % n, n, all.shuffle, random)));
    },
    [n, interval, all.shuffle, resting],
  );

  return (
    <div
      aria-hidden="true"
      data-backdrop
      data-index={current}
      style={{ position: "fixed", inset: 0, zIndex: 0, pointerEvents: "none", overflow: "hidden" }}
    >
      {list.map((b, i) => {
        const url = cssUrl(b.image);
        const visible = i === current && loaded.has(b.image);
        return (
          <div
            key={b.image}
            data-backdrop-image={b.image}
            data-current={visible ? "1" : "0"}
            style={{ position: "absolute", inset: 0, opacity: visible ? 1 : 0, transition: `opacity 1400ms ${EASE}` }}
          >
            <div
              data-wash
              style={{
                position: "absolute",
                inset: "-12%",
                backgroundImage: url,
                backgroundSize: "cover",
                backgroundPosition: b.position,
                filter: "blur(64px) saturate(150%)",
                transform: "scale(1.15)",
                animation: "bv-drift 20s ease-in-out infinite alternate",
              }}
            />
            <div
              style={{
                position: "absolute",
                inset: 0,
                backgroundImage: url,
                backgroundSize: "cover",
                backgroundPosition: b.position,
                backgroundRepeat: "no-repeat",
                maskImage: "linear-gradient(to right, transparent 0%, rgba(0,0,0,.35) 22%, #000 52%)",
                WebkitMaskImage: "linear-gradient(to right, transparent 0%, rgba(0,0,0,.35) 22%, #000 52%)",
              }}
            />
          </div>
        );
      })}
      <div
        style={{
          position: "absolute",
          inset: 0,
          background:
            "linear-gradient(to right, rgba(9,10,15,.94) 0%, rgba(9,10,15,.80) 34%, rgba(9,10,15,.30) 62%, rgba(9,10,15,.10) 100%)",
        }}
      />
      <div
        style={{
          position: "absolute",
          left: 0,
          right: 0,
          bottom: 0,
          height: "33.4%",
          background: "linear-gradient(to top, rgba(9,10,15,.72), transparent)",
        }}
      />
    </div>
  );
}
