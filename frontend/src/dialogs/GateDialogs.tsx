// The dialogs of the road to the game server: why the server cannot be
// entered, why the release sources could not be reached, and the offer of a
// self-update when the session service wants a newer launcher.
import { useState } from "react";
import { useMounted } from "../root/useMounted";
import { doLauncherUpdate } from "../api";
import { DEPLOYMENT } from "../deployment";
import type { MaintenanceMode } from "../play/rules";
import { text } from "../play/rules";
import type { UpdateAccessReport } from "../play/UpdateAccessProvider";
import { useRemoteConfig } from "../root/RemoteConfigProvider";
import { safeOpen } from "../text/safeOpen";
import { useText } from "../text/TextProvider";
import { AMBER, Boxed, DialogButton, GatePanel, keepBreaks, Para, RED, SKY } from "./parts";

function useDiscord(): () => void {
  const { link } = useText();
  const { config } = useRemoteConfig();
  return () => void safeOpen(link("discord", config.link_discord || DEPLOYMENT.chat));
}

const MAINTENANCE = {
  tech: { accent: AMBER, symbol: "🛠", title: "maint.tech.title", body: ["maint.tech.body", "maint.tech.choice"] },
  unreachable: {
    accent: RED,
    symbol: "🛜",
    title: "maint.unreachable.title",
    body: ["maint.unreachable.body", "maint.unreachable.hint", "maint.unreachable.retry"],
  },
  off: { accent: RED, symbol: "⛔", title: "maint.off.title", body: ["maint.off.body", "maint.off.where"] },
} as const;

// Closes only through its buttons: a stray click must not hide why the
// server is closed.
export function ServerMaintenanceDialog({
  mode,
  note,
  onAccept,
  onClose,
}: {
  mode: MaintenanceMode;
  note: string;
  onAccept?: () => void;
  onClose: () => void;
}) {
  const discord = useDiscord();
  const m = MAINTENANCE[mode];
  const buttons =
    mode === "tech" ? (
      <>
        <DialogButton data="close" onClick={onClose}>
          {onAccept ? text("maint.tech.decline") : text("common.close")}
        </DialogButton>
        {onAccept ? (
          <DialogButton data="accept" primary={AMBER} onClick={onAccept}>
            {text("maint.tech.accept")}
          </DialogButton>
        ) : null}
      </>
    ) : (
      <>
        <DialogButton data="close" onClick={onClose}>
          {text("common.close")}
        </DialogButton>
        <DialogButton data="discord" primary="88, 101, 242" onClick={discord}>
          {text("maint.off.discord")}
        </DialogButton>
      </>
    );
  return (
    <GatePanel name="maintenance" z={2100} width="34rem" accent={m.accent} symbol={m.symbol} title={text(m.title)} buttons={buttons}>
      <div data-maintenance-mode={mode} style={{ display: "contents" }}>
        {m.body.map((key) => (
          <Para key={key}>{text(key)}</Para>
        ))}
        {note.trim() !== "" ? (
          <Boxed accent={m.accent} data="note">
            {note}
          </Boxed>
        ) : null}
      </div>
    </GatePanel>
  );
}

export function UpdateAccessNotice({
  access,
  mode,
  checking,
  onRetry,
  onClose,
}: {
  access: UpdateAccessReport;
  mode: "blocked" | "fallback";
  checking: boolean;
  onRetry: () => void;
  onClose: () => void;
}) {
  const discord = useDiscord();
  const blocked = mode === "blocked";
  const accent = blocked ? RED : AMBER;
  const available = access.newer && access.latest !== "";
  return (
    <GatePanel
      name="access-notice"
      z={2200}
      width="38rem"
      accent={accent}
      symbol={blocked ? "⛔" : "⚠"}
      title={text(blocked ? "update.blocked.title" : "update.shaky.title")}
      buttons={
        <div style={{ display: "flex", flexDirection: "column", gap: 10, width: "100%" }}>
          <div style={{ display: "flex", gap: 10, justifyContent: "flex-end", flexWrap: "wrap" }}>
            <DialogButton data="retry" primary={accent} disabled={checking} onClick={onRetry}>
              {checking ? text("update.blocked.checking") : text("update.blocked.retry")}
            </DialogButton>
            <DialogButton data="close" onClick={onClose}>
              {text("common.close")}
            </DialogButton>
          </div>
          <div style={{ display: "flex", gap: 10, justifyContent: "flex-end", flexWrap: "wrap" }}>
            <DialogButton data="download" onClick={() => void safeOpen(DEPLOYMENT.releases)}>
              {text("update.blocked.download")}
            </DialogButton>
            <DialogButton data="mirror" onClick={() => void safeOpen(`https://${DEPLOYMENT.downloadHost}/cloud/exe-mirror/`)}>
              {text("update.blocked.mirror")}
            </DialogButton>
            <DialogButton data="help" onClick={discord}>
              {text("update.blocked.help")}
            </DialogButton>
          </div>
        </div>
      }
    >
      <div data-notice-mode={mode} style={{ display: "contents" }}>
        {blocked ? (
          <>
            <Para>{text("update.blocked.body")}</Para>
            <Para>{text("update.blocked.github")}</Para>
            <Boxed accent={accent}>{text("update.blocked.noplay")}</Boxed>
          </>
        ) : (
          <>
            <Para>{text("update.shaky.body")}</Para>
            <Para>{text("update.shaky.risk")}</Para>
          </>
        )}
        {available ? (
          <Boxed accent={accent} data="available">
            {`${text("update.blocked.available")} ${access.latest}${access.current !== "" ? ` ${text("update.blocked.yours", { version: access.current })}` : ""}. ${text("update.blocked.manual")}`}
          </Boxed>
        ) : null}
        {access.detail !== "" ? (
          <p data-detail style={{ margin: 0, fontFamily: "var(--font-mono)", fontSize: 11, color: "var(--text-faint)", ...keepBreaks }}>
            {access.detail}
          </p>
        ) : null}
      </div>
    </GatePanel>
  );
}

function failureText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}

export function UpdateRequiredDialog({ minVersion, onClose }: { minVersion: string; onClose: () => void }) {
  const { link } = useText();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const alive = useMounted();

  const update = () => {
    setBusy(true);
    setError("");
    doLauncherUpdate().then(
      () => undefined,
      (e) => {
        if (!alive.current) return;
        setError(failureText(e));
        setBusy(false);
      },
    );
  };

  const body =
    minVersion !== ""
      ? `${text("update.required.body")} ${text("update.required.min")} ${minVersion} ${text("update.required.orNewer")}.`
      : text("update.required.body");
  return (
    <GatePanel
      name="update-required"
      z={2200}
      width="32rem"
      accent={SKY}
      band={false}
      border={`rgba(${SKY}, .45)`}
      titleColour="rgb(56, 189, 248)"
      title={text("update.required.title")}
      buttons={
        <>
          <DialogButton data="later" onClick={onClose}>
            {text("common.later")}
          </DialogButton>
          <DialogButton data="site" onClick={() => void safeOpen(link("download", DEPLOYMENT.site))}>
            {text("update.required.site")}
          </DialogButton>
          <DialogButton data="update" primary={SKY} disabled={busy} onClick={update}>
            {busy ? text("update.required.busy") : text("update.required.now")}
          </DialogButton>
        </>
      }
    >
      <Para>
        <span data-required-body data-required-version={minVersion}>
          {body}
        </span>
      </Para>
      {error !== "" ? (
        <div
          data-update-error
          style={{
            padding: "10px 14px",
            borderRadius: 14,
            background: `rgba(${RED}, .12)`,
            border: `1px solid rgba(${RED}, .40)`,
            color: "#fca5a5",
            fontSize: 13,
            ...keepBreaks,
          }}
        >
          {error}
        </div>
      ) : null}
    </GatePanel>
  );
}
