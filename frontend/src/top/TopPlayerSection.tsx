// The sidebar's top player: the list fetched on the live period, the chip
// of yesterday's first place and its rankings dialog.
import { useMemo, useState } from "react";
import { fetchTop } from "../api";
import { SectionLabel } from "../components/core/SectionLabel";
import { useLive } from "../live/LiveProvider";
import { readSidebarSections, readTopChip, readTopList } from "../live/normalise";
import { useTasks } from "../root/useTasks";
import { useText } from "../text/TextProvider";
import { parseTopList } from "./top";
import { TopDialog } from "./TopDialog";
import { TopPlayerChip } from "./TopPlayerChip";

export function TopPlayerSection({ compact }: { compact: boolean }) {
  const live = useLive();
  const { t } = useText();
  const list = readTopList(live);
  const shown = readSidebarSections(live).top;
  const active = list.enabled && shown;
  const [doc, setDoc] = useState<unknown>(null);
  const [open, setOpen] = useState(false);

  useTasks(
    (tasks) => {
      if (!active) return;
      const poll = () => tasks.call(fetchTop(list.mirrors), (v) => setDoc(v ?? null), () => undefined);
      poll();
      tasks.every(list.refresh * 1000, poll);
    },
    [active, list.refresh, list.mirrors.join("\n")],
  );

  const exclude = list.exclude.join("\n");
  const top = useMemo(() => parseTopList(doc, exclude ? exclude.split("\n") : []), [doc, exclude]);
  const first = top?.yesterday[0];
  if (!active || !top || !first) return null;
  const label = t("sidebar.top", "Топ-игрок за вчера");
  const chip = (
    <TopPlayerChip name={first.name} title={`${label}: ${first.name}`} compact={compact} chip={readTopChip(live)} onClick={() => setOpen(true)} />
  );
  return (
    <div data-top-section-place style={{ display: "flex", flexDirection: "column", gap: compact ? 10 : 8, alignItems: compact ? "center" : "stretch" }}>
      {compact ? null : <SectionLabel style={{ padding: "0 4px" }}>{label}</SectionLabel>}
      {chip}
      {open ? <TopDialog top={top} onClose={() => setOpen(false)} /> : null}
    </div>
  );
}
