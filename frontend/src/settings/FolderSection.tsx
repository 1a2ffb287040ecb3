// The game folder: where it is, the change button and a move's progress.
import { useState } from "react";
import { joinPath, resolveDirectory } from "../api";
import { DialogButton } from "../dialogs/parts";
import { useTasks } from "../root/useTasks";
import { useTx } from "../text/TextProvider";
import { ACCENT, Section } from "./settingsParts";
import type { RelocateEvent } from "./useFolderMove";

// Where the game lives when no folder was chosen, read anew each time the
// dialog opens.
export function useDefaultDir(open: boolean): string | null {
  const [dir, setDir] = useState<string | null>(null);
  useTasks(
    (tasks) => {
      if (!open) return;
      tasks.call(
        resolveDirectory("home").then((home) => joinPath(home, ".Brevanto")),
        setDir,
        () => setDir("~/.Brevanto"),
      );
    },
    [open],
  );
  return dir;
}

export function FolderSection({ dir, move, onChange }: { dir: string; move: RelocateEvent | null; onChange: () => void }) {
  const tx = useTx();
  return (
    <Section name="folder" icon="folder-open" title={tx("settings.game_dir")}>
      <div style={{ display: "flex", alignItems: "center", gap: 10 }}>
        <div
          data-settings-dir
          title={dir}
          style={{ flex: 1, minWidth: 0, padding: "8px 12px", borderRadius: 12, background: "rgba(0,0,0,.30)", border: "1px solid var(--glass-hairline)", fontFamily: "var(--font-mono)", fontSize: 12, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}
        >
          {dir}
        </div>
        <DialogButton data="settings-change" disabled={move !== null} onClick={onChange}>
          {tx(move ? "settings.moving" : "settings.change")}
        </DialogButton>
      </div>
      {move ? (
        <div data-settings-move style={{ display: "flex", flexDirection: "column", gap: 6, fontSize: 12 }}>
          <div style={{ display: "flex", justifyContent: "space-between", gap: 10 }}>
            <span data-move-detail style={{ minWidth: 0, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
              {move.detail || tx("settings.moving_files")}
            </span>
            <span data-move-progress style={{ color: "var(--sky-300)", fontWeight: 700 }}>{`${Math.round(move.progress)}%`}</span>
          </div>
          <div style={{ height: 6, borderRadius: 999, background: "rgba(255,255,255,.08)", overflow: "hidden" }}>
            <div style={{ width: `${move.progress}%`, height: "100%", background: ACCENT, transition: "width .3s ease" }} />
          </div>
          <span style={{ color: "var(--text-muted)" }}>{tx("settings.moving_hint")}</span>
        </div>
      ) : null}
    </Section>
  );
}
