// The live document as the views read it: one pure function per concern,
// run at render. Each gives defaults for what is missing or mistyped and
// caps what could flood the page.
import { DEPLOYMENT } from "../deployment";
import {
  asObject,
  cssColor,
  dateOf,
  flagOff,
  flagOn,
  httpsUrl,
  imageRef,
  intIn,
  section,
  shortText,
  stringsOf,
  type Json,
  type JsonObject,
} from "./values";

// --- Timings ----------------------------------------------------------------

export interface Timings {
  liveRefreshMin: number;
  streamCheckSec: number;
  serverStatusSec: number;
  newsRefreshSec: number;
  newsSlideSec: number;
  banRecheckSec: number;
  updatedToastSec: number;
}

export function readTimings(doc: Json): Timings {
  const t = section(doc, "timings");
  return {
    liveRefreshMin: intIn(t.live_refresh_min, 2, 240, 10),
    streamCheckSec: intIn(t.stream_check_sec, 30, 3600, 120),
    serverStatusSec: intIn(t.server_status_sec, 10, 600, 30),
    newsRefreshSec: intIn(t.news_refresh_sec, 15, 3600, 60),
    newsSlideSec: intIn(t.news_slide_sec, 3, 120, 7),
    banRecheckSec: intIn(t.ban_recheck_sec, 15, 3600, 60),
    updatedToastSec: intIn(t.updated_toast_sec, 3, 60, 8),
  };
}

// --- Launch rules -------------------------------------------------------------

export interface LaunchRules {
  blocked: boolean;
  allowNicks: string[];
  nickMin: number;
  nickMax: number;
  nickChars: string; // the inside of a character class
  emergencyStart: boolean;
}

export function readLaunchRules(doc: Json, now: number): LaunchRules {
  const l = section(doc, "launch");
  const until = dateOf(l.block_until);
  const nickMin = intIn(l.nick_min, 1, 16, 3);
  const chars = typeof l.nick_chars === "string" && /^[A-Za-z0-9_-]{1,40}$/.test(l.nick_chars);
  return {
    blocked: l.blocked === true && (until === undefined || now < until),
    allowNicks: stringsOf(l.allow_nicks).filter((s) => s.trim() !== ""),
    nickMin,
    nickMax: intIn(l.nick_max, nickMin, 32, Math.max(nickMin, 16)),
    nickChars: chars ? (l.nick_chars as string) : "A-Za-z0-9_",
    emergencyStart: flagOff(l.emergency_start),
  };
}

export function isNickExempt(rules: LaunchRules, nick: string): boolean {
  const n = nick.trim().toLowerCase();
  return rules.allowNicks.some((a) => a.toLowerCase() === n);
}

// --- Decor ------------------------------------------------------------------

export type DecorKind = "splash" | "play_button" | "click_burst";

export const BUILTIN_SPRITES: Record<string, string> = { pumpkin: "/images/decor/pumpkin.png" };

const DECOR_DEFAULTS: Record<DecorKind, { count: number; max: number }> = {
  splash: { count: 26, max: 80 },
  play_button: { count: 4, max: 8 },
  click_burst: { count: 60, max: 150 },
};

export interface Decor {
  enabled: boolean;
  sprite: string; // a built-in name or an https address
  image: string; // what the sprite resolves to
  count: number;
}

export function readDecor(doc: Json, kind: DecorKind): Decor {
  const d = DECOR_DEFAULTS[kind];
  const k = asObject(section(doc, "decor")[kind]);
  const given = shortText(k?.sprite, 500);
  const sprite =
    given !== undefined && (Object.hasOwn(BUILTIN_SPRITES, given) || httpsUrl(given)) ? given : "pumpkin";
  return {
    enabled: k !== undefined && k.enabled !== undefined ? k.enabled === true : false,
    sprite,
    image: resolveSprite(sprite),
    count: intIn(k?.count, 0, d.max, d.count),
  };
}

export function resolveSprite(sprite: string): string {
  if (Object.hasOwn(BUILTIN_SPRITES, sprite)) return BUILTIN_SPRITES[sprite];
  return httpsUrl(sprite) ?? BUILTIN_SPRITES.pumpkin;
}

// --- Theme ------------------------------------------------------------------

const THEME_NAME = /^--[a-z0-9][a-z0-9-]{1,47}$/;
const THEME_VALUE = /^[#a-zA-Z0-9(),.%\s/-]{1,160}$/;
const THEME_FORBIDDEN = ["url", "expression", "image", "attr", "var("];

// The operator's custom properties that may retune the design tokens.
export function readTheme(doc: Json): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, raw] of Object.entries(section(doc, "theme"))) {
    if (!THEME_NAME.test(name) || typeof raw !== "string") continue;
    const v = raw.trim();
    const lower = v.toLowerCase();
    if (!THEME_VALUE.test(v) || THEME_FORBIDDEN.some((w) => lower.includes(w))) continue;
    out[name] = v;
  }
  return out;
}

// --- Layout -----------------------------------------------------------------

export const BUILTIN_NAV = ["news", "shop", "rules", "settings", "changelog"] as const;
export type BuiltInNav = (typeof BUILTIN_NAV)[number];
const isBuiltIn = (id: string): id is BuiltInNav => (BUILTIN_NAV as readonly string[]).includes(id);

export interface NavEntry {
  id: string;
  label?: string;
  icon?: string;
  url?: string;
  page?: string;
  visible: boolean;
}

export function readSidebarLayout(doc: Json): NavEntry[] {
  const raw = section(doc, "layout").sidebar;
  const items: NavEntry[] = [];
  const seen = new Set<string>();
  for (const el of Array.isArray(raw) ? raw : []) {
    const o = asObject(el);
    const id = shortText(o?.id, 40);
    if (!o || id === undefined || seen.has(id)) continue;
    seen.add(id);
    const builtIn = isBuiltIn(id);
    const page =
      !builtIn && typeof o.page === "string" && /^[a-z0-9_-]{1,40}$/i.test(o.page) ? o.page : undefined;
    const url = !builtIn && page === undefined ? httpsUrl(o.url) : undefined;
    if (!builtIn && page === undefined && url === undefined) continue;
    const entry: NavEntry = { id, visible: id === "settings" || o.visible !== false };
    const label = shortText(o.label, 40);
    const icon = shortText(o.icon, 40);
    if (label !== undefined) entry.label = label;
    if (icon !== undefined) entry.icon = icon;
    if (url !== undefined) entry.url = url;
    if (page !== undefined) entry.page = page;
    items.push(entry);
  }
  // Each missing built-in goes after the last of its predecessors in the
  // built-in order that the list holds, else before the first of its
  // followers, else at the end.
  BUILTIN_NAV.forEach((id, order) => {
    if (items.some((e) => e.id === id)) return;
    const entry: NavEntry = { id, visible: true };
    const before = BUILTIN_NAV.slice(0, order);
    const after = BUILTIN_NAV.slice(order + 1);
    let at = -1;
    items.forEach((e, i) => {
      if ((before as readonly string[]).includes(e.id)) at = i + 1;
    });
    if (at < 0) {
      const i = items.findIndex((e) => (after as readonly string[]).includes(e.id));
      at = i < 0 ? items.length : i;
    }
    items.splice(at, 0, entry);
  });
  return items;
}

export interface OrderedId<T extends string> {
  id: T;
  visible: boolean;
}

function readOrder<T extends string>(raw: Json, allowed: readonly T[]): OrderedId<T>[] {
  const out: OrderedId<T>[] = [];
  for (const el of Array.isArray(raw) ? raw : []) {
    const o = asObject(el);
    const id = typeof el === "string" ? el : shortText(o?.id, 40);
    if (id === undefined || !(allowed as readonly string[]).includes(id)) continue;
    if (out.some((e) => e.id === id)) continue;
    out.push({ id: id as T, visible: typeof el === "string" || o?.visible !== false });
  }
  for (const id of allowed) if (!out.some((e) => e.id === id)) out.push({ id, visible: true });
  return out;
}

export const COMMUNITY_IDS = ["site", "discord", "telegram"] as const;
export type CommunityId = (typeof COMMUNITY_IDS)[number];
export const readCommunityOrder = (doc: Json) => readOrder(section(doc, "layout").community, COMMUNITY_IDS);

export const DOCK_IDS = ["nickname", "status"] as const;
export const readDockOrder = (doc: Json) => readOrder(section(doc, "layout").dock, DOCK_IDS);

export interface HeaderFlags {
  logo: boolean;
  title: boolean;
  collapse: boolean;
  newsToggle: boolean;
  editorButton: boolean;
  dockHint: boolean;
}

export function readHeaderFlags(doc: Json): HeaderFlags {
  const layout = section(doc, "layout");
  const header = asObject(layout.header) ?? {};
  return {
    logo: flagOn(header.logo),
    title: flagOn(header.title),
    collapse: flagOn(header.collapse),
    newsToggle: flagOn(layout.news_toggle),
    editorButton: flagOn(layout.editor_button),
    dockHint: flagOn(layout.dock_hint),
  };
}

export type VersionPlacement = "header" | "changelog" | "hidden";

export function readVersionPlacement(doc: Json): VersionPlacement {
  const v = section(doc, "layout").version;
  return v === "changelog" || v === "hidden" ? v : "header";
}

const SETTINGS_ROWS = [
  "fullscreen", "extra", "maintenance", "verify", "reset",
  "shortcut", "folder", "memory", "resolution", "crash_reports",
];

export function readHiddenSettings(doc: Json): Set<string> {
  return new Set(stringsOf(section(doc, "layout").settings_hidden).filter((s) => SETTINGS_ROWS.includes(s)));
}

export interface SidebarSections {
  streamers: boolean;
  top: boolean;
  community: boolean;
}

export function readSidebarSections(doc: Json): SidebarSections {
  const s = asObject(section(doc, "layout").sidebar_sections) ?? {};
  return {
    streamers: s.vtubers !== false && s.streamers !== false,
    top: flagOn(s.top),
    community: flagOn(s.community),
  };
}

// --- Colours ----------------------------------------------------------------

export interface LookColours {
  background: string;
  border: string;
  text: string;
  glow: string;
}

export interface PlayPalette {
  pulse: boolean;
  accent: string; // "r, g, b" or ""
  idle: LookColours;
  launched: LookColours;
  banned: LookColours;
  disabled: LookColours;
  progress: string;
  hint: { normal: string; launched: string; banned: string };
}

export interface StatusPalette {
  online: string;
  maintenance: string;
  offline: string;
  checking: string;
}

export interface Colours {
  playButton: PlayPalette;
  status: StatusPalette;
}

function look(v: Json): LookColours {
  const o = asObject(v) ?? {};
  return {
    background: cssColor(o.background),
    border: cssColor(o.border),
    text: cssColor(o.text),
    glow: cssColor(o.glow),
  };
}

// The accent as the "r, g, b" triple the pulse keyframes mix with.
export function accentTriple(v: Json): string {
  const c = cssColor(v);
  let m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(c);
  if (m) return [m[1], m[2], m[3]].map((h) => parseInt(h + h, 16)).join(", ");
  m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(c);
  if (m) return [m[1], m[2], m[3]].map((h) => parseInt(h, 16)).join(", ");
  m = /^rgba?\(\s*(\d{1,3})\s*,\s*(\d{1,3})\s*,\s*(\d{1,3})/i.exec(c);
  if (m) return [m[1], m[2], m[3]].map(Number).join(", ");
  return "";
}

export function readColors(doc: Json): Colours {
  const c = section(doc, "colors");
  const p = asObject(c.play_button) ?? {};
  const hint = asObject(p.hint) ?? {};
  const s = asObject(c.status) ?? {};
  return {
    playButton: {
      pulse: flagOn(p.pulse),
      accent: accentTriple(p.accent),
      idle: look(p.idle),
      launched: look(p.launched),
      banned: look(p.banned),
      disabled: look(p.disabled),
      progress: cssColor(p.progress),
      hint: { normal: cssColor(hint.normal), launched: cssColor(hint.launched), banned: cssColor(hint.banned) },
    },
    status: {
      online: cssColor(s.online),
      maintenance: cssColor(s.maintenance),
      offline: cssColor(s.offline),
      checking: cssColor(s.checking),
    },
  };
}

// --- Memory steps -----------------------------------------------------------

export interface MemorySteps {
  steps: number[];
  secretSteps: number[];
  marks: number[];
  secretMarks: number[];
  secretClicks: number;
  criticalBelowMb: number;
  recommendedGb: number;
}

const DEFAULT_STEPS = [4096, 4608, 5120, 5632, 6144, 6656, 7168, 7680, 8192, 9216, 10240, 11264, 12288];

function stepList(v: Json, fallback: number[]): number[] {
  const values = Array.isArray(v)
    ? v.filter((x): x is number => Number.isInteger(x) && x >= 1024 && x <= 65536)
    : [];
  const list = [...new Set(values)].sort((a, b) => a - b).slice(0, 40);
  return list.length < 2 ? fallback : list;
}

function markList(v: Json, fallback: number[], steps: number[]): number[] {
  const marks = stepList(v, fallback).filter((m) => steps.includes(m));
  return marks.length > 0 ? marks : [steps[0], steps[steps.length - 1]];
}

export function readMemorySteps(doc: Json): MemorySteps {
  const m = section(doc, "memory");
  const steps = stepList(m.steps, DEFAULT_STEPS);
  const secretSteps = stepList(m.secret_steps, [3584, ...DEFAULT_STEPS]);
  return {
    steps,
    secretSteps,
    marks: markList(m.marks, [4096, 5120, 6144, 8192, 12288], steps),
    secretMarks: markList(m.secret_marks, [3584, 4096, 5120, 6144, 8192, 12288], secretSteps),
    secretClicks: intIn(m.secret_clicks, 0, 50, 8),
    criticalBelowMb: intIn(m.critical_below_mb, 0, 65536, 5120),
    recommendedGb: intIn(m.recommended_gb, 1, 64, 5),
  };
}

// --- Announcements ----------------------------------------------------------

export interface Announcement {
  id: string;
  title: string;
  text: string;
  level: "info" | "warning" | "critical";
  everyStart: boolean;
  button: string;
  url: string;
  urlLabel: string;
}

export function readAnnouncements(doc: Json, nick: string, now: number): Announcement[] {
  const raw = asObject(doc)?.announcements;
  const me = nick.trim().toLowerCase();
  const out: Announcement[] = [];
  for (const el of Array.isArray(raw) ? raw : []) {
    if (out.length >= 10) break;
    const o = asObject(el);
    const id = shortText(o?.id, 60);
    const text = shortText(o?.text, 2000);
    if (!o || id === undefined || text === undefined || o.enabled === false) continue;
    const until = dateOf(o.until);
    const from = dateOf(o.from);
    if ((until !== undefined && now > until) || (from !== undefined && now < from)) continue;
    const players = stringsOf(o.players)
      .filter((p) => p.trim() !== "")
      .map((p) => p.trim().toLowerCase());
    if (players.length > 0 && !players.includes(me)) continue;
    out.push({
      id,
      title: shortText(o.title, 120) ?? "",
      text,
      level: o.level === "warning" || o.level === "critical" ? o.level : "info",
      everyStart: o.every_start !== false,
      button: shortText(o.button, 40) ?? "",
      url: httpsUrl(o.url) ?? "",
      urlLabel: shortText(o.url_label, 40) ?? "",
    });
  }
  return out;
}

// --- Features ---------------------------------------------------------------

export interface ShowFlags {
  offlineNotice: boolean;
  updatedToast: boolean;
  accessNotice: boolean;
  kickModal: boolean;
  banModal: boolean;
  crashDialog: boolean;
}

const features = (doc: Json): JsonObject => section(doc, "features");

export function readShowFlags(doc: Json): ShowFlags {
  const s = asObject(features(doc).show) ?? {};
  return {
    offlineNotice: flagOn(s.offline_notice),
    updatedToast: flagOn(s.updated_toast),
    accessNotice: flagOn(s.access_notice),
    kickModal: flagOn(s.kick_modal),
    banModal: flagOn(s.ban_modal),
    crashDialog: flagOn(s.crash_dialog),
  };
}

export interface MotionFlags {
  animations: boolean;
  blur: boolean;
}

export function readMotionFlags(doc: Json): MotionFlags {
  const f = features(doc);
  return { animations: flagOn(f.animations), blur: flagOn(f.blur) };
}

export type ShopMode = "embed" | "external";
export const readShopMode = (doc: Json): ShopMode => (features(doc).shop_mode === "embed" ? "embed" : "external");

// --- Custom pages -------------------------------------------------------------

export interface PageBlock {
  type: "heading" | "link" | "text";
  text: string;
  url: string;
}

export interface CustomPage {
  id: string;
  title: string;
  blocks: PageBlock[];
}

// A Map, not an object: a page id such as "__proto__" is a plain key here.
export function readPages(doc: Json): Map<string, CustomPage> {
  const raw = asObject(doc)?.pages;
  const out = new Map<string, CustomPage>();
  for (const el of Array.isArray(raw) ? raw.slice(0, 20) : []) {
    const o = asObject(el);
    const id = shortText(o?.id, 40);
    if (!o || id === undefined || !/^[a-z0-9_-]+$/i.test(id)) continue;
    const blocks: PageBlock[] = [];
    for (const b of Array.isArray(o.blocks) ? o.blocks.slice(0, 100) : []) {
      const bo = asObject(b);
      const text = shortText(bo?.text, 4000);
      if (!bo || text === undefined) continue;
      const type = bo.type === "heading" || bo.type === "link" ? bo.type : "text";
      const url = httpsUrl(bo.url) ?? "";
      if (type === "link" && url === "") continue;
      blocks.push({ type, text, url });
    }
    out.set(id, { id, title: shortText(o.title, 120) ?? id, blocks });
  }
  return out;
}

// --- Streamers ----------------------------------------------------------------

export interface Streamer {
  login: string;
  name: string;
  avatar: string;
  url: string;
}

export function readStreamers(doc: Json): Streamer[] {
  const hosts = features(doc).hosts;
  if (!Array.isArray(hosts)) return DEPLOYMENT.streamers.map((s) => ({ ...s }));
  const out: Streamer[] = [];
  for (const el of hosts) {
    if (out.length >= 12) break;
    const o = asObject(el);
    const given = shortText(o?.login, 40);
    if (!o || given === undefined || !/^[a-z0-9_]{3,25}$/i.test(given) || o.visible === false) continue;
    const login = given.toLowerCase();
    out.push({
      login,
      name: shortText(o.name, 40) ?? given,
      avatar: imageRef(o.avatar) ?? "/images/brevanto_icon_64.png",
      url: httpsUrl(o.url) ?? DEPLOYMENT.streamSite + login,
    });
  }
  return out;
}

// --- Backdrops ----------------------------------------------------------------

export interface Backdrop {
  name: string;
  image: string;
  position: string;
}

export interface Backdrops {
  list: Backdrop[];
  interval: number; // seconds
  shuffle: boolean;
}

export function readBackdrops(doc: Json): Backdrops {
  const raw = asObject(doc)?.backdrops;
  const list: Backdrop[] = [];
  for (const el of Array.isArray(raw) ? raw : []) {
    if (list.length >= 20) break;
    const o = asObject(el);
    const image = httpsUrl(o?.image);
    if (!o || image === undefined) continue;
    list.push({ name: shortText(o.name, 60) ?? image, image, position: shortText(o.position, 40) ?? "center" });
  }
  const settings = section(doc, "settings");
  return {
    list,
    interval: intIn(settings.backdrop_interval, 5, 3600, 30),
    shuffle: flagOff(settings.backdrop_shuffle),
  };
}

// --- Top list and chip ------------------------------------------------------

export interface TopList {
  enabled: boolean;
  mirrors: string[];
  refresh: number; // seconds
  exclude: string[];
}

export function readTopList(doc: Json): TopList {
  const f = features(doc);
  const top = section(doc, "mirrors").top;
  return {
    enabled: flagOn(f.top),
    mirrors: (Array.isArray(top) ? top : []).map(httpsUrl).filter((u): u is string => u !== undefined),
    refresh: intIn(f.top_refresh, 60, 3600, 300),
    exclude: stringsOf(f.top_exclude).filter((s) => /^[A-Za-z0-9_]{2,16}$/.test(s)),
  };
}

export interface TopChip {
  streamerStyle: boolean;
  head: boolean;
  crown: boolean;
  border: string;
  background: string;
  text: string;
  shine: boolean;
  glow: boolean;
  shineColor: string;
  glowColor: string;
}

export function readTopChip(doc: Json): TopChip {
  const c = asObject(features(doc).top_chip) ?? {};
  const bool = (v: Json, d: boolean) => (typeof v === "boolean" ? v : d);
  const streamerStyle = bool(c.streamer_style, true);
  return {
    streamerStyle,
    head: bool(c.head, true),
    crown: bool(c.crown, true),
    border: cssColor(c.border, true),
    background: cssColor(c.background),
    text: cssColor(c.text),
    shine: bool(c.shine, !streamerStyle),
    glow: bool(c.glow, !streamerStyle),
    shineColor: cssColor(c.shine_color),
    glowColor: cssColor(c.glow_color),
  };
}

// --- Banner -------------------------------------------------------------------

export interface Banner {
  text: string;
  color: string;
  url: string;
}

export function readBanner(doc: Json, now: number): Banner | undefined {
  const b = asObject(asObject(doc)?.banner);
  const text = shortText(b?.text, 300);
  if (!b || text === undefined || b.enabled === false) return undefined;
  const until = dateOf(b.until);
  if (until !== undefined && now > until) return undefined;
  const color = typeof b.color === "string" && /^#[0-9a-f]{3,8}$/i.test(b.color) ? b.color : "#38bdf8";
  return { text, color, url: httpsUrl(b.url) ?? "" };
}
