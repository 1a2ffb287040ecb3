// The four brand glyphs the page shows, taken one by one so the bundle
// holds only these paths.
import { siDiscord, siTelegram, siTwitch, siYoutube } from "simple-icons";

export interface Brand {
  colour: string;
  label: string;
  path: string;
}

export const BRANDS: Record<string, Brand> = {
  discord: { colour: "5865f2", label: "Discord", path: siDiscord.path },
  telegram: { colour: "2aabee", label: "Telegram", path: siTelegram.path },
  twitch: { colour: "9146ff", label: "Twitch", path: siTwitch.path },
  youtube: { colour: "ff0000", label: "YouTube", path: siYoutube.path },
};

export const brandOf = (name: string): Brand | undefined => (Object.hasOwn(BRANDS, name) ? BRANDS[name] : undefined);

// Six hexadecimal digits are a colour without its "#"; anything else is CSS.
export const brandColour = (c: string): string => (/^[0-9a-f]{6}$/i.test(c) ? `#${c}` : c);

export function BrandIcon({ name, size = 18, color = "ffffff" }: { name: string; size?: number; color?: string }) {
  const brand = brandOf(name);
  if (!brand) return null;
  return (
    <svg
      aria-hidden="true"
      viewBox="0 0 24 24"
      width={size}
      height={size}
      style={{ display: "block", width: size, height: size, fill: brandColour(color) }}
    >
      <path d={brand.path} />
    </svg>
  );
}
