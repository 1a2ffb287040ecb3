// Sprites bobbing around the Play button, as the live decor asks.
import type { CSSProperties } from "react";
import { useLive } from "../live/LiveProvider";
import { readDecor } from "../live/normalise";

type Spot = { side: "left" | "right"; x: number; y: number; edge: "top" | "bottom"; size: number; delay: number; tilt: number };

const SPOTS: Spot[] = [
  { side: "left", x: -30, edge: "bottom", y: -6, size: 30, delay: 0, tilt: -10 },
  { side: "right", x: -30, edge: "bottom", y: -6, size: 30, delay: 0.6, tilt: 10 },
  { side: "left", x: -52, edge: "bottom", y: 16, size: 22, delay: 1.1, tilt: -18 },
  { side: "right", x: -52, edge: "bottom", y: 16, size: 22, delay: 1.7, tilt: 18 },
  { side: "left", x: 18, edge: "top", y: -18, size: 20, delay: 0.3, tilt: -6 },
  { side: "right", x: 18, edge: "top", y: -18, size: 20, delay: 0.9, tilt: 6 },
  { side: "left", x: -74, edge: "bottom", y: -2, size: 18, delay: 1.4, tilt: -24 },
  { side: "right", x: -74, edge: "bottom", y: -2, size: 18, delay: 2, tilt: 24 },
];

export function PlayButtonDecor() {
  const decor = readDecor(useLive(), "play_button");
  if (!decor.enabled || decor.count <= 0) return null;
  return (
    <>
      {SPOTS.slice(0, decor.count).map((s, i) => (
        <img
          key={i}
          data-decor-sprite
          src={decor.image}
          alt=""
          draggable={false}
          className="bv-decor-bob"
          style={
            {
              position: "absolute",
              [s.side]: s.x,
              [s.edge]: s.y,
              width: s.size,
              height: s.size,
              imageRendering: "pixelated",
              filter: "drop-shadow(0 3px 4px rgba(0,0,0,.45))",
              pointerEvents: "none",
              animationDelay: `${s.delay}s`,
              "--bv-tilt": `${s.tilt}deg`,
            } as CSSProperties
          }
        />
      ))}
    </>
  );
}
