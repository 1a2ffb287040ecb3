// Once after an update: which version is now installed, with the way to
// its changelog. It slides in and closes by itself.
import { useState } from "react";
import { useLive } from "../live/LiveProvider";
import { readTimings } from "../live/normalise";
import { useTasks } from "../root/useTasks";
import { useText } from "../text/TextProvider";

export function UpdatedToast({ version, onWhatsNew, onClose }: { version: string; onWhatsNew: () => void; onClose: () => void }) {
  const live = useLive();
  const { t } = useText();
  const seconds = readTimings(live).updatedToastSec;
  const [shown, setShown] = useState(false);
  useTasks(
    (tasks) => {
      tasks.after(60, () => setShown(true));
      tasks.after(seconds * 1000, onClose);
    },
    [seconds],
  );
  return (
    <div
      role="status"
      data-updated-toast={version}
      style={{
        position: "fixed",
        top: 12,
        left: "50%",
        zIndex: 1600,
        display: "flex",
        alignItems: "center",
        gap: 10,
        padding: "8px 10px 8px 8px",
        borderRadius: 24,
        background: "rgba(34,197,94,.16)",
        border: "1px solid rgba(74,222,128,.50)",
        backdropFilter: "var(--glass-blur-thin)",
        WebkitBackdropFilter: "var(--glass-blur-thin)",
        color: "var(--text-strong)",
        fontSize: 13,
        whiteSpace: "nowrap",
        opacity: shown ? 1 : 0,
        transform: `translate(-50%, ${shown ? 0 : -14}px)`,
        transition: "transform 350ms cubic-bezier(.22,1,.36,1), opacity 350ms ease",
      }}
    >
      <span style={{ width: 24, height: 24, borderRadius: "50%", background: "rgba(74,222,128,.30)", color: "#bbf7d0", display: "inline-flex", alignItems: "center", justifyContent: "center", fontWeight: 700 }}>
        ✓
      </span>
      <span>{t("updated.title", "Обновлено до {version}", { version })}</span>
      <button
        type="button"
        data-whats-new
        onClick={() => {
          onClose();
          onWhatsNew();
        }}
        style={{ padding: 0, border: "none", background: "transparent", color: "#bbf7d0", textDecoration: "underline dotted", textUnderlineOffset: 3, font: "inherit", cursor: "pointer" }}
      >
        {t("updated.whats_new", "что нового")}
      </button>
      <button
        type="button"
        data-hide
        title={t("updated.hide", "Скрыть")}
        aria-label={t("updated.hide_aria", "Скрыть сообщение об обновлении")}
        onClick={onClose}
        style={{ width: 24, height: 24, padding: 0, borderRadius: "50%", border: "none", background: "transparent", color: "var(--text-body)", cursor: "pointer" }}
      >
        ✕
      </button>
    </div>
  );
}
