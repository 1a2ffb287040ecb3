// The only way the page opens an outside address: http, https and mailto go
// to the system's opener; anything else is refused with a warning.
import { openUrl } from "../bridge";

const ALLOWED = ["http:", "https:", "mailto:"];

export function isSafeLink(url: unknown): url is string {
  if (typeof url !== "string") return false;
  const t = url.trim();
  if (t === "" || t === "#") return false;
  try {
    return ALLOWED.includes(new URL(t).protocol.toLowerCase());
  } catch {
    return false;
  }
}

export async function safeOpen(url: unknown, opener: (u: string) => Promise<unknown> = openUrl): Promise<void> {
  if (!isSafeLink(url)) {
    console.warn("[safeOpen] Заблокирована небезопасная ссылка:", url);
    return;
  }
  try {
    await opener(url);
  } catch (e) {
    console.warn("[safeOpen] Не удалось открыть ссылку через систему:", e);
    // The shell hands a new browsing context to the system's opener too.
    try {
      window.open(url, "_blank", "noopener,noreferrer");
    } catch {
      /* nothing more to try */
    }
  }
}
