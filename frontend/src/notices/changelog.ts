// The changelog document, fetched by the page itself from its sources in
// order: the first success wins, every failure moves on silently.
import { asObject } from "../live/values";
import { DEPLOYMENT } from "../deployment";

export interface ChangelogVersion {
  version: string;
  date: string;
  title: string;
  changes: string[];
  author: string;
  highlight: boolean;
}

export interface Changelog {
  versions: ChangelogVersion[];
  telegram: string;
}

export const RAW_CHANGELOG_PATH = "/fennowisp-dev/lirenta-launcher-minecraft/main/changelog.json";
// A source that never answers must not hold the dialog on its spinner.
export const SOURCE_TIMEOUT_MS = 10_000;
// The sources are unsigned. A real changelog is a few kilobytes: a body past
// this is not one, and the source counts as failed without being read on.
export const MAX_CHANGELOG_BYTES = 1024 * 1024;
// What the dialog draws of a document: the newest versions, and of each its
// first changes.
export const MAX_VERSIONS = 100;
export const MAX_CHANGES = 60;

export function changelogSources(mirrors: string[]): string[] {
  return [...mirrors, `https://${DEPLOYMENT.rawHost}${RAW_CHANGELOG_PATH}`, `https://${DEPLOYMENT.downloadHost}/changelog.json`];
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");

export function readChangelog(doc: unknown): Changelog {
  const d = asObject(doc) ?? {};
  const versions: ChangelogVersion[] = [];
  for (const el of Array.isArray(d.versions) ? d.versions : []) {
    if (versions.length >= MAX_VERSIONS) break;
    const o = asObject(el);
    if (!o) continue;
    versions.push({
      version: typeof o.version === "string" ? o.version : typeof o.version === "number" ? String(o.version) : "",
      date: text(o.date),
      title: text(o.title),
      changes: Array.isArray(o.changes) ? o.changes.filter((c): c is string => typeof c === "string").slice(0, MAX_CHANGES) : [],
      author: text(o.author),
      highlight: o.highlight === true,
    });
  }
  return { versions, telegram: text(d.telegram) };
}

// The body as text, or null once it passes `cap` bytes: a declared length
// past it is refused unread, and a stream is read no further than the cap.
export async function readCapped(res: Response, cap = MAX_CHANGELOG_BYTES): Promise<string | null> {
  const declared = Number(res.headers.get("content-length") ?? NaN);
  if (Number.isFinite(declared) && declared > cap) {
    void res.body?.cancel().catch(() => undefined);
    return null;
  }
  if (!res.body) return null;
  const reader = res.body.getReader();
  const parts: Uint8Array[] = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    size += value.byteLength;
    if (size > cap) {
      void reader.cancel().catch(() => undefined);
      return null;
    }
    parts.push(value);
  }
  const body = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    body.set(p, at);
    at += p.byteLength;
  }
  return new TextDecoder().decode(body);
}

// The document of the first source that answers a success status with
// JSON, or null when none does. `signal` drops the whole load.
export async function loadChangelog(
  sources: string[],
  { fetcher = fetch, timeoutMs = SOURCE_TIMEOUT_MS, signal, now = Date.now }: {
    fetcher?: typeof fetch;
    timeoutMs?: number;
    signal?: AbortSignal;
    now?: () => number;
  } = {},
): Promise<Changelog | null> {
  for (const source of sources) {
    if (signal?.aborted) return null;
    const request = new AbortController();
    const stop = () => request.abort();
    signal?.addEventListener("abort", stop);
    const timer = setTimeout(stop, timeoutMs);
    try {
      const sep = source.includes("?") ? "&" : "?";
      const res = await fetcher(`${source}${sep}t=${now()}`, { signal: request.signal });
      if (!res.ok) continue;
      const body = await readCapped(res);
      if (body === null) continue;
      return readChangelog(JSON.parse(body));
    } catch {
      /* the next source */
    } finally {
      clearTimeout(timer);
      signal?.removeEventListener("abort", stop);
    }
  }
  return null;
}
