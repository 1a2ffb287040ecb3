// Whether the launcher runs a newer version than the page last ran as: the
// one-time "updated" toast. The stored version is rewritten on every start.
export const SEEN_VERSION_KEY = "brevanto.version.seen";

export type PageStorage = Pick<Storage, "getItem" | "setItem">;

function parts(v: string): number[] {
  return v
    .trim()
    .replace(/^[vV]/, "")
    .split(".")
    .map((p) => {
      const m = /^\d+/.exec(p);
      return m ? Number(m[0]) : 0;
    });
}

export function isNewer(current: string, stored: string): boolean {
  const a = current.trim();
  const b = stored.trim();
  if (a === "" || b === "" || a === b) return false;
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d > 0;
  }
  return false;
}

// The version for the toast, or "" for none.
export function takeSeenVersion(storage: PageStorage | null, current: string, acceptedBefore: boolean): string {
  let stored: string | null;
  try {
    if (!storage) return "";
    stored = storage.getItem(SEEN_VERSION_KEY);
    storage.setItem(SEEN_VERSION_KEY, current);
  } catch {
    return "";
  }
  if (stored === null || stored.trim() === "") return acceptedBefore ? current.trim() : "";
  return isNewer(current, stored) ? current.trim() : "";
}
