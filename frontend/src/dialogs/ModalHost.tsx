// The one host of the page's launch dialogs: settings, error, ban notice
// and crash dialog, each driven by the launch state.
import { useCallback, useState } from "react";
import { getCrashDiagnostics } from "../api";
import { DEPLOYMENT } from "../deployment";
import { useLive } from "../live/LiveProvider";
import { readShowFlags } from "../live/normalise";
import { BanNotice } from "../play/BanNotice";
import { useLaunch } from "../play/LaunchProvider";
import { text } from "../play/rules";
import { useRemoteConfig } from "../root/RemoteConfigProvider";
import { SettingsDialog } from "../settings/SettingsDialog";
import { describeError } from "../text/errors";
import { safeOpen } from "../text/safeOpen";
import { CrashDialog } from "./CrashDialog";
import { ErrorDialog } from "./ErrorDialog";

async function writeClipboard(value: string): Promise<void> {
  if (!navigator.clipboard?.writeText) throw new Error(text("crash.no_clipboard"));
  await navigator.clipboard.writeText(value);
}

export function ModalHost({ settingsOpen, onSettingsClose }: { settingsOpen: boolean; onSettingsClose: () => void }) {
  const launch = useLaunch();
  const live = useLive();
  const { config } = useRemoteConfig();
  const show = readShowFlags(live);
  // Kept for the page's life: a later crash dialog opens already copied.
  const [copied, setCopied] = useState(false);
  const { setErrorModal, reloadConfig } = launch;

  const closeSettings = useCallback(() => {
    onSettingsClose();
    reloadConfig();
  }, [onSettingsClose, reloadConfig]);

  const copy = async () => {
    try {
      const report = await getCrashDiagnostics();
      await writeClipboard(typeof report === "string" ? report : String(report ?? ""));
      setCopied(true);
    } catch (e) {
      setErrorModal(describeError(e));
    }
  };

  return (
    <>
      <SettingsDialog open={settingsOpen} onClose={closeSettings} />
      <ErrorDialog open={launch.errorModal !== ""} message={launch.errorModal} onClose={() => setErrorModal("")} />
      {launch.ban && launch.banNoticeOpen && show.banModal ? <BanNotice info={launch.ban} onClose={launch.closeBanNotice} /> : null}
      {launch.crashModal && show.crashDialog ? (
        <CrashDialog
          copied={copied}
          onCopy={() => void copy()}
          onDiscord={() => void safeOpen(config.link_discord || DEPLOYMENT.chat)}
          onClose={() => launch.setCrashModal(false)}
        />
      ) : null}
    </>
  );
}
