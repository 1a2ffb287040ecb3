// The operator's shop inside the page: a sandboxed frame with a load
// watchdog, covers for loading and failure, and a way out to the browser.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode, type SyntheticEvent } from "react";
import { DEPLOYMENT } from "../deployment";
import { useRemoteConfig } from "../root/RemoteConfigProvider";
import { safeOpen } from "../text/safeOpen";
import { useText } from "../text/TextProvider";

export const SHOP_WATCHDOG_MS = 12_000;

// An anchor beginning with "#" replaces the address's fragment; any other
// text leaves the address as configured.
export function shopAddress(address: string, anchor: string): string {
  if (!anchor.startsWith("#")) return address;
  const hash = address.indexOf("#");
  return (hash < 0 ? address : address.slice(0, hash)) + anchor;
}

// The page's frame rule admits https frames only: any other address would
// show a blank error frame, so it opens in the browser instead.
export function embeddable(address: string): boolean {
  try {
    return new URL(address).protocol === "https:";
  } catch {
    return false;
  }
}

// The shop's address in the page: the live link, the remote setting or the
// built-in one, with the configured anchor.
export function shopUrl(link: (key: string, fallback: string) => string, t: (key: string, fallback: string) => string, linkShop: string): string {
  return shopAddress(link("shop", linkShop || DEPLOYMENT.store), t("shop.anchor", "#shop"));
}

// A frame that refused to be embedded is left showing an empty document
// of the page's own origin, where the engine says so (WebKit); a frame that
// loaded the shop is of the shop's origin and cannot be read.
function refused(frame: HTMLIFrameElement): boolean {
  try {
    const href = frame.contentWindow?.location.href;
    return href === "about:blank" || (typeof href === "string" && href.startsWith("chrome-error:"));
  } catch {
    return false;
  }
}

function SmallButton({ children, onClick, data }: { children: ReactNode; onClick: () => void; data: string }) {
  return (
    <button
      type="button"
      data-shop-button={data}
      onClick={onClick}
      style={{
        height: 30,
        padding: "0 12px",
        borderRadius: "var(--radius-pill)",
        border: "1px solid var(--glass-hairline)",
        background: "var(--surface-glass-control)",
        color: "var(--text-body)",
        font: "var(--type-label)",
        cursor: "pointer",
        whiteSpace: "nowrap",
      }}
    >
      {children}
    </button>
  );
}

const cover: CSSProperties = { position: "absolute", inset: 0, display: "flex", flexDirection: "column", alignItems: "center", justifyContent: "center", gap: 12, textAlign: "center", padding: 24 };

export function ShopView({ watchdogMs = SHOP_WATCHDOG_MS }: { watchdogMs?: number }) {
  const { t, link } = useText();
  const { config } = useRemoteConfig();
  const address = shopUrl(link, t, config.link_shop);
  const inPage = embeddable(address);
  const [frame, setFrame] = useState(0);
  const [loaded, setLoaded] = useState(false);
  const [failed, setFailed] = useState(false);
  const watchdog = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  // Every new frame starts with no marks and a watchdog of its own.
  useEffect(() => {
    setLoaded(false);
    setFailed(false);
    if (!inPage) {
      setFailed(true);
      return;
    }
    watchdog.current = setTimeout(() => setFailed(true), watchdogMs);
    return () => clearTimeout(watchdog.current);
  }, [address, frame, watchdogMs, inPage]);

  const reload = () => setFrame((n) => n + 1);
  const onLoad = (e: SyntheticEvent<HTMLIFrameElement>) => {
    clearTimeout(watchdog.current);
    const refusedFrame = refused(e.currentTarget);
    setLoaded(!refusedFrame);
    setFailed(refusedFrame);
  };
  const title = t("nav.shop", "Магазин");

  return (
    <section
      data-shop
      data-shop-state={failed ? "failed" : loaded ? "loaded" : "loading"}
      style={{
        height: "100%",
        display: "flex",
        flexDirection: "column",
        gap: 12,
        padding: 16,
        borderRadius: 32,
        background: "var(--glass-tint)",
        backdropFilter: "var(--glass-blur)",
        WebkitBackdropFilter: "var(--glass-blur)",
        border: "1px solid var(--glass-hairline)",
        minHeight: 0,
      }}
    >
      <header style={{ display: "flex", alignItems: "center", gap: 8 }}>
        <h2 style={{ margin: 0, flex: 1, fontSize: 20, fontWeight: 700, color: "var(--text-strong)" }}>{title}</h2>
        <SmallButton data="reload" onClick={reload}>
          {t("shop.reload", "Обновить")}
        </SmallButton>
        <SmallButton data="external" onClick={() => void safeOpen(address)}>
          {t("shop.external", "Открыть в браузере")}
        </SmallButton>
      </header>
      <div style={{ position: "relative", flex: 1, minHeight: 0, borderRadius: 24, overflow: "hidden", background: "var(--veil-black-40)" }}>
        {inPage ? (
        <iframe
          key={`${address}\n${frame}`}
          src={address}
          title={title}
          sandbox="allow-scripts allow-same-origin allow-forms allow-popups allow-popups-to-escape-sandbox"
          referrerPolicy="no-referrer"
          onLoad={onLoad}
          style={{ width: "100%", height: "100%", border: "none", display: "block" }}
        />
        ) : null}
        {!loaded && !failed ? (
          <div data-shop-loading style={{ ...cover, pointerEvents: "none", fontSize: 13, color: "var(--text-muted)" }}>
            {t("shop.loading", "Загружаем магазин...")}
          </div>
        ) : null}
        {failed ? (
          <div
            data-shop-failed
            style={{ ...cover, background: "rgba(9,10,15,.75)", backdropFilter: "blur(12px)", WebkitBackdropFilter: "blur(12px)" }}
          >
            <p style={{ margin: 0, maxWidth: 360, fontSize: 13, lineHeight: 1.55, color: "var(--text-body)" }}>
              {t("shop.failed", "Магазин не открылся. Попробуйте обновить или открыть в браузере.")}
            </p>
            <div style={{ display: "flex", gap: 8 }}>
              <SmallButton data="retry" onClick={reload}>
                {t("shop.retry", "Повторить")}
              </SmallButton>
              <SmallButton data="external-cover" onClick={() => void safeOpen(address)}>
                {t("shop.external", "Открыть в браузере")}
              </SmallButton>
            </div>
          </div>
        ) : null}
      </div>
    </section>
  );
}
