// The top of the page: the provider stack, the start-up calls, the
// page-wide timers and back-end events, navigation, and the places every
// view and dialog is fitted into.
import { useCallback, useMemo, useRef, useState } from "react";
import { appWindow, checkBroadcast, fetchSecurityNotice, getVersion, isNewsEditor, isNoticeAccepted, type SecurityNotice } from "../api";
import { DEPLOYMENT } from "../deployment";
import { LiveProvider, useLive } from "../live/LiveProvider";
import { AnnouncementDialog } from "../dialogs/AnnouncementDialog";
import { ChangelogDialog } from "../dialogs/ChangelogDialog";
import { ConsentNoticeDialog } from "../dialogs/ConsentNoticeDialog";
import { KickNoticeDialog } from "../dialogs/KickNoticeDialog";
import { ModalHost } from "../dialogs/ModalHost";
import { NewsEditorDialog } from "../editor/NewsEditorDialog";
import { NewsView } from "../news/NewsView";
import { pageStorage } from "../notices/announcements";
import { OfflineBanner } from "../notices/OfflineBanner";
import { takeSeenVersion } from "../notices/seenVersion";
import { UpdatedToast } from "../notices/UpdatedToast";
import { CustomPageView } from "../views/CustomPageView";
import { embeddable, ShopView, shopUrl } from "../views/ShopView";
import { UpdateAccessNotice, UpdateRequiredDialog } from "../dialogs/GateDialogs";
import { readPages, readShopMode, readShowFlags, readStreamers, readTimings } from "../live/normalise";
import { ClickBurst } from "../play/ClickBurst";
import { LaunchProvider, useLaunchConfig } from "../play/LaunchProvider";
import { PlayDock } from "../play/PlayDock";
import { UpdateAccessProvider, useUpdateAccess } from "../play/UpdateAccessProvider";
import { imageRef } from "../live/values";
import { ShellBackdrop } from "../shell/ShellBackdrop";
import { Shell } from "../shell/Shell";
import { NEWS_HIDDEN_KEY, readStored, Sidebar } from "../shell/Sidebar";
import { safeOpen } from "../text/safeOpen";
import { TextProvider, useText } from "../text/TextProvider";
import { mainView, requiredVersionOf } from "./navigation";
import { Overlay } from "./Overlay";
import { RemoteConfigProvider, useRemoteConfig } from "./RemoteConfigProvider";
import { useMounted } from "./useMounted";
import { useTasks } from "./useTasks";

export function Root({ random }: { random?: () => number } = {}) {
  return (
    <LiveProvider>
      <RemoteConfigProvider>
        <TextProvider>
          <LaunchProvider>
            <UpdateAccessProvider>
              <RootView random={random} />
            </UpdateAccessProvider>
          </LaunchProvider>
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
  const { link, t } = useText();
  const access = useUpdateAccess();

  const [section, setSection] = useState("news");
  const [openPage, setOpenPage] = useState<string | null>(null);
  const [consentOpen, setConsentOpen] = useState(false);
  const [consentMode, setConsentMode] = useState<"consent" | "review">("consent");
  const [consentNotice, setConsentNotice] = useState<SecurityNotice | null>(null);
  const asking = useRef(false);
  asking.current = consentOpen && consentMode === "consent";
  const mounted = useMounted();
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [editorOpen, setEditorOpen] = useState(false);
  const [isEditor, setIsEditor] = useState(false);
  const [newsReload, setNewsReload] = useState(0);
  const [changelogOpen, setChangelogOpen] = useState(false);
  const [liveLogins, setLiveLogins] = useState<string[]>([]);
  const [newsVisible, setNewsVisible] = useState(() => readStored(NEWS_HIDDEN_KEY) !== "1");
  const [requiredVersion, setRequiredVersion] = useState<string | null>(null);
  const [background, setBackground] = useState("");
  const [appVersion, setAppVersion] = useState("");
  const [updatedVersion, setUpdatedVersion] = useState("");
  // Held here rather than in the announcement view: reading the rules again
  // remounts that view, and what was dismissed must stay dismissed.
  const [dismissed, setDismissed] = useState<string[]>([]);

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
  }, []);

  // The rules entry: the notice for reading again.
  const openTerms = () => {
    // While consent is asked the notice stays in its asking form: a review
    // would close it with nothing accepted.
    if (asking.current) return;
    fetchSecurityNotice().then(
      (notice) => {
        if (!mounted.current || asking.current) return;
        setConsentNotice(notice);
        setConsentMode("review");
        setConsentOpen(true);
      },
      (e) => {
        if (mounted.current) console.warn("[Notice] Не удалось загрузить условия:", e);
      },
    );
  };

  // The consent check, once the version is known; its first answer also
  // decides the updated toast.
  useTasks(
    (tasks) => {
      if (!appVersion) return;
      tasks.call(
        isNoticeAccepted(),
        (accepted) => {
          setUpdatedVersion(takeSeenVersion(pageStorage(), appVersion, accepted === true));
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
        () => setUpdatedVersion(takeSeenVersion(pageStorage(), appVersion, false)),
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
      openTerms();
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
    if (id === "shop") {
      const address = shopUrl(link, t, config.link_shop);
      if (!embeddable(address)) {
        void safeOpen(address);
        return;
      }
    }
    setOpenPage(null);
    setSection(id);
  };

  const closeSettings = useCallback(() => setSettingsOpen(false), []);
  const closeEditor = useCallback(() => setEditorOpen(false), []);
  const reloadNews = useCallback(() => setNewsReload((n) => n + 1), []);
  const closeToast = useCallback(() => setUpdatedVersion(""), []);
  const closeChangelog = useCallback(() => setChangelogOpen(false), []);
  const dismiss = useCallback((id: string) => setDismissed((d) => [...d, id]), []);
  const show = readShowFlags(live);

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
            onNewsVisible={setNewsVisible}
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
          <div
            data-main-view={view}
            data-page={pageOpen ? openPage : undefined}
            data-news-reload={view === "news" ? newsReload : undefined}
            style={{ height: "100%", minHeight: 0 }}
          >
            {view === "page" && openPage !== null ? <CustomPageView page={pages.get(openPage)!} /> : null}
            {view === "news" ? <NewsView key={newsReload} /> : null}
            {view === "shop" ? <ShopView /> : null}
          </div>
        }
        dock={<PlayDock />}
      />
      <Overlay name="backdrop">
        <ShellBackdrop random={random} />
      </Overlay>
      {/* In document order after the backdrop: offline banner, updated toast,
          update-access notice, update-required dialog, click-burst decor,
          kick notice, announcements (not while the consent dialog is open),
          consent dialog, dialog host, changelog, news editor. */}
      <Overlay name="offline">
        <OfflineBanner />
      </Overlay>
      {updatedVersion && show.updatedToast ? (
        <Overlay name="updated">
          <UpdatedToast version={updatedVersion} onWhatsNew={() => setChangelogOpen(true)} onClose={closeToast} />
        </Overlay>
      ) : null}
      {access.noticeOpen && access.access && !consentOpen && readShowFlags(live).accessNotice ? (
        <UpdateAccessNotice
          access={access.access}
          mode={access.state === "blocked" ? "blocked" : "fallback"}
          checking={access.checking}
          onRetry={access.recheck}
          onClose={access.closeNotice}
        />
      ) : null}
      {requiredVersion !== null ? <UpdateRequiredDialog minVersion={requiredVersion} onClose={() => setRequiredVersion(null)} /> : null}
      <Overlay name="click-burst">
        <ClickBurst random={random} />
      </Overlay>
      {show.kickModal ? <KickNoticeDialog /> : null}
      {consentOpen ? null : <Announcements dismissed={dismissed} onDismiss={dismiss} />}
      <ConsentNoticeDialog open={consentOpen} notice={consentNotice} mode={consentMode} onClose={() => setConsentOpen(false)} />
      <ModalHost settingsOpen={settingsOpen} onSettingsClose={closeSettings} />
      <ChangelogDialog open={changelogOpen} onClose={closeChangelog} currentVersion={appVersion} />
      <NewsEditorDialog open={editorOpen} onClose={closeEditor} onPublished={reloadNews} />
    </>
  );
}

// The announcements follow the typed nickname; reading it here keeps the
// rest of the page out of every keystroke.
function Announcements({ dismissed, onDismiss }: { dismissed: string[]; onDismiss: (id: string) => void }) {
  const { userConfig } = useLaunchConfig();
  return <AnnouncementDialog nick={userConfig.username} dismissed={dismissed} onDismiss={onDismiss} />;
}
