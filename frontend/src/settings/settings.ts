// The settings dialog's pure rules: the clean working copy, the memory
// labels and slider geometry, the resolution presets and the player data a
// reset would take with it.
import type { UserConfig } from "../api";
import { asObject } from "../live/values";

export const DEFAULT_SETTINGS: UserConfig = {
  username: "",
  memory_mb: 5120,
  memory_manual: false,
  width: 1280,
  height: 720,
  game_dir: null,
  fullscreen: false,
  send_crash_reports: true,
  security_notice_accepted: false,
  shortcut_created: false,
};

const clampOr = (v: unknown, lo: number, hi: number, fallback: number): number =>
  typeof v === "number" && Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : fallback;

export function normalizeSettings(value: unknown): UserConfig {
  const o = asObject(value) ?? {};
  return {
    username: typeof o.username === "string" ? o.username.slice(0, 16) : "",
    memory_mb: clampOr(o.memory_mb, 1024, 65536, 5120),
    memory_manual: Boolean(o.memory_manual),
    width: clampOr(o.width, 800, 1920, 1280),
    height: clampOr(o.height, 600, 1080, 720),
    game_dir: typeof o.game_dir === "string" && o.game_dir !== "" ? o.game_dir : null,
    fullscreen: Boolean(o.fullscreen),
    send_crash_reports: o.send_crash_reports !== false,
    security_notice_accepted: Boolean(o.security_notice_accepted),
    shortcut_created: Boolean(o.shortcut_created),
  };
}

const gib = (mb: number): string => (mb % 1024 === 0 ? String(mb / 1024) : (mb / 1024).toFixed(1));

// "5 GB", "4.5 GB", "512 MB".
export const memoryLabel = (mb: number): string => (mb >= 1024 ? `${gib(mb)} GB` : `${mb} MB`);
// "3.5G", "12G", "512".
export const markLabel = (mb: number): string => (mb >= 1024 ? `${gib(mb)}G` : String(mb));
// "3.5 ГБ", "512 МБ".
export const amountRu = (mb: number): string => (mb >= 1024 ? `${gib(mb)} ГБ` : `${mb} МБ`);
// "4.5 ГБ (4608 МБ)".
export const riskAmount = (mb: number): string => (mb >= 1024 ? `${gib(mb)} ГБ (${mb} МБ)` : `${mb} МБ`);

// The thumb's place: the value's own step, else the critical threshold's, else the first.
export function sliderPosition(list: number[], memoryMb: number, criticalBelowMb: number): number {
  const own = list.indexOf(memoryMb);
  if (own >= 0) return own;
  const critical = list.indexOf(criticalBelowMb);
  return critical >= 0 ? critical : 0;
}

// Percent of the track at a position of a list of n steps.
export function trackPercent(index: number, n: number): number {
  if (index < 0 || n < 2) return 0;
  return Math.min(100, Math.max(0, (index / (n - 1)) * 100));
}

export type MarkAlign = "left" | "right" | "center";
export const markAlign = (percent: number): MarkAlign => (percent <= 0 ? "left" : percent >= 100 ? "right" : "center");

export const RESOLUTION_PRESETS = [
  { label: "1280×720", width: 1280, height: 720 },
  { label: "1366×768", width: 1366, height: 768 },
  { label: "1600×900", width: 1600, height: 900 },
  { label: "1920×1080", width: 1920, height: 1080 },
] as const;

export const PLAYER_DATA_LABELS = [
  { entry: "saves", key: "reset.data.saves", fallback: "одиночные миры" },
  { entry: "screenshots", key: "reset.data.screenshots", fallback: "скриншоты" },
  { entry: "schematics", key: "reset.data.schematics", fallback: "схемы" },
  { entry: "xaero", key: "reset.data.xaero", fallback: "карты Xaero" },
  { entry: "journeymap", key: "reset.data.journeymap", fallback: "карты JourneyMap" },
] as const;

export type PlayerDataLabel = (typeof PLAYER_DATA_LABELS)[number];

// The player-data labels of a reset's entries, in entry order.
export function playerDataOf(entries: readonly string[]): PlayerDataLabel[] {
  const out: PlayerDataLabel[] = [];
  for (const e of entries) {
    const hit = PLAYER_DATA_LABELS.find((l) => l.entry === e.toLowerCase());
    if (hit) out.push(hit);
  }
  return out;
}
