// The extra switches: full screen and crash reports, each hideable by the
// operator.
import { useTx } from "../text/TextProvider";
import { Section, Switch } from "./settingsParts";

export function ExtrasSection({
  hidden,
  fullscreen,
  crashReports,
  onFullscreen,
  onCrashReports,
}: {
  hidden: ReadonlySet<string>;
  fullscreen: boolean;
  crashReports: boolean;
  onFullscreen: (on: boolean) => void;
  onCrashReports: (on: boolean) => void;
}) {
  const tx = useTx();
  return (
    <Section name="extra" icon="Settings" title={tx("settings.extra")}>
      {hidden.has("fullscreen") ? null : <Switch name="fullscreen" label={tx("settings.fullscreen")} on={fullscreen} onChange={onFullscreen} />}
      {hidden.has("crash_reports") ? null : <Switch name="crash_reports" label={tx("settings.crash_reports")} on={crashReports} onChange={onCrashReports} />}
    </Section>
  );
}
