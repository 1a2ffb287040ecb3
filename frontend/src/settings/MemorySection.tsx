// The game's memory: the value, the slider over the operator's steps, the
// marks under it and the warning below the critical amount.
import { useCallback, useRef, useState } from "react";
import { getMemoryInfo, type MemoryInfo } from "../api";
import { RED } from "../dialogs/parts";
import type { MemorySteps } from "../live/normalise";
import { useTasks } from "../root/useTasks";
import { useTx } from "../text/TextProvider";
import { amountRu, markAlign, markLabel, memoryLabel, sliderPosition, trackPercent } from "./settings";
import { ACCENT, Section, WARN } from "./settingsParts";

// The machine's memory, read anew each time the dialog opens; the last
// answer stays while it is closed.
export function useSystemMemory(open: boolean): MemoryInfo | null {
  const [memory, setMemory] = useState<MemoryInfo | null>(null);
  useTasks(
    (tasks) => {
      if (open) tasks.call(getMemoryInfo(), setMemory, () => setMemory(null));
    },
    [open],
  );
  return memory;
}

export interface SecretSteps {
  // Whether the hidden lower steps are shown.
  secret: boolean;
  reveal: () => void;
  // The amount a click on a mark chooses; clicks on the lowest usual mark
  // count towards revealing the hidden steps.
  markChoice: (mb: number) => number;
}

// Held by the dialog for the page's life: the clicks survive closing it.
export function useSecretSteps(model: MemorySteps): SecretSteps {
  const [secret, setSecret] = useState(false);
  const clicks = useRef(0);
  const reveal = useCallback(() => setSecret(true), []);
  const markChoice = (mb: number): number => {
    if (mb !== model.steps[0]) return mb;
    clicks.current += 1;
    if (model.secretClicks > 0 && clicks.current >= model.secretClicks) {
      setSecret(true);
      return model.secretSteps[0];
    }
    return mb;
  };
  return { secret, reveal, markChoice };
}

export function MemorySection({
  memoryMb,
  model,
  secret,
  memory,
  onMemory,
  onMark,
}: {
  memoryMb: number;
  model: MemorySteps;
  secret: boolean;
  memory: MemoryInfo | null;
  onMemory: (mb: number) => void;
  onMark: (mb: number) => void;
}) {
  const tx = useTx();
  const list = secret ? model.secretSteps : model.steps;
  const marks = secret ? model.secretMarks : model.marks;
  const n = list.length;
  const critical = memoryMb < model.criticalBelowMb;
  const tone = critical ? WARN : ACCENT;
  const position = sliderPosition(list, memoryMb, model.criticalBelowMb);
  const filled = trackPercent(position, n);
  const limit = (model.criticalBelowMb / 1024).toFixed(0);
  const info =
    memory && memory.system_total_mb > 0
      ? tx("settings.memory_system", { total: (memory.system_total_mb / 1024).toFixed(0), recommended: model.recommendedGb })
      : tx("settings.memory_recommended", { recommended: model.recommendedGb });

  return (
    <Section name="memory" icon="Cpu" title={tx("settings.memory")}>
      <div style={{ display: "flex", alignItems: "baseline", justifyContent: "space-between", gap: 10 }}>
        <span
          data-memory-value
          data-critical={critical ? "true" : "false"}
          className={critical ? "animate-pulse" : undefined}
          style={{ fontSize: 22, fontWeight: 700, color: tone }}
        >
          {memoryLabel(memoryMb)}
        </span>
        <span data-memory-info style={{ fontSize: 12, color: "var(--text-muted)" }}>{info}</span>
      </div>
      <input
        type="range"
        data-memory-slider
        aria-label={tx("settings.memory")}
        aria-valuetext={memoryLabel(memoryMb)}
        className={critical ? "animate-pulse" : undefined}
        min={0}
        max={Math.max(0, n - 1)}
        step={1}
        value={position}
        onChange={(e) => onMemory(list[Number(e.target.value)] ?? list[0])}
        style={{
          width: "100%",
          accentColor: tone,
          background: `linear-gradient(90deg, ${tone} ${filled}%, rgba(255,255,255,.12) ${filled}%)`,
          height: 6,
          borderRadius: 999,
          appearance: "none",
          WebkitAppearance: "none",
          ["--thumb" as string]: tone,
        }}
      />
      <div style={{ position: "relative", height: 20 }}>
        {marks.map((m) => {
          const at = trackPercent(list.indexOf(m), n);
          const align = markAlign(at);
          const on = m === memoryMb;
          return (
            <button
              key={m}
              type="button"
              data-mark={m}
              data-on={on ? "true" : "false"}
              onClick={() => onMark(m)}
              style={{
                position: "absolute",
                left: `${at}%`,
                transform: align === "left" ? "none" : align === "right" ? "translateX(-100%)" : "translateX(-50%)",
                padding: "0 2px",
                border: "none",
                background: "none",
                cursor: "pointer",
                fontSize: 11,
                fontWeight: on ? 700 : 500,
                color: on ? "var(--text-strong)" : m < model.criticalBelowMb ? WARN : "var(--text-muted)",
              }}
            >
              {markLabel(m)}
            </button>
          );
        })}
      </div>
      {critical ? (
        <div data-memory-critical style={{ padding: "10px 14px", borderRadius: 14, background: `rgba(${RED}, .10)`, border: `1px solid rgba(${RED}, .35)`, fontSize: 12, lineHeight: 1.55, display: "flex", flexDirection: "column", gap: 6 }}>
          <strong style={{ color: WARN }}>{`⚠️ ${tx("memory.critical_title", { amount: amountRu(memoryMb), limit })}`}</strong>
          <span>
            {tx("memory.critical_reports_before")}{" "}
            <u style={{ color: WARN, fontWeight: 700 }}>{tx("memory.not_accepted")}</u>{" "}
            {tx("memory.critical_reports_after", { limit })}
          </span>
          <span>{tx("memory.critical_risk")}</span>
        </div>
      ) : null}
    </Section>
  );
}
