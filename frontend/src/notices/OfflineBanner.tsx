// Shown while the web view reports no network.
import { useState } from "react";
import { useLive } from "../live/LiveProvider";
import { readShowFlags } from "../live/normalise";
import { useTasks } from "../root/useTasks";
import { useText } from "../text/TextProvider";

export function OfflineBanner() {
  const live = useLive();
  const { t } = useText();
  const [offline, setOffline] = useState(() => navigator.onLine === false);
  useTasks((tasks) => {
    tasks.on(window, "online", () => setOffline(false));
    tasks.on(window, "offline", () => setOffline(true));
  }, []);
  if (!offline || !readShowFlags(live).offlineNotice) return null;
  return (
    <div
      role="status"
      data-offline-banner
      style={{
        position: "fixed",
        top: 12,
        left: "50%",
        transform: "translateX(-50%)",
        zIndex: 1500,
        display: "flex",
        alignItems: "flex-start",
        gap: 12,
        width: "max-content",
        maxWidth: "min(560px, calc(100vw - 24px))",
        padding: "12px 18px",
        borderRadius: 24,
        background: "rgba(239,68,68,.16)",
        border: "1px solid rgba(239,68,68,.45)",
        backdropFilter: "var(--glass-blur-thin)",
        WebkitBackdropFilter: "var(--glass-blur-thin)",
        color: "var(--text-strong)",
      }}
    >
      <span style={{ fontSize: 18, lineHeight: 1.2 }}>⚠</span>
      <div style={{ display: "flex", flexDirection: "column", gap: 2 }}>
        <strong style={{ fontSize: 13 }}>{t("offline.title", "Нет подключения к интернету")}</strong>
        <span style={{ fontSize: 12, color: "var(--text-body)", lineHeight: 1.45 }}>
          {t("offline.text", "Лаунчеру нужен интернет: без него не проверить обновления сборки и не получить разрешение на вход.")}
        </span>
      </div>
    </div>
  );
}
