// The players' top list as the page reads the operator's document: three
// rankings of checked entries, and the texts of durations and days.
import { asObject } from "../live/values";
import { DEFAULT_TEXT, type TextContext } from "../text/text";

export interface TimeEntry {
  name: string;
  seconds: number;
}

export interface KillEntry {
  name: string;
  kills: number;
}

export interface TopParsed {
  yesterdayDay: string;
  yesterday: TimeEntry[];
  allTime: TimeEntry[];
  kills: KillEntry[];
}

const NAME = /^[A-Za-z0-9_]{2,16}$/;

function entries<K extends "seconds" | "kills">(list: unknown, member: K, exclude: Set<string>, max: number) {
  const out: Array<{ name: string } & Record<K, number>> = [];
  for (const el of Array.isArray(list) ? list : []) {
    const o = asObject(el);
    if (!o || typeof o.name !== "string" || !NAME.test(o.name)) continue;
    const n = o[member];
    if (typeof n !== "number" || !Number.isFinite(n)) continue;
    if (exclude.has(o.name.toLowerCase())) continue;
    out.push({ name: o.name, [member]: n } as { name: string } & Record<K, number>);
  }
  return out.slice(0, max);
}

export function parseTopList(doc: unknown, exclude: string[] = []): TopParsed | null {
  const d = asObject(doc);
  if (!d) return null;
  const ex = new Set(exclude.map((e) => e.toLowerCase()));
  const y = asObject(d.yesterday) ?? {};
  // A single `time` entry stands for a daily list of one.
  const daily = Array.isArray(y.time_top) ? y.time_top : y.time !== undefined ? [y.time] : [];
  return {
    yesterdayDay: typeof y.day === "string" ? y.day : "",
    yesterday: entries(daily, "seconds", ex, 3),
    allTime: entries(asObject(d.time)?.all, "seconds", ex, 5),
    kills: entries(asObject(d.kills)?.all, "kills", ex, 3),
  };
}

export function formatDuration(seconds: number, t: TextContext["t"] = DEFAULT_TEXT.t): string {
  const s = Math.max(0, Math.floor(Number.isFinite(seconds) ? seconds : 0));
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d > 0) return t("time.days_hours", "{d} д {h} ч", { d, h });
  if (h > 0) return t("time.hours_minutes", "{h} ч {m} мин", { h, m });
  return t("time.minutes", "{m} мин", { m });
}

export function formatDay(day: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  return m ? `${m[3]}.${m[2]}` : day;
}
