// Sprites that fly out of the Play button when a launch starts: one canvas
// over the whole window and one frame loop that all bursts share.
import { useEffect, useRef } from "react";
import { useLive } from "../live/LiveProvider";
import { readDecor } from "../live/normalise";
import { useLaunchActions } from "./LaunchProvider";

export interface Particle {
  x: number;
  y: number;
  vx: number;
  vy: number;
  size: number;
  rotation: number;
  spin: number;
  opacity: number;
}

export const GRAVITY = 0.42;
const FRAME_MS = 1000 / 60;

export function stepFactor(elapsed: number): number {
  const k = elapsed / FRAME_MS;
  return Number.isFinite(k) && k > 0 ? Math.min(3, k) : 1;
}

export function spawn(count: number, origin: { x: number; y: number }, height: number, random: () => number): Particle[] {
  const speed = Math.sqrt(2 * GRAVITY * height * 0.7);
  const out: Particle[] = [];
  for (let i = 0; i < count; i++) {
    const angle = ((-160 + 140 * random()) * Math.PI) / 180;
    const v = speed * (0.45 + 0.55 * random());
    out.push({
      x: origin.x + (random() - 0.5) * 40,
      y: origin.y + (random() - 0.5) * 30,
      vx: Math.cos(angle) * v,
      vy: Math.sin(angle) * v,
      size: 20 + 20 * random(),
      rotation: 2 * Math.PI * random(),
      spin: (random() - 0.5) * 0.22,
      opacity: 1,
    });
  }
  return out;
}

// One frame of motion; the particles that are gone are removed in place.
export function advance(particles: Particle[], k: number, height: number): void {
  for (let i = particles.length - 1; i >= 0; i--) {
    const p = particles[i];
    p.vy += GRAVITY * k;
    p.vx *= Math.pow(0.992, k);
    p.x += p.vx * k;
    p.y += p.vy * k;
    p.rotation += p.spin * k;
    if (p.y > height * 0.95) p.opacity -= 0.05 * k;
    if (p.opacity <= 0 || p.y - p.size > height) particles.splice(i, 1);
  }
}

export function ClickBurst({ random = Math.random }: { random?: () => number }) {
  const decor = readDecor(useLive(), "click_burst");
  const { onPlayStarted } = useLaunchActions();
  const canvas = useRef<HTMLCanvasElement>(null);
  const sprite = useRef<HTMLImageElement | null>(null);
  const particles = useRef<Particle[]>([]);
  const frame = useRef<number | undefined>(undefined);
  const last = useRef(0);
  const settings = useRef(decor);
  settings.current = decor;

  useEffect(() => {
    const img = new Image();
    img.src = decor.image;
    sprite.current = img;
  }, [decor.image]);

  useEffect(() => {
    const fit = (c: HTMLCanvasElement) => {
      if (c.width !== window.innerWidth) c.width = window.innerWidth;
      if (c.height !== window.innerHeight) c.height = window.innerHeight;
    };
    const tick = (now: number) => {
      const c = canvas.current;
      const ctx = c?.getContext("2d");
      if (!c || !ctx) {
        frame.current = undefined;
        return;
      }
      const k = stepFactor(now - last.current);
      last.current = now;
      fit(c);
      ctx.clearRect(0, 0, c.width, c.height);
      advance(particles.current, k, c.height);
      const img = sprite.current;
      if (img && img.complete && img.naturalWidth > 0) {
        ctx.imageSmoothingEnabled = false;
        for (const p of particles.current) {
          ctx.save();
          ctx.globalAlpha = Math.min(1, Math.max(0, p.opacity));
          ctx.translate(p.x, p.y);
          ctx.rotate(p.rotation);
          ctx.drawImage(img, -p.size / 2, -p.size / 2, p.size, p.size);
          ctx.restore();
        }
      }
      if (particles.current.length === 0) {
        ctx.clearRect(0, 0, c.width, c.height);
        frame.current = undefined;
        return;
      }
      frame.current = requestAnimationFrame(tick);
    };
    const onStart = () => {
      const d = settings.current;
      const c = canvas.current;
      if (!d.enabled || d.count <= 0 || !c) return;
      fit(c);
      const el = document.querySelector("[data-splash-origin]");
      const r = el?.getBoundingClientRect();
      const origin = r ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : { x: c.width / 2, y: c.height * 0.86 };
      particles.current.push(...spawn(d.count, origin, c.height, random));
      if (frame.current === undefined) {
        last.current = performance.now();
        frame.current = requestAnimationFrame(tick);
      }
    };
    const stop = onPlayStarted(onStart);
    return () => {
      stop();
      if (frame.current !== undefined) cancelAnimationFrame(frame.current);
      frame.current = undefined;
    };
  }, [random, onPlayStarted]);

  return (
    <canvas
      ref={canvas}
      data-click-burst
      aria-hidden="true"
      style={{ position: "fixed", inset: 0, width: "100vw", height: "100vh", zIndex: 9999, pointerEvents: "none" }}
    />
  );
}
