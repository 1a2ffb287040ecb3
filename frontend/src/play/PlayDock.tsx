// The bottom band of the right column: banner, nickname and server pill,
// and the Play button that decides from the launch, access and server state
// what a click does.
import { useCallback, useRef, useState, type CSSProperties } from "react";
import { serverStatus, type ServerState } from "../api";
import { PlayButton, type PlayButtonPalette, type PlayLook } from "../components/launcher/PlayButton";
import { ServerStatus } from "../components/launcher/ServerStatus";
import { ServerMaintenanceDialog } from "../dialogs/GateDialogs";
import { useLive } from "../live/LiveProvider";
import { isNickExempt, readBanner, readColors, readDockOrder, readLaunchRules, readTimings, type LookColours } from "../live/normalise";
import { section } from "../live/values";
import { useMounted } from "../root/useMounted";
import { useTasks } from "../root/useTasks";
import { safeOpen } from "../text/safeOpen";
import { useText } from "../text/TextProvider";
import { DockNicknameField } from "./DockNicknameField";
import { useLaunch } from "./LaunchProvider";
import { PlayButtonDecor } from "./PlayButtonDecor";
import {
  bannerBase,
  derive,
  gateOfStatus,
  hintAction,
  pillAction,
  pillStateOf,
  playHint,
  playInert,
  playLabel,
  playLook,
  serverStateOf,
  text,
  type DockInputs,
  type MaintenanceMode,
} from "./rules";
import { useUpdateAccess } from "./UpdateAccessProvider";

const lookOf = (c: LookColours): PlayLook => ({
  background: c.background || undefined,
  border: c.border || undefined,
  text: c.text || undefined,
  glow: c.glow || undefined,
});

export function PlayDock() {
  const live = useLive();
  const launch = useLaunch();
  const access = useUpdateAccess();
  const { mirrors } = useText();

  const [status, setStatusState] = useState<ServerState | null>(null);
  const [polled, setPolled] = useState(false);
  const [dialog, setDialog] = useState<MaintenanceMode | null>(null);
  const [inFlight, setInFlight] = useState(false);
  const [polling, setPolling] = useState(false);
  // Synchronous marks: a second click in the same turn must see the first.
  const flight = useRef(false);
  const statusNow = useRef<ServerState | null>(null);
  const alive = useMounted();

  const setStatus = (s: ServerState | null) => {
    statusNow.current = s;
    setStatusState(s);
  };

  const sources = mirrors("status");
  const period = readTimings(live).serverStatusSec;
  const rules = readLaunchRules(live, Date.now());
  const colours = readColors(live);
  const order = readDockOrder(live);
  const showHint = section(live, "layout").dock_hint !== false;
  const banner = readBanner(live, Date.now());

  useTasks(
    (tasks) => {
      const poll = () =>
        tasks.call(
          serverStatus(sources),
          (answer) => {
            setStatus(serverStateOf(answer));
            setPolled(true);
          },
          () => {
            setStatus(null);
            setPolled(true);
          },
        );
      poll();
      tasks.every(period * 1000, poll);
    },
    // What the poll reads: a live refresh that changes neither starts no
    // poll of its own.
    [period, sources.join("\n")],
  );

  const nick = launch.userConfig.username;
  const inputs: DockInputs = {
    banned: launch.ban !== null,
    ban: launch.ban,
    blocked: rules.blocked && !isNickExempt(rules, nick),
    loading: launch.isLoading,
    launched: launch.isLaunched,
    canPlay: launch.canPlay,
    emergency: rules.emergencyStart,
    access: access.state,
    polled,
    status,
    nick,
    nickError: launch.nickError,
    progressStatus: launch.progress?.status ?? "",
  };
  const d = derive(inputs);
  const look = playLook(inputs, d);
  const pulse = look === "idle" && colours.playButton.pulse;
  const inert = playInert(inputs, d, inFlight);

  // One Play at a time: the mark holds until the click's own poll and
  // `start_game` have settled.
  const hold = useCallback(async (work: () => Promise<void>) => {
    flight.current = true;
    setInFlight(true);
    try {
      await work();
    } finally {
      flight.current = false;
      if (alive.current) setInFlight(false);
    }
  }, []);

  const { play, openBanNotice } = launch;
  const onPlay = () => {
    if (flight.current) return;
    if (inputs.banned) {
      openBanNotice();
      return;
    }
    if (inert) return;
    if (inputs.blocked) return;
    if (inputs.emergency) {
      void hold(play);
      return;
    }
    if (d.checking) return;
    if (!d.ready) {
      access.openNotice();
      return;
    }
    void hold(async () => {
      let fresh: ServerState | null = null;
      setPolling(true);
      try {
        fresh = serverStateOf(await serverStatus(sources));
      } catch {
        fresh = null;
      }
      if (!alive.current) return;
      setPolling(false);
      const previous = statusNow.current;
      if (fresh) setStatus(fresh);
      setPolled(true);
      const gate = gateOfStatus(fresh, previous);
      if (gate) setDialog(gate);
      else await play();
    });
  };

  const action = hintAction(inputs, d);
  const onHint =
    action === null
      ? undefined
      : () => {
          if (action === "ban") openBanNotice();
          else if (action === "notice") access.openNotice();
          else setDialog(action);
        };
  const pill = pillAction(inputs, d);

  const palette: PlayButtonPalette = {
    idle: lookOf(colours.playButton.idle),
    launched: lookOf(colours.playButton.launched),
    banned: lookOf(colours.playButton.banned),
    disabled: lookOf(colours.playButton.disabled),
    progress: colours.playButton.progress || undefined,
    hint: {
      normal: colours.playButton.hint.normal || undefined,
      launched: colours.playButton.hint.launched || undefined,
      banned: colours.playButton.hint.banned || undefined,
    },
  };
  const hint = showHint ? playHint(inputs, d) : "";
  const acceptTech =
    dialog === "tech" && !inputs.banned && !inputs.loading && !inputs.launched
      ? () => {
          setDialog(null);
          if (!flight.current) void hold(play);
        }
      : undefined;

  const base = banner ? bannerBase(banner.color) : "";
  const bannerStyle: CSSProperties = {
    maxWidth: 520,
    padding: "8px 16px",
    borderRadius: 24,
    fontSize: 13,
    color: "#fff",
    textAlign: "center",
    whiteSpace: "pre-wrap",
    background: `${base}26`,
    border: `1px solid ${base}73`,
    backdropFilter: "var(--glass-blur-thin)",
    WebkitBackdropFilter: "var(--glass-blur-thin)",
  };
  const items = {
    nickname: (
      <DockNicknameField
        key="nickname"
        value={nick}
        onChange={launch.setNick}
        error={launch.nickError}
        disabled={launch.isLoading || launch.isLaunched}
        onSubmit={onPlay}
      />
    ),
    status: (
      <ServerStatus
        key="status"
        state={pillStateOf(status)}
        palette={colours.status}
        label={polled ? undefined : text("server.loading")}
        onClick={pill ? () => setDialog(pill) : undefined}
      />
    ),
  };

  return (
    <div
      data-play-dock
      style={{
        display: "flex",
        flexDirection: "column",
        alignItems: "center",
        gap: 12,
        padding: "20px 24px 32px",
      }}
    >
      {banner ? (
        // Only a banner with an address is a control; without one it is text.
        banner.url ? (
          <button type="button" data-banner onClick={() => void safeOpen(banner.url)} style={{ ...bannerStyle, cursor: "pointer" }}>
            {banner.text}
          </button>
        ) : (
          <div data-banner style={bannerStyle}>
            {banner.text}
          </div>
        )
      ) : null}
      <div data-dock-row style={{ display: "flex", alignItems: "center", gap: 10, flexWrap: "wrap", justifyContent: "center" }}>
        {order.filter((o) => o.visible).map((o) => items[o.id])}
      </div>
      <div
        data-play-wrapper
        style={{ position: "relative", width: 420, maxWidth: "100%", "--bv-play-accent": colours.playButton.accent || "74, 222, 128" } as CSSProperties}
      >
        <PlayButton
          state={look}
          label={playLabel(inputs, d, polling)}
          hint={hint || undefined}
          onHintClick={onHint}
          palette={palette}
          progress={launch.progress?.progress ?? 0}
          disabled={inert}
          onClick={onPlay}
          data-play
          data-look={look}
          pulse={pulse}
          data-pulse={pulse ? "on" : "off"}
          data-splash-origin=""
        />
        <PlayButtonDecor />
      </div>
      {dialog ? (
        <ServerMaintenanceDialog
          mode={dialog}
          note={typeof status?.note === "string" ? status.note : ""}
          onAccept={acceptTech}
          onClose={() => setDialog(null)}
        />
      ) : null}
    </div>
  );
}
