// One typed call per command and facility the page uses. The answers are
// the back end's; where the page cannot rely on their shape (documents from
// the operator), the type says unknown and a normaliser reads it.
import { invoke } from "./bridge";

export { appWindow, exitProcess, getVersion, joinPath, openDialog, openUrl, resolveDirectory } from "./bridge";

export interface UserConfig {
  username: string;
  memory_mb: number;
  memory_manual: boolean;
  width: number;
  height: number;
  game_dir: string | null;
  fullscreen: boolean;
  send_crash_reports: boolean;
  security_notice_accepted: boolean;
  shortcut_created: boolean;
}

export interface MemoryInfo {
  min_mb: number;
  optimal_min_mb: number;
  optimal_max_mb: number;
  max_mb: number;
  default_mb: number;
  system_total_mb: number;
}

export interface RemoteConfig {
  link_telegram: string;
  link_discord: string;
  link_shop: string;
  link_news: string;
  enable_news: boolean;
  launcher_bg: string;
  launcher_logo: string;
  ui_mirrors: string[];
  java_args: string;
}

export interface SecurityNotice {
  enabled: boolean;
  version?: string;
  title?: string;
  [member: string]: unknown;
}

export interface ServerState {
  state: string;
  guard: boolean;
  [member: string]: unknown;
}

export interface ResetPreview {
  dir: string;
  entries: string[];
  foreign: number;
  root: boolean;
}

export interface BanInfo {
  status: string;
  nicks: string;
  reason: string;
  actor: string;
  date_end: string | number;
  permanent: number;
}

// Live document.
export const getLive = () => invoke<unknown>("get_live");
export const refreshLive = () => invoke<unknown>("refresh_live");

// Settings and remote tuning.
export const getConfig = () => invoke<UserConfig>("get_config");
export const saveConfig = (config: UserConfig) => invoke<null>("save_config", { config });
export const getMemoryInfo = () => invoke<MemoryInfo>("get_memory_info");
export const getRemoteConfig = () => invoke<Partial<RemoteConfig> | null>("get_remote_config");
export const fetchRemoteSettings = () => invoke<Partial<RemoteConfig> | null>("fetch_remote_settings");
export const isNoticeAccepted = () => invoke<boolean>("is_notice_accepted");
export const markNoticeAccepted = () => invoke<null>("mark_notice_accepted");

// Remote content.
export const fetchSecurityNotice = () => invoke<SecurityNotice>("fetch_security_notice");
export const fetchNewsV6 = (mirrors: string[]) => invoke<unknown>("fetch_news_v6", { mirrors });
export const fetchUiText = () => invoke<unknown>("fetch_ui_text");
export const serverStatus = (sources: string[]) => invoke<ServerState>("server_status", { sources });
export const fetchTop = (mirrors: string[]) => invoke<unknown>("fetch_top", { mirrors });
export const checkBroadcast = (logins: string[]) =>
  invoke<Record<string, boolean>>("check_broadcast", { logins });
export const isNewsEditor = () => invoke<unknown>("is_news_editor");
export const publishNewsV6 = (endpoint: string, nick: string, news: unknown) =>
  invoke<unknown>("publish_news_v6", { endpoint, nick, news });
export const uploadNewsImage = (endpoint: string, nick: string, path: string) =>
  invoke<unknown>("upload_news_image", { endpoint, nick, path });

// Launch, access and maintenance.
export const startGame = () => invoke<null>("start_game");
export const checkDeviceBan = (nick: string) => invoke<BanInfo | null>("check_device_ban", { nick });
export const checkLauncherUpdate = () => invoke<unknown>("check_launcher_update");
export const checkUpdateAccess = () => invoke<unknown>("check_update_access");
export const doLauncherUpdate = () => invoke<null>("do_launcher_update");
export const relocateGameDir = (newDir: string) => invoke<null>("relocate_game_dir", { newDir });
export const getCrashDiagnostics = () => invoke<string>("get_crash_diagnostics");
export const openFolder = (folder: string) => invoke<null>("open_folder", { folder });
export const forceVerifyIntegrity = () => invoke<unknown>("force_verify_integrity");
export const resetGameData = () => invoke<unknown>("reset_game_data");
export const describeReset = () => invoke<ResetPreview>("describe_reset");
export const getLastError = () => invoke<string>("get_last_error");
export const createDesktopShortcut = () => invoke<null>("create_desktop_shortcut");
