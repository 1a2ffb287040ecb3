// The top of the page: the provider stack, the start-up calls, the
// page-wide timers and events, navigation, and the places every view and
// dialog is fitted into.
import { useMemo, useState, type ReactNode } from "react";
import { appWindow, checkBroadcast, fetchSecurityNotice, getVersion, isNewsEditor, isNoticeAccepted, type SecurityNotice } from "../api";
import { DEPLOYMENT } from "../deployment";
import { LiveProvider, useLive } from "../live/LiveProvider";
import { readPages, readShopMode, readStreamers, readTimings } from "../live/normalise";
import { imageRef } from "../live/values";
import { ShellBackdrop } from "../shell/ShellBackdrop";
import { Shell } from "../shell/Shell";
import { NEWS_HIDDEN_KEY, readStored, Sidebar } from "../shell/Sidebar";
import { safeOpen } from "../text/safeOpen";
import { TextProvider, useText } from "../text/TextProvider";
import { mainView, requiredVersionOf } from "./navigation";
import { Overlay } from "./Overlay";
import { RemoteConfigProvider, useRemoteConfig } from "./RemoteConfigProvider";
import { useTasks } from "./useTasks";

// Places of the launch and update-access holders: they pass their children
// through until those holders are built.
function LaunchPlace({ children }: { children: ReactNode }) {
  return <>{children}</>;
}
function UpdateAccessPlace({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

export function Root({ random }: { random?: () => number } = {}) {
  return (
    <LiveProvider>
      <RemoteConfigProvider>
        <TextProvider>
          <LaunchPlace>
            <UpdateAccessPlace>
              <RootView random={random} />
            </UpdateAccessPlace>
          </LaunchPlace>
        </TextProvider>
      </RemoteConfigProvider>
    </LiveProvider>
  );
}

function preload(src: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(src);
    img.onerror = () => reject(new Error(src));
    img.src = src;
  });
}

export function RootView({ random }: { random?: () => number }) {
  const live = useLive();
  const { config } = useRemoteConfig();
  const { link } = useText();

  const [section, setSection] = useState("news");
  const [openPage, setOpenPage] = useState<string | null>(null);
  const [consentOpen, setConsentOpen] = useState(false);
  const [consentMode, setConsentMode] = useState<"consent" | "review">("consent");
  const [consentNotice, setConsentNotice] = useState<SecurityNotice | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [editorOpen, setEditorOpen] = useState(false);
  const [isEditor, setIsEditor] = useState(false);
  const [newsReload] = useState(0);
  const [changelogOpen, setChangelogOpen] = useState(false);
  const [liveLogins, setLiveLogins] = useState<string[]>([]);
  const [newsVisible, setNewsVisible] = useState(() => readStored(NEWS_HIDDEN_KEY) !== "1");
  const [requiredVersion, setRequiredVersion] = useState<string | null>(null);
  const [background, setBackground] = useState("");
  const [appVersion, setAppVersion] = useState("");

  const pages = useMemo(() => readPages(live), [live]);
  const hosts = useMemo(() => readStreamers(live), [live]);
  const logins = hosts.map((h) => h.login);
  const streamPeriod = readTimings(live).streamCheckSec;

  // Start-up: each call on its own; answers apply as they arrive.
  useTasks((tasks) => {
    tasks.call(appWindow.show(), () => undefined, () => undefined);
    tasks.call(getVersion(), (v) => setAppVersion(typeof v === "string" ? v : ""), () => undefined);
    tasks.call(isNewsEditor(), (v) => setIsEditor(Boolean(v)), () => setIsEditor(false));
    tasks.listen<unknown>("update-required", (payload) => setRequiredVersion(requiredVersionOf(payload)));
    tasks.on(window, "news-visibility", (e) => setNewsVisible((e as CustomEvent).detail === true));
    tasks.on(window, "open-terms", () =>
      tasks.call(
        fetchSecurityNotice(),
        (notice) => {
          setConsentNotice(notice);
          setConsentMode("review");
          setConsentOpen(true);
        },
        (e) => console.warn("[Notice] Не удалось загрузить условия:", e),
      ),
    );
  }, []);

  // The consent check, once the version is known. The seen-version rule of
  // the updated toast joins here with its view.
  useTasks(
    (tasks) => {
      if (!appVersion) return;
      tasks.call(
        isNoticeAccepted(),
        (accepted) => {
          if (accepted === true) return;
          tasks.call(
            fetchSecurityNotice(),
            (notice) => {
              if (notice?.enabled !== true) return;
              setConsentNotice(notice);
              setConsentMode("consent");
              setConsentOpen(true);
            },
            () => undefined,
          );
        },
        () => undefined,
      );
    },
    [appVersion],
  );

  // Stream polling: at once and on the live period, anew when the logins or
  // the period change; a failure keeps what was known.
  useTasks(
    (tasks) => {
      if (logins.length === 0) return;
      const poll = () =>
        tasks.call(
          checkBroadcast(logins),
          (answer) => {
            const a = answer && typeof answer === "object" ? answer : {};
            setLiveLogins(logins.filter((l) => Object.hasOwn(a, l) && a[l] === true));
          },
          () => undefined,
        );
      poll();
      tasks.every(streamPeriod * 1000, poll);
    },
    [logins.join(","), streamPeriod],
  );

  // The remote background, shown only once it has loaded.
  useTasks(
    (tasks) => {
      const bg = imageRef(config.launcher_bg);
      if (!bg) return;
      tasks.call(preload(bg), setBackground, () => undefined);
    },
    [config.launcher_bg],
  );

  const onSection = (id: string) => {
    if (id === "rules") {
      window.dispatchEvent(new Event("open-terms"));
      return;
    }
    if (id === "changelog") {
      setChangelogOpen(true);
      return;
    }
    if (id === "shop" && readShopMode(live) === "external") {
      void safeOpen(link("shop", config.link_shop || DEPLOYMENT.store));
      return;
    }
    setOpenPage(null);
    setSection(id);
  };

  const pageOpen = openPage !== null && pages.has(openPage);
  const view = mainView({ pageOpen, section, enableNews: config.enable_news !== false, newsVisible });

  return (
    <>
      <Shell
        background={background}
        sidebar={
          <Sidebar
            section={section}
            onSection={onSection}
            onPage={setOpenPage}
            onSettings={() => setSettingsOpen(true)}
            onNewsEditor={() => setEditorOpen(true)}
            isEditor={isEditor}
            settingsOpen={settingsOpen}
            liveHosts={liveLogins}
            hosts={hosts}
            appVersion={appVersion}
            openPage={pageOpen ? openPage : null}
          />
        }
        main={
          // The custom page, news deck and shop views take these places.
          <div
            data-main-view={view}
            data-page={pageOpen ? openPage : undefined}
            data-news-reload={view === "news" ? newsReload : undefined}
          />
        }
        dock={<div data-place="dock" />}
      />
      <Overlay name="backdrop">
        <ShellBackdrop random={random} />
      </Overlay>
      {/* In document order after the backdrop: offline banner, updated toast,
          update-access notice, update-required dialog, click-burst decor,
          kick notice, announcements (not while the consent dialog is open),
          consent dialog, dialog host, changelog, news editor. Each comes with
          its view; the state that opens it is held here already. */}
      {requiredVersion !== null ? <Overlay name="update-required"><div data-required-version={requiredVersion} /></Overlay> : null}
      {consentOpen ? (
        <Overlay name="consent">
          <div data-consent-mode={consentMode} data-consent-version={String(consentNotice?.version ?? "")} />
        </Overlay>
      ) : null}
      {settingsOpen ? <Overlay name="settings"><div data-settings-open /></Overlay> : null}
      {changelogOpen ? <Overlay name="changelog"><div data-changelog-version={appVersion} /></Overlay> : null}
      {editorOpen ? <Overlay name="news-editor"><div data-editor-open /></Overlay> : null}
    </>
  );
}
