// The pure rules of the play road: the nickname check, ban records and
// their dates, and what the dock derives from the launch, access and server
// state. The providers and views only feed them and draw the answers.
import type { BanInfo, ServerState } from "../api";
import type { ServerPillState } from "../components/launcher/ServerStatus";
import type { PlayState } from "../components/launcher/PlayButton";
import { asObject } from "../live/values";
import { pageTx } from "../text/text";

export const text = pageTx;

// --- Nickname -------------------------------------------------------------------

export interface NickRule {
  min: number;
  max: number;
  chars: string; // the inside of a bracket expression
}

// Play never opens for names this short, whatever the live minimum says:
// the settings store drops them.
export const NICK_FLOOR = 3;

function charsPattern(chars: string): RegExp | undefined {
  try {
    return new RegExp(`^[${chars}]+$`, "u");
  } catch {
    return undefined;
  }
}

export function checkNickname(name: string, rule: NickRule): string {
  const n = name.trim();
  if (n === "") return "";
  const length = [...n].length;
  if (length < rule.min) return text("nick.too_short", { min: rule.min });
  if (length > rule.max) return text("nick.too_long", { max: rule.max });
  const pattern = charsPattern(rule.chars);
  if (!pattern || !pattern.test(n)) return text("nick.bad_chars", { chars: rule.chars });
  return "";
}

export const nickValid = (name: string, error: string): boolean => error === "" && [...name.trim()].length >= NICK_FLOOR;

// --- Bans -----------------------------------------------------------------------

const textMember = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : "");

// A ban record from an answer of the back end or the payload of
// "hwid-banned": members of the wrong type read as empty.
export function banOf(v: unknown): BanInfo | null {
  const o = asObject(v);
  if (!o) return null;
  const end = o.date_end;
  return {
    status: textMember(o.status),
    nicks: textMember(o.nicks),
    reason: textMember(o.reason),
    actor: textMember(o.actor),
    date_end: typeof end === "number" && Number.isFinite(end) ? end : textMember(end),
    permanent: Number(o.permanent) === 1 ? 1 : 0,
  };
}

// The payload of "hwid-banned": the refusal body, JSON when the service
// keeps to its form, else plain text naming the device's players.
export function banFromEvent(payload: unknown): BanInfo {
  const given = banOf(payload);
  if (given) return given;
  if (typeof payload === "string") {
    try {
      const parsed = banOf(JSON.parse(payload));
      if (parsed) return parsed;
    } catch {
      /* plain text */
    }
  }
  const nicks = typeof payload === "string" ? payload : "";
  return { status: "", nicks, reason: "", actor: "", date_end: "", permanent: 0 };
}

export function isPermanentBan(ban: BanInfo): boolean {
  const end = ban.date_end as unknown;
  return ban.permanent === 1 || end === undefined || end === null || end === "" || end === 0;
}

// The end of a ban in milliseconds since 1970; undefined when unusable.
export function banEnd(ban: BanInfo): number | undefined {
  const raw = ban.date_end as unknown;
  const n = typeof raw === "number" ? raw : typeof raw === "string" && /^\s*\d+(\.\d+)?\s*$/.test(raw) ? Number(raw) : NaN;
  return Number.isFinite(n) && n > 0 && Number.isFinite(new Date(n).getTime()) ? n : undefined;
}

const two = (n: number) => String(n).padStart(2, "0");

export function russianDate(ms: number): string {
  const d = new Date(ms);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}`;
}

export function russianDateTime(ms: number): string {
  const d = new Date(ms);
  return `${russianDate(ms)}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export const coversDevice = (ban: BanInfo): boolean => ban.status === "hwid_banned" || ban.status === "ip_banned";

// --- Server state -----------------------------------------------------------------

export const serverMode = (s: ServerState | null): string => (s && typeof s.mode === "string" ? s.mode : "on");

export const admitsPlayers = (s: ServerState | null): boolean => s !== null && s.guard === true && s.state === "online";

export function pillStateOf(s: ServerState | null): ServerPillState {
  if (!s) return "checking";
  const mode = serverMode(s);
  if (mode === "off") return "offline";
  if (mode === "tech") return "maintenance";
  return s.state === "online" || s.state === "maintenance" || s.state === "offline" ? s.state : "checking";
}

// A server status answer, or null when it is not one.
export function serverStateOf(v: unknown): ServerState | null {
  const o = asObject(v);
  if (!o || typeof o.state !== "string") return null;
  return { ...o, state: o.state, guard: o.guard === true } as ServerState;
}

// --- The dock's decisions ----------------------------------------------------------

export type AccessState = "checking" | "ok" | "fallback" | "blocked";
export type MaintenanceMode = "off" | "tech" | "unreachable";

export interface DockInputs {
  banned: boolean;
  ban: BanInfo | null;
  blocked: boolean; // the launch block covers this name
  loading: boolean;
  launched: boolean;
  canPlay: boolean;
  emergency: boolean;
  access: AccessState;
  polled: boolean;
  status: ServerState | null;
  nick: string;
  nickError: string;
  progressStatus: string;
}

export interface DockDerived {
  mode: string;
  admits: boolean;
  serverOpen: boolean;
  ready: boolean;
  checking: boolean;
}

export function derive(i: DockInputs): DockDerived {
  const mode = serverMode(i.status);
  const admits = i.polled && admitsPlayers(i.status);
  return {
    mode,
    admits,
    serverOpen: i.emergency || (admits && mode !== "off"),
    ready: i.emergency || i.access === "ok" || i.access === "fallback",
    checking: !i.emergency && i.access === "checking",
  };
}

export function playLook(i: DockInputs, d = derive(i)): PlayState {
  if (i.banned) return "banned";
  if (i.blocked && !i.loading && !i.launched) return "disabled";
  if (i.loading) return "loading";
  if (i.launched) return "launched";
  if (d.serverOpen && i.canPlay && d.ready) return "idle";
  return "disabled";
}

export function banEndText(ban: BanInfo): string {
  if (isPermanentBan(ban)) return text("dock.play.banForever");
  const end = banEnd(ban);
  return end === undefined ? "" : russianDate(end);
}

// `polling`: a click's own status poll is running.
export function playLabel(i: DockInputs, d = derive(i), polling = false): string {
  if (i.banned && i.ban) {
    const end = banEndText(i.ban);
    return end === "" ? text("dock.play.ban") : `${text("dock.play.ban")} · ${text("dock.play.banUntil")} ${end}`;
  }
  if (i.blocked && !i.loading && !i.launched) return text("dock.play.blocked");
  if (i.launched) return text("dock.play.launched");
  if (i.loading) return text("dock.play.loading");
  if (d.checking || polling) return text("dock.play.checking");
  return text("dock.play.idle");
}

// The button takes no click at all in these states (and while a click is in
// flight); every other closed look
// still takes one, so that the click can say why.
export const playInert = (i: DockInputs, d = derive(i), inFlight = false): boolean =>
  !i.banned && (i.blocked || i.loading || i.launched || d.checking || !i.canPlay || inFlight);

export function playHint(i: DockInputs, d = derive(i)): string {
  const busy = i.loading || i.launched;
  if (i.banned) return text("dock.hint.banned");
  if (i.blocked && !busy) return text("dock.hint.blocked");
  if (i.emergency && !busy && i.nickError === "" && i.nick.trim() !== "") return text("dock.hint.emergency");
  if (i.launched) return text("dock.hint.keepOpen");
  if (i.loading) return i.progressStatus || text("dock.hint.preparing");
  if (d.checking) return text("dock.hint.checkingUpdates");
  if (d.ready) {
    if (i.nickError) return i.nickError;
    if (i.nick.trim() === "") return text("dock.hint.needNick");
    if (!i.polled) return text("dock.hint.checking");
    if (!d.admits) return text("dock.hint.unreachable");
    if (d.mode === "off") return text("dock.hint.closed");
    if (d.mode === "tech") return text("dock.hint.tech");
    return "";
  }
  return text("dock.hint.noData");
}

export type HintAction = "ban" | "notice" | MaintenanceMode | null;

export function hintAction(i: DockInputs, d = derive(i)): HintAction {
  if (i.banned) return "ban";
  if (i.blocked || i.emergency || d.checking) return null;
  if (d.ready) {
    if (i.launched || i.loading || !i.polled || i.nickError || i.nick.trim() === "") return null;
    if (!d.admits) return "unreachable";
    return d.mode === "off" ? "off" : d.mode === "tech" ? "tech" : null;
  }
  return "notice";
}

// The pill's click: after the first poll, a server that does not admit
// explains itself; mode "off" and "tech" open their dialog.
export function pillAction(i: DockInputs, d = derive(i)): MaintenanceMode | null {
  if (!i.polled) return null;
  if (!d.admits) return "unreachable";
  return d.mode === "off" ? "off" : d.mode === "tech" ? "tech" : null;
}

// The dialog a fresh status answer leads to, or null to start.
export function gateOfStatus(fresh: ServerState | null, previous: ServerState | null): MaintenanceMode | null {
  const mode = fresh ? serverMode(fresh) : serverMode(previous);
  if (mode === "off") return "off";
  if (mode === "tech") return "tech";
  if (!admitsPlayers(fresh)) return "unreachable";
  return null;
}

// --- Banner tint ---------------------------------------------------------------------

// The banner's colour as #rrggbb, so the alpha digits can be appended;
// short forms are widened and a given alpha dropped.
export function bannerBase(color: string): string {
  const hex = color.slice(1);
  if (hex.length === 3 || hex.length === 4) return `#${[...hex.slice(0, 3)].map((c) => c + c).join("")}`;
  if (hex.length === 6 || hex.length === 8) return `#${hex.slice(0, 6)}`;
  return "#38bdf8";
}
