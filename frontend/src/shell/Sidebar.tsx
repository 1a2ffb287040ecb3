// The glass sidebar: logo and title, the navigation with the operator's own
// entries, the news toggle, the editor entry and the community buttons.
import { useEffect, useState, type CSSProperties } from "react";
import { SectionLabel } from "../components/core/SectionLabel";
import { Icon } from "../components/icon/Icon";
import { NavItem } from "../components/navigation/NavItem";
import { SocialButton } from "../components/navigation/SocialButton";
import { DEPLOYMENT } from "../deployment";
import { useLive } from "../live/LiveProvider";
import {
  readCommunityOrder,
  readHeaderFlags,
  readSidebarLayout,
  readSidebarSections,
  readVersionPlacement,
  type NavEntry,
  type Streamer,
} from "../live/normalise";
import { useRemoteConfig } from "../root/RemoteConfigProvider";
import { safeOpen } from "../text/safeOpen";
import { useText } from "../text/TextProvider";
import { StreamersSection } from "../top/Streamers";
import { TopPlayerSection } from "../top/TopPlayerSection";

export const COMPACT_KEY = "brevanto.sidebar.compact";
export const NEWS_HIDDEN_KEY = "brevanto.news.hidden";

export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    /* a full or refused storage only loses the preference */
  }
}

export interface SidebarProps {
  section: string;
  onSection: (id: string) => void;
  onSettings: () => void;
  onNewsVisible: (visible: boolean) => void;
  onNewsEditor: () => void;
  isEditor: boolean;
  settingsOpen: boolean;
  liveHosts: string[];
  hosts: Streamer[];
  appVersion: string;
  onPage: (id: string) => void;
  openPage: string | null;
}

const BUILTIN_LABELS: Record<string, [string, string]> = {
  news: ["nav.news", "Новости"],
  shop: ["nav.shop", "Магазин"],
  rules: ["nav.rules", "Правила"],
  settings: ["nav.settings", "Настройки"],
  changelog: ["nav.changelog", "Что нового"],
};

const BUILTIN_ICONS: Record<string, string> = {
  news: "newspaper",
  shop: "shopping-bag",
  rules: "file-text",
  settings: "settings",
  changelog: "sparkles",
};

const LOGO_64 = "/images/brevanto_icon_64.png";
const LOGO_SET = "/images/brevanto_icon_32.png 32w, /images/brevanto_icon_64.png 64w, /images/brevanto_icon_128.png 128w";
const LOGO_FALLBACK = "/images/brevanto_icon.png";

function Logo({ custom }: { custom: string }) {
  // 0: the remote logo or the badge's source set; 1: the large badge; 2: none.
  const [stage, setStage] = useState(0);
  useEffect(() => setStage(0), [custom]);
  if (stage >= 2) return null;
  const src = stage === 1 ? LOGO_FALLBACK : custom || LOGO_64;
  return (
    <img
      src={src}
      srcSet={stage === 0 && !custom ? LOGO_SET : undefined}
      sizes={stage === 0 && !custom ? "26px" : undefined}
      alt="Brevanto"
      width={26}
      height={26}
      data-logo-stage={stage}
      onError={() => setStage((s) => s + 1)}
      style={{ width: 26, height: 26, borderRadius: 12, flexShrink: 0, objectFit: "cover" }}
    />
  );
}

export function Sidebar(props: SidebarProps) {
  const live = useLive();
  const { config } = useRemoteConfig();
  const { t, link } = useText();
  const header = readHeaderFlags(live);
  const versionMode = readVersionPlacement(live);
  const sections = readSidebarSections(live);
  const entries = readSidebarLayout(live).filter((e) => e.visible);
  const community = readCommunityOrder(live).filter((c) => c.visible);

  const [storedCompact, setStoredCompact] = useState(() => readStored(COMPACT_KEY) === "1");
  const [newsHidden, setNewsHidden] = useState(() => readStored(NEWS_HIDDEN_KEY) === "1");
  // Without a collapse button the sidebar stays open; the stored choice stays too.
  const compact = storedCompact && header.collapse;
  const version = props.appVersion;

  const toggleCompact = () => {
    const next = !compact;
    setStoredCompact(next);
    store(COMPACT_KEY, next ? "1" : "0");
  };

  const toggleNews = () => {
    const hidden = !newsHidden;
    setNewsHidden(hidden);
    store(NEWS_HIDDEN_KEY, hidden ? "1" : "0");
    props.onNewsVisible(!hidden);
  };

  const labelOf = (e: NavEntry): string => {
    if (e.label) return e.label;
    if (e.url || e.page) return e.id;
    const [key, fallback] = BUILTIN_LABELS[e.id];
    return t(key, fallback);
  };
  const iconOf = (e: NavEntry): string => e.icon ?? BUILTIN_ICONS[e.id] ?? "link";
  const activeOf = (e: NavEntry): boolean => {
    if (e.page) return props.openPage === e.page;
    if (e.id === "settings") return props.settingsOpen;
    if (e.url) return false;
    return props.openPage === null && props.section === e.id;
  };
  const click = (e: NavEntry) => {
    if (e.page) props.onPage(e.page);
    else if (e.url) void safeOpen(e.url);
    else if (e.id === "settings") props.onSettings();
    else props.onSection(e.id);
  };

  const open = {
    site: () => void safeOpen(link("site", DEPLOYMENT.site)),
    discord: () => void safeOpen(link("discord", config.link_discord || DEPLOYMENT.chat)),
    telegram: () => void safeOpen(link("telegram", config.link_telegram || DEPLOYMENT.channel)),
  };
  const buttons = community.filter((c) => !(compact && c.id === "site"));
  const bare: CSSProperties = compact ? { background: "transparent", border: "none", boxShadow: "none" } : {};

  const showTitle = !compact && (header.title || versionMode === "header");
  const collapseButton = header.collapse ? (
    <button
      type="button"
      data-collapse
      title={compact ? t("sidebar.expand", "Развернуть меню") : t("sidebar.collapse", "Свернуть меню")}
      aria-label={compact ? t("sidebar.expand", "Развернуть меню") : t("sidebar.collapse", "Свернуть меню")}
      onClick={toggleCompact}
      style={{
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
        width: compact ? "100%" : 28,
        height: compact ? 24 : 28,
        flexShrink: 0,
        marginLeft: compact ? 0 : "auto",
        border: "none",
        borderRadius: "var(--radius-xs)",
        background: compact ? "rgba(255,255,255,.05)" : "transparent",
        color: "var(--text-muted)",
        cursor: "pointer",
      }}
    >
      <Icon name={compact ? "chevron-right" : "chevron-left"} size={14} />
    </button>
  ) : null;

  return (
    <aside
      data-sidebar
      data-compact={compact ? "1" : "0"}
      style={{
        position: "relative",
        zIndex: 20,
        height: "100%",
        width: compact ? 64 : 174,
        minWidth: 0,
        flexShrink: 0,
        display: "flex",
        flexDirection: "column",
        gap: 14,
        padding: compact ? "14px 8px" : "14px 10px",
        overflow: "hidden",
        background: "var(--glass-regular)",
        backdropFilter: "var(--glass-blur)",
        WebkitBackdropFilter: "var(--glass-blur)",
        borderRight: "1px solid var(--glass-hairline)",
        boxShadow: "inset 0 1px 0 rgba(255,255,255,.10)",
        transition: "width 300ms cubic-bezier(0.22,1,0.36,1), padding 300ms cubic-bezier(0.22,1,0.36,1)",
      }}
    >
      <div
        data-sidebar-header
        style={{
          display: "flex",
          flexDirection: compact ? "column" : "row",
          alignItems: "center",
          gap: compact ? 8 : 10,
          padding: compact ? 0 : "0 4px",
          minHeight: 28,
        }}
      >
        {header.logo ? <Logo custom={config.launcher_logo} /> : null}
        {showTitle ? (
          <div style={{ display: "flex", flexDirection: "column", minWidth: 0 }}>
            {header.title ? (
              <span style={{ fontSize: 15, fontWeight: 700, lineHeight: 1.2, whiteSpace: "nowrap" }}>
                {t("sidebar.title", "Brevanto")}
              </span>
            ) : null}
            {versionMode === "header" && version ? (
              <button
                type="button"
                data-version
                title={t("sidebar.version_hint", "Что нового в этой версии")}
                onClick={() => props.onSection("changelog")}
                style={{
                  alignSelf: "flex-start",
                  padding: 0,
                  border: "none",
                  background: "transparent",
                  // Muted, not faint: faint grey on the glass is below a
                  // readable contrast for a control.
                  color: "var(--text-muted)",
                  font: "var(--type-caption)",
                  cursor: "pointer",
                  whiteSpace: "nowrap",
                }}
              >
                {t("sidebar.version", "Версия")} {version}
              </button>
            ) : null}
          </div>
        ) : null}
        {collapseButton}
      </div>

      {/* On a low window the entries scroll rather than push the community
          buttons out of it. */}
      <nav
        className="custom-scrollbar"
        style={{ display: "flex", flexDirection: "column", gap: 2, minHeight: 0, flexShrink: 1, overflowY: "auto", overflowX: "hidden" }}
      >
        {entries.map((e) => {
          const label = labelOf(e);
          const isNews = e.id === "news" && !e.url && !e.page;
          // The eye is a control of its own beside the entry, never inside
          // its button: one control inside another reaches neither well.
          const toggle =
            isNews && !compact && header.newsToggle ? (
              <button
                type="button"
                data-news-toggle
                title={newsHidden ? t("news.show", "Показать новости") : t("news.hide", "Скрыть новости")}
                aria-label={newsHidden ? t("news.show", "Показать новости") : t("news.hide", "Скрыть новости")}
                onClick={toggleNews}
                style={{
                  position: "absolute",
                  right: 9,
                  top: "50%",
                  transform: "translateY(-50%)",
                  display: "inline-flex",
                  padding: 2,
                  border: "none",
                  borderRadius: 6,
                  background: "transparent",
                  color: "var(--text-faint)",
                  cursor: "pointer",
                }}
              >
                <Icon name={newsHidden ? "eye-off" : "eye"} size={13} />
              </button>
            ) : null;
          const second =
            !compact && versionMode === "changelog" && e.id === "changelog" && !e.url && !e.page && version ? (
              <span style={{ display: "block", fontSize: 11, color: "var(--text-faint)", lineHeight: 1.2 }}>{version}</span>
            ) : null;
          const item = (
            <NavItem
              key={e.id}
              data-nav={e.id}
              title={label}
              active={activeOf(e)}
              icon={<Icon name={iconOf(e)} size={18} />}
              label={compact || second ? undefined : label}
              trailing={
                second ? (
                  <span style={{ flex: 1, minWidth: 0, overflow: "hidden" }}>
                    <span style={{ display: "block", whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}>
                      {label}
                    </span>
                    {second}
                  </span>
                ) : undefined
              }
              onClick={() => click(e)}
              style={compact ? { justifyContent: "center", padding: "9px 0" } : toggle ? { paddingRight: 30 } : undefined}
            />
          );
          return toggle ? (
            <div key={e.id} data-nav-row={e.id} style={{ position: "relative" }}>
              {item}
              {toggle}
            </div>
          ) : (
            item
          );
        })}
        {props.isEditor && header.editorButton ? (
          <>
            <div style={{ height: 1, margin: "6px 4px", background: "var(--glass-hairline)" }} />
            <NavItem
              data-nav="news-editor"
              title={t("nav.news_editor", "Редактор")}
              icon={<Icon name="pencil" size={16} />}
              label={compact ? undefined : t("nav.news_editor", "Редактор")}
              onClick={props.onNewsEditor}
              style={compact ? { justifyContent: "center", padding: "9px 0" } : undefined}
            />
          </>
        ) : null}
      </nav>

      <div style={{ flex: 1, minHeight: 12 }} />

      <div data-place="streamers" data-live={props.liveHosts.join(",")} hidden={!sections.streamers || props.hosts.length === 0}>
        {sections.streamers ? <StreamersSection hosts={props.hosts} live={props.liveHosts} compact={compact} /> : null}
      </div>
      <TopPlayerSection compact={compact} />

      {sections.community && buttons.length > 0 ? (
        <div data-community style={{ display: "flex", flexDirection: "column", gap: 8 }}>
          {compact ? null : <SectionLabel style={{ padding: "0 4px" }}>{t("sidebar.community", "Сообщество")}</SectionLabel>}
          <div style={{ display: "flex", flexDirection: compact ? "column" : "row", gap: 6, alignItems: "stretch" }}>
            {buttons.map((c) =>
              c.id === "site" ? (
                <SocialButton
                  key="site"
                  data-community-button="site"
                  brand="website"
                  label={t("sidebar.site", DEPLOYMENT.siteHost)}
                  icon={<Icon name="globe" size={18} />}
                  onClick={open.site}
                  style={{ flex: 1 }}
                />
              ) : (
                <SocialButton
                  key={c.id}
                  data-community-button={c.id}
                  brand={c.id}
                  onClick={open[c.id]}
                  style={{ flex: compact ? undefined : 1, width: compact ? "100%" : undefined, ...bare }}
                />
              ),
            )}
          </div>
        </div>
      ) : null}
    </aside>
  );
}
