// Every look of the Play button and every state of the status pill, on the
// page's own stylesheet: the browser tests photograph this sheet.
import { createRoot } from "react-dom/client";
import "../../../src/index.css";
import { PlayButton, type PlayButtonPalette, type PlayState } from "../../../src/components/launcher/PlayButton";
import { ServerStatus } from "../../../src/components/launcher/ServerStatus";
import { SocialButton } from "../../../src/components/navigation/SocialButton";
import { StreamerChip } from "../../../src/components/navigation/StreamerChip";
import { NavItem } from "../../../src/components/navigation/NavItem";
import { SectionLabel } from "../../../src/components/core/SectionLabel";
import { Icon } from "../../../src/components/icon/Icon";

const looks: Array<{ state: PlayState; progress?: number; disabled?: boolean; hint?: string; action?: boolean; palette?: PlayButtonPalette }> = [
  { state: "idle", hint: "Нажмите, чтобы начать" },
  { state: "loading", progress: 42.4, hint: "Загрузка модов..." },
  { state: "launched", hint: "Не закрывайте лаунчер" },
  { state: "banned", hint: "Подробнее о блокировке", action: true },
  { state: "disabled" },
  { state: "idle", disabled: true },
  { state: "loading", progress: 80, disabled: true },
  { state: "idle", hint: "Своя палитра", palette: { idle: { background: "#1e3a8a", border: "#60a5fa", text: "#dbeafe", glow: "#3b82f6" }, hint: { normal: "#93c5fd" } } },
];

function Sheet() {
  return (
    <div style={{ padding: 24, display: "grid", gridTemplateColumns: "1fr 1fr", gap: 20, background: "#0f1117", minHeight: "100vh" }}>
      {looks.map((l, i) => (
        <div key={i} data-look={`${l.state}${l.disabled ? "-disabled" : ""}`}>
          <PlayButton
            state={l.state}
            progress={l.progress}
            disabled={l.disabled}
            hint={l.hint}
            onHintClick={l.action ? () => undefined : undefined}
            palette={l.palette}
            width={380}
          />
        </div>
      ))}
      <div style={{ display: "flex", gap: 10, flexWrap: "wrap", alignItems: "center" }}>
        {["online", "maintenance", "offline", "checking", "weird"].map((s) => (
          <ServerStatus key={s} state={s} onClick={s === "online" ? () => undefined : undefined} />
        ))}
        <ServerStatus state="online" palette={{ online: "#f472b6" }} label="Своя" />
      </div>
      <div style={{ display: "flex", gap: 10, alignItems: "center", flexWrap: "wrap" }}>
        <SocialButton brand="discord" />
        <SocialButton brand="telegram" />
        <SocialButton brand="twitch" />
        <SocialButton brand="youtube" />
        <SocialButton brand="website" label="brevanto.test" icon={<Icon name="globe" size={18} />} />
        <StreamerChip name="Brevanto One" avatar="/images/streamers/avatar_1.png" live style={{ width: 160 }} />
        <StreamerChip name="Brevanto Two с длинным именем" avatar="/images/streamers/avatar_2.png" style={{ width: 160 }} />
      </div>
      <div style={{ width: 174, display: "flex", flexDirection: "column", gap: 2 }}>
        <SectionLabel>Сообщество</SectionLabel>
        <NavItem icon={<Icon name="newspaper" size={18} />} label="Новости" active />
        <NavItem icon={<Icon name="eye_off" size={18} />} label="Скрыто" />
        <NavItem icon={<Icon name="bolt" size={18} />} label="Нет такой иконки" />
      </div>
    </div>
  );
}

createRoot(document.getElementById("root")!).render(<Sheet />);
