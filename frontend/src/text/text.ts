// Texts, links, endpoints and mirror sets of the live document, each with
// the rule of its kind; pure functions over the held document.
import { asObject, type Json } from "../live/values";
import { TEXTS, type TextKey } from "./keys";

export type Params = Record<string, unknown>;

export interface TextContext {
  version: number;
  t(key: string, fallback: string, params?: Params): string;
  link(key: string, fallback: string): string;
  endpoint(key: string, fallback: string): string;
  mirrors(key: string): string[];
}

function stringMembers(v: Json): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, x] of Object.entries(asObject(v) ?? {})) if (typeof x === "string") out.set(k, x);
  return out;
}

export function fill(text: string, params?: Params): string {
  if (!params) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.hasOwn(params, name) ? String(params[name]) : whole,
  );
}

export function lookup(strings: Map<string, string>, key: string, fallback: string, params?: Params): string {
  const o = strings.get(key);
  return fill(o !== undefined && o.trim() !== "" ? o : fallback, params);
}

// `ui` holds the overrides; `strings` is read only when `ui` is absent or null.
export function overridesOf(doc: Json): Map<string, string> {
  const d = asObject(doc);
  if (!d) return new Map();
  return stringMembers(d.ui === undefined || d.ui === null ? d.strings : d.ui);
}

const startsWithCi = (s: string, prefix: string) => s.slice(0, prefix.length).toLowerCase() === prefix;

export function buildTextContext(doc: Json): TextContext & { strings: Map<string, string> } {
  const d = asObject(doc);
  const strings = overridesOf(doc);
  const links = stringMembers(d?.links);
  const endpoints = stringMembers(d?.endpoints);
  const sets = new Map<string, string[]>();
  for (const [k, v] of Object.entries(asObject(d?.mirrors) ?? {})) {
    if (Array.isArray(v)) sets.set(k, v.filter((x): x is string => typeof x === "string"));
  }
  return {
    strings,
    version: typeof d?.revision === "number" ? d.revision : 0,
    t: (key, fallback, params) => lookup(strings, key, fallback, params),
    link(key, fallback) {
      const v = links.get(key)?.trim();
      return v !== undefined && (startsWithCi(v, "http://") || startsWithCi(v, "https://")) ? v : fallback;
    },
    endpoint(key, fallback) {
      const v = endpoints.get(key)?.trim().replace(/\/+$/, "");
      return v !== undefined && startsWithCi(v, "https://") ? v : fallback;
    },
    mirrors: (key) => (sets.get(key) ?? []).filter((m) => startsWithCi(m, "https://")),
  };
}

export const DEFAULT_TEXT: TextContext = {
  version: 0,
  t: (_key, fallback, params) => fill(fallback, params),
  link: (_key, fallback) => fallback,
  endpoint: (_key, fallback) => fallback,
  mirrors: () => [],
};

// The overrides of the last TextProvider render, for code outside components.
let moduleOverrides = new Map<string, string>();

export function setPageOverrides(strings: Map<string, string>): void {
  moduleOverrides = strings;
}

export function pageText(key: string, fallback: string, params?: Params): string {
  return lookup(moduleOverrides, key, fallback, params);
}

// A page text by its key, with the key's built-in fallback.
export type Tx = (key: TextKey, params?: Params) => string;

// `pageText` for a known key, for code outside components; a component
// takes `useTx`.
export const pageTx: Tx = (key, params) => pageText(key, TEXTS[key], params);
