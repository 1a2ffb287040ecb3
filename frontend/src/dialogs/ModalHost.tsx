// The one host of the page's launch dialogs: settings, error, ban notice
// and crash dialog, each driven by the launch state.
import { useCallback, useState } from "react";
import { getCrashDiagnostics } from "../api";
import { DEPLOYMENT } from "../deployment";
import { useLive } from "../live/LiveProvider";
import { readShowFlags } from "../live/normalise";
import { BanNotice } from "../play/BanNotice";
import { useLaunchActions, useLaunchBan, useLaunchDialogs } from "../play/LaunchProvider";
import { text } from "../play/rules";
import { useRemoteConfig } from "../root/RemoteConfigProvider";
import { SettingsDialog } from "../settings/SettingsDialog";
import { describeError } from "../text/errors";
import { safeOpen } from "../text/safeOpen";
import { CrashDialog } from "./CrashDialog";
import { ErrorDialog } from "./ErrorDialog";

// The report goes to the clipboard inside the click itself: web views allow
// a write only during the user's gesture, and the report comes later, so
// the write is handed a promise of it where the browser takes one.
async function copyDiagnostics(): Promise<void> {
  const report = getCrashDiagnostics().then((r) => (typeof r === "string" ? r : String(r ?? "")));
  // Awaited below on every road; marked handled so no road reports it twice.
  report.catch(() => undefined);
  const clipboard = navigator.clipboard;
  if (!clipboard) {
    await report;
    throw new Error(text("crash.no_clipboard"));
  }
  let written: Promise<void>;
  if (typeof ClipboardItem === "function" && typeof clipboard.write === "function") {
    const blob = report.then((r) => new Blob([r], { type: "text/plain" }));
    blob.catch(() => undefined);
    written = clipboard.write([new ClipboardItem({ "text/plain": blob })]);
  } else {
    written = report.then((r) => clipboard.writeText(r));
  }
  try {
    await written;
  } catch (e) {
    // A failed report explains itself better than the refused write.
    await report;
    throw e;
  }
}

export function ModalHost({ settingsOpen, onSettingsClose }: { settingsOpen: boolean; onSettingsClose: () => void }) {
  const { ban, banNoticeOpen } = useLaunchBan();
  const { errorModal, crashModal } = useLaunchDialogs();
  const { setErrorModal, setCrashModal, closeBanNotice, reloadConfig } = useLaunchActions();
  const live = useLive();
  const { config } = useRemoteConfig();
  const show = readShowFlags(live);
  // Kept for the page's life: a later crash dialog opens already copied.
  const [copied, setCopied] = useState(false);

  const closeSettings = useCallback(() => {
    onSettingsClose();
    reloadConfig();
  }, [onSettingsClose, reloadConfig]);

  const copy = async () => {
    try {
      await copyDiagnostics();
      setCopied(true);
    } catch (e) {
      setErrorModal(describeError(e));
    }
  };

  return (
    <>
      <SettingsDialog open={settingsOpen} onClose={closeSettings} />
      <ErrorDialog open={errorModal !== ""} message={errorModal} onClose={() => setErrorModal("")} />
      {ban && banNoticeOpen && show.banModal ? <BanNotice info={ban} onClose={closeBanNotice} /> : null}
      {crashModal && show.crashDialog ? (
        <CrashDialog
          copied={copied}
          onCopy={() => void copy()}
          onDiscord={() => void safeOpen(config.link_discord || DEPLOYMENT.chat)}
          onClose={() => setCrashModal(false)}
        />
      ) : null}
    </>
  );
}
