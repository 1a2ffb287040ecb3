// Words of the maintenance runs: the stage of a progress status and the
// verification report.
import { pageTx, type Tx } from "../text/text";
import type { TextKey } from "../text/keys";

const STAGES: readonly { words: string[]; key: TextKey }[] = [
  { words: ["мод", "mods", "архив"], key: "maintenance.stage.mods" },
  { words: ["java", "temurin", "библиот"], key: "maintenance.stage.libraries" },
  { words: ["дерев", "сверк", "проверк"], key: "maintenance.stage.verify" },
  { words: ["игра", "клиент", "http", "/", "\\"], key: "maintenance.stage.pack" },
];

export function maintenanceStageKey(status: string): TextKey {
  const lower = status.toLowerCase();
  return STAGES.find((s) => s.words.some((w) => lower.includes(w)))?.key ?? "maintenance.stage.config";
}

export const maintenanceStage = (status: string, t: Tx = pageTx): string => t(maintenanceStageKey(status));

export function shortFileList(paths: readonly string[], t: Tx = pageTx): string {
  const names = paths.map((p) => {
    const tail = p.slice(p.lastIndexOf("/") + 1);
    return tail === "" ? p : tail;
  });
  if (names.length <= 6) return names.join(", ");
  return t("maintenance.list_more", { list: names.slice(0, 6).join(", "), more: names.length - 6 });
}

export interface IntegrityReport {
  checked: number;
  restored: string[];
  removed: string[];
  archives: string[];
  java_reinstall: boolean;
}

const listOf = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

export function readIntegrityReport(v: unknown): IntegrityReport {
  const o = (v !== null && typeof v === "object" ? v : {}) as Record<string, unknown>;
  return {
    checked: typeof o.checked === "number" ? o.checked : 0,
    restored: listOf(o.restored),
    removed: listOf(o.removed),
    archives: listOf(o.archives),
    java_reinstall: o.java_reinstall === true,
  };
}

export function formatIntegrityReport(answer: unknown, t: Tx = pageTx): string {
  const r = readIntegrityReport(answer);
  const out = [t("verify.checked", { count: r.checked })];
  if (r.restored.length > 0) out.push(t("verify.restored", { count: r.restored.length, list: shortFileList(r.restored, t) }));
  if (r.removed.length > 0) out.push(t("verify.removed", { count: r.removed.length, list: shortFileList(r.removed, t) }));
  if (r.archives.length > 0) out.push(t("verify.archives", { list: shortFileList(r.archives, t) }));
  if (r.java_reinstall) out.push(t("verify.java"));
  if (out.length === 1) out.push(t("verify.clean"));
  return out.join(" ");
}
