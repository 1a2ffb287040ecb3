// A player's head from the public head service, pixelated; an empty square
// of the same size when the picture fails.
import { useEffect, useState } from "react";
import { DEPLOYMENT } from "../deployment";

export function headUrl(name: string, size: number): string {
  return `https://${DEPLOYMENT.headHost}/helm/${encodeURIComponent(name)}/${Math.max(16, 2 * size)}.png`;
}

export function PlayerHead({ name, size, border }: { name: string; size: number; border?: string }) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [name, size]);
  const box = { width: size, height: size, flexShrink: 0, border: border ?? "none", boxSizing: "border-box" as const, display: "block" };
  if (failed) return <span data-head-failed={name} style={{ ...box, background: "rgba(255,255,255,.10)" }} />;
  return (
    <img
      data-head={name}
      src={headUrl(name, size)}
      alt=""
      width={size}
      height={size}
      onError={() => setFailed(true)}
      style={{ ...box, imageRendering: "pixelated", borderRadius: 0 }}
    />
  );
}
