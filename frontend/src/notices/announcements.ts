// The ids of one-time announcements this computer has dismissed, oldest
// first, kept to the last 100.
import type { Announcement } from "../live/normalise";
import type { PageStorage } from "./seenVersion";

export const SEEN_ANNOUNCEMENTS_KEY = "brevanto.announcements.seen";
const KEEP = 100;

export function readSeenAnnouncements(storage: Pick<Storage, "getItem"> | null): string[] {
  try {
    const v: unknown = JSON.parse(storage?.getItem(SEEN_ANNOUNCEMENTS_KEY) ?? "[]");
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
  } catch {
    return [];
  }
}

export function addSeenAnnouncement(storage: PageStorage | null, id: string): void {
  const list = readSeenAnnouncements(storage).filter((x) => x !== id);
  list.push(id);
  try {
    storage?.setItem(SEEN_ANNOUNCEMENTS_KEY, JSON.stringify(list.slice(-KEEP)));
  } catch {
    /* a refused storage only shows the announcement again next time */
  }
}

// The first announcement still to show: not dismissed in this mounting, and
// either shown at every start or not yet seen on this computer.
export function nextAnnouncement(list: Announcement[], dismissed: readonly string[], seen: readonly string[]) {
  return list.find((a) => !dismissed.includes(a.id) && (a.everyStart || !seen.includes(a.id)));
}

export function pageStorage(): PageStorage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
