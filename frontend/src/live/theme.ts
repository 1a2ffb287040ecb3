// Puts the operator's theme and motion switches on the document's root
// element. Only custom properties the stylesheet already defines are set,
// so a theme can retune the design tokens and nothing else.
import { readMotionFlags, readTheme } from "./normalise";
import type { Json } from "./values";

const applied = new WeakMap<HTMLElement, Set<string>>();

export function applyTheme(root: HTMLElement, vars: Record<string, string>): void {
  const before = applied.get(root) ?? new Set<string>();
  for (const name of before) if (!Object.hasOwn(vars, name)) root.style.removeProperty(name);
  const now = new Set<string>();
  const computed = getComputedStyle(root);
  for (const [name, value] of Object.entries(vars)) {
    const known = computed.getPropertyValue(name).trim() !== "" || root.style.getPropertyValue(name) !== "";
    if (!known) continue;
    root.style.setProperty(name, value);
    now.add(name);
  }
  applied.set(root, now);
}

export function applyLook(root: HTMLElement, doc: Json): void {
  applyTheme(root, readTheme(doc));
  const motion = readMotionFlags(doc);
  root.classList.toggle("bv-calm", !motion.animations);
  root.classList.toggle("bv-flat", !motion.blur);
}
