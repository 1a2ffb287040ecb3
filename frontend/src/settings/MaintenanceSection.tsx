// The maintenance entry points: verification, reset and the desktop
// shortcut, each hideable by the operator.
import { useState } from "react";
import { createDesktopShortcut } from "../api";
import { DialogButton, keepBreaks } from "../dialogs/parts";
import { useTx } from "../text/TextProvider";
import { Section } from "./settingsParts";

// The shortcut's outcome, held by the dialog: it is still shown after the
// dialog is closed and opened again.
export function useShortcut(): { message: string; create: () => void } {
  const tx = useTx();
  const [message, setMessage] = useState("");
  const create = () => {
    setMessage("");
    createDesktopShortcut().then(
      () => setMessage(tx("settings.shortcut_done")),
      (e) => setMessage(tx("settings.shortcut_failed", { error: typeof e === "string" ? e : String(e) })),
    );
  };
  return { message, create };
}

export function MaintenanceSection({
  hidden,
  busy,
  shortcutMessage,
  onVerify,
  onReset,
  onShortcut,
}: {
  hidden: ReadonlySet<string>;
  // A launch or a game under way: the folder must not be touched.
  busy: boolean;
  shortcutMessage: string;
  onVerify: () => void;
  onReset: () => void;
  onShortcut: () => void;
}) {
  const tx = useTx();
  return (
    <div style={{ borderTop: "1px solid var(--glass-hairline)", paddingTop: 18 }}>
      <Section name="maintenance" title={tx("settings.maintenance")}>
        <div style={{ display: "flex", flexWrap: "wrap", gap: 8 }}>
          {hidden.has("verify") ? null : (
            <DialogButton data="settings-verify" disabled={busy} onClick={onVerify}>
              {tx("settings.verify")}
            </DialogButton>
          )}
          {hidden.has("reset") ? null : (
            <DialogButton data="settings-reset" disabled={busy} onClick={onReset}>
              {tx("settings.reset")}
            </DialogButton>
          )}
          {hidden.has("shortcut") ? null : (
            <DialogButton data="settings-shortcut" onClick={onShortcut}>
              {tx("settings.shortcut")}
            </DialogButton>
          )}
        </div>
        {shortcutMessage ? (
          <p data-shortcut-message style={{ margin: 0, fontSize: 12, color: "var(--text-muted)", ...keepBreaks }}>
            {shortcutMessage}
          </p>
        ) : null}
      </Section>
    </div>
  );
}
