// The game window's size: the presets and the two fields.
import { useState } from "react";
import { SKY } from "../dialogs/parts";
import { useTx } from "../text/TextProvider";
import { RESOLUTION_PRESETS } from "./settings";
import { fieldStyle, Section } from "./settingsParts";

export function SizeSection({
  width,
  height,
  reading,
  onSize,
}: {
  width: number;
  height: number;
  // Changes whenever the values were set from outside (read or saved): the
  // fields then show the values again in place of what was typed.
  reading: number;
  onSize: (size: { width?: number; height?: number }) => void;
}) {
  const tx = useTx();
  // The fields' own text, so a field being cleared reads empty rather than 0.
  const [text, setText] = useState<{ width?: string; height?: string }>({});
  const [seen, setSeen] = useState(reading);
  if (seen !== reading) {
    setSeen(reading);
    setText({});
  }

  const field = (name: "width" | "height", value: number) => (
    <input
      type="number"
      data-field={name}
      aria-label={tx(name === "width" ? "settings.width" : "settings.height")}
      value={text[name] ?? String(value)}
      onChange={(e) => {
        const v = e.target.value;
        setText((s) => ({ ...s, [name]: v }));
        onSize({ [name]: Number(v) });
      }}
      style={fieldStyle}
    />
  );

  return (
    <Section name="resolution" icon="Monitor" title={tx("settings.resolution")}>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 8 }}>
        {RESOLUTION_PRESETS.map((p) => {
          const on = width === p.width && height === p.height;
          return (
            <button
              key={p.label}
              type="button"
              data-preset={p.label}
              data-on={on ? "true" : "false"}
              onClick={() => {
                setText({});
                onSize({ width: p.width, height: p.height });
              }}
              style={{
                height: 32,
                padding: "0 12px",
                borderRadius: 10,
                border: on ? `1px solid rgba(${SKY}, .70)` : "1px solid var(--glass-hairline)",
                background: on ? `rgba(${SKY}, .20)` : "var(--surface-glass-control)",
                color: "var(--text-strong)",
                fontSize: 12,
                cursor: "pointer",
              }}
            >
              {p.label}
            </button>
          );
        })}
      </div>
      <div style={{ display: "flex", alignItems: "center", gap: 8, fontSize: 12 }} className="bv-no-spin">
        <span>W</span>
        {field("width", width)}
        <span>×</span>
        <span>H</span>
        {field("height", height)}
      </div>
    </Section>
  );
}
