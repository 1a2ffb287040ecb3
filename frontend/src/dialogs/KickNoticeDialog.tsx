// A moderator's kick, as the permit heartbeat reports it while the game runs.
import { useState } from "react";
import { asObject } from "../live/values";
import { useTasks } from "../root/useTasks";
import { useText } from "../text/TextProvider";
import { DialogButton, GatePanel, Para, SKY } from "./parts";

export interface KickNotice {
  reason?: string;
  actor?: string;
  at?: string;
}

export function parseKick(payload: unknown): KickNotice {
  try {
    const o = asObject(typeof payload === "string" ? JSON.parse(payload) : payload) ?? {};
    const text = (v: unknown) => (typeof v === "string" ? v : undefined);
    return { reason: text(o.reason), actor: text(o.actor), at: text(o.at) };
  } catch {
    return {};
  }
}

export function KickNoticeDialog() {
  const { t } = useText();
  const [notice, setNotice] = useState<KickNotice | null>(null);
  useTasks((tasks) => tasks.listen<unknown>("player-kicked", (p) => setNotice(parseKick(p))), []);
  if (!notice) return null;
  const reason = notice.reason?.trim() ? notice.reason : "";
  const actor = notice.actor?.trim() ? notice.actor : "";
  return (
    <GatePanel
      name="kick"
      z={3100}
      width="28rem"
      accent={SKY}
      symbol="👋"
      title={t("kick.title", "Вас отключили от сервера")}
      buttons={
        <DialogButton data="ok" primary={SKY} onClick={() => setNotice(null)}>
          {t("common.ok", "Понятно")}
        </DialogButton>
      }
    >
      <Para>
        {reason ? (
          <>
            {t("kick.reason", "Причина:")} <strong data-kick-reason style={{ color: "var(--text-strong)" }}>{reason}</strong>
          </>
        ) : (
          t("kick.no_reason", "Причина не указана.")
        )}
      </Para>
      {actor ? (
        <Para>
          {t("kick.actor", "Отключил:")} <span data-kick-actor>{actor}</span>
        </Para>
      ) : null}
      <div
        data-kick-not-ban
        style={{ padding: "10px 14px", borderRadius: 14, background: "rgba(34,197,94,.10)", border: "1px solid rgba(74,222,128,.35)", color: "#bbf7d0", fontSize: 13, lineHeight: 1.55 }}
      >
        {t("kick.not_ban", "Это не блокировка. Игра закрыта, но вы можете запустить её снова и зайти на сервер прямо сейчас.")}
      </div>
    </GatePanel>
  );
}
