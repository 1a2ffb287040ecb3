// The page's line icons: exactly these names, each imported by name so the
// bundle holds only them. The live document's sidebar entries use the same
// vocabulary.
import type { CSSProperties } from "react";
import {
  ArrowUpRight, BookOpen, Calendar, Check, ChevronLeft, ChevronRight, Copy, Cpu, Crown, Download,
  ExternalLink, Eye, EyeOff, FileText, FolderOpen, Gift, Globe, Heart, Link, Map as MapGlyph, MessageCircle,
  Monitor, Music, Newspaper, Pencil, Settings, ShoppingBag, SlidersHorizontal, Sparkles, Star,
  Trophy, TriangleAlert, Tv, Users, Video, X, type LucideIcon,
} from "lucide-react";

const ICONS: Record<string, LucideIcon> = {
  ArrowUpRight, BookOpen, Calendar, Check, ChevronLeft, ChevronRight, Copy, Cpu, Crown, Download,
  ExternalLink, Eye, EyeOff, FileText, FolderOpen, Gift, Globe, Heart, Link, Map: MapGlyph, MessageCircle,
  Monitor, Music, Newspaper, Pencil, Settings, ShoppingBag, SlidersHorizontal, Sparkles, Star,
  Trophy, TriangleAlert, Tv, Users, Video, X,
};

// "eye-off", "eye_off" and "Eye Off" all name EyeOff.
export function iconKey(name: string): string {
  return name
    .split(/[-_\s]+/)
    .filter(Boolean)
    .map((p) => p.charAt(0).toUpperCase() + p.slice(1).toLowerCase())
    .join("");
}

export interface IconProps {
  name: string;
  size?: number;
  strokeWidth?: number;
  color?: string;
  style?: CSSProperties;
}

export function Icon({ name, size = 16, strokeWidth = 2, color = "currentColor", style }: IconProps) {
  const key = iconKey(name);
  if (!Object.hasOwn(ICONS, key)) return null;
  const Glyph = ICONS[key];
  return (
    <span
      aria-hidden="true"
      style={{
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
        width: size,
        height: size,
        flexShrink: 0,
        ...style,
      }}
    >
      <Glyph size={size} strokeWidth={strokeWidth} color={color} />
    </span>
  );
}
