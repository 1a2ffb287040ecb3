// What the main area shows, by precedence.
export type MainView = "page" | "news" | "shop" | "none";

export function mainView(o: {
  pageOpen: boolean;
  section: string;
  enableNews: boolean;
  newsVisible: boolean;
}): MainView {
  if (o.pageOpen) return "page";
  if (o.section === "news" && o.enableNews && o.newsVisible) return "news";
  if (o.section === "shop") return "shop";
  return "none";
}

// The payload of "update-required" as the version the dialog names.
export function requiredVersionOf(payload: unknown): string {
  const text = typeof payload === "string" && payload !== "" ? payload : "{}";
  try {
    const v = JSON.parse(text);
    if (typeof v !== "object" || v === null || !("min_version" in v)) return "";
    const m = (v as Record<string, unknown>).min_version;
    return m === null || m === undefined ? "" : typeof m === "string" ? m : JSON.stringify(m);
  } catch {
    return "";
  }
}
