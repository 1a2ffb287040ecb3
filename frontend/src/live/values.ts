// The value rules every read of the live document goes through: the
// document is operator input and no member's type is trusted. Each rule
// answers the checked value, or undefined when the value fails it.

export type Json = unknown;
export type JsonObject = Record<string, unknown>;

export function asObject(v: Json): JsonObject | undefined {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as JsonObject) : undefined;
}

// The top-level member `name` when it is an object, else an empty object.
export function section(doc: Json, name: string): JsonObject {
  return asObject(asObject(doc)?.[name]) ?? {};
}

// The length test is on the untrimmed string; the result is trimmed.
export function shortText(v: Json, max = 200): string | undefined {
  if (typeof v !== "string" || v.length > max) return undefined;
  const t = v.trim();
  return t === "" ? undefined : t;
}

export function httpsUrl(v: Json): string | undefined {
  if (typeof v !== "string" || v.length > 500) return undefined;
  try {
    return new URL(v).protocol === "https:" ? v : undefined;
  } catch {
    return undefined;
  }
}

const IMAGE_PATH = /^\/images\/[a-z0-9_\-/]+\.(png|jpg|jpeg|webp|gif)$/i;

export function imageRef(v: Json): string | undefined {
  const url = httpsUrl(v);
  if (url !== undefined) return url;
  return typeof v === "string" && IMAGE_PATH.test(v) ? v : undefined;
}

// Number(null) and Number("") are 0: clamped, not defaulted, as written.
export function intIn(v: Json, lo: number, hi: number, d: number): number {
  const n = Number(v);
  if (!Number.isFinite(n)) return d;
  return Math.min(hi, Math.max(lo, Math.round(n)));
}

export const flagOn = (v: Json): boolean => v !== false;
export const flagOff = (v: Json): boolean => v === true;

const HEX_COLOUR = /^#[0-9a-f]{3,8}$/i;
const RGB_COLOUR = /^rgba?\(\s*\d{1,3}\s*,\s*\d{1,3}\s*,\s*\d{1,3}\s*(,\s*(0|1|0?\.\d+|1\.0+)\s*)?\)$/i;

// A colour the views may put into a style value; "" means the default.
export function cssColor(v: Json, allowNone = false): string {
  if (typeof v !== "string") return "";
  const t = v.trim();
  if (allowNone && t === "none") return t;
  return HEX_COLOUR.test(t) || RGB_COLOUR.test(t) ? t : "";
}

// Milliseconds since 1970 of a text that parses as a date, else undefined.
export function dateOf(v: Json): number | undefined {
  if (typeof v !== "string") return undefined;
  const ms = Date.parse(v);
  return Number.isNaN(ms) ? undefined : ms;
}

export function stringsOf(v: Json): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}
