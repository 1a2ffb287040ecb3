import type { ButtonHTMLAttributes, CSSProperties, ReactNode } from "react";
import { usePointer } from "../core/usePointer";
import { BrandIcon, brandColour, brandOf } from "../icon/BrandIcon";

export interface SocialButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "style"> {
  brand: string;
  label?: string;
  icon?: ReactNode;
  size?: number;
  style?: CSSProperties;
}

export function SocialButton({ brand, label, icon, size = 36, style, ...rest }: SocialButtonProps) {
  const { hovered, handlers } = usePointer();
  const known = brandOf(brand);
  const name = label || known?.label || brand;
  return (
    <button
      type="button"
      aria-label={name}
      title={name}
      {...handlers}
      {...rest}
      style={{
        display: "inline-flex",
        alignItems: "center",
        justifyContent: "center",
        minWidth: size,
        minHeight: size,
        height: size,
        padding: 0,
        borderRadius: "var(--radius-control)",
        background: hovered ? "var(--surface-glass-control-hover)" : "var(--surface-glass-control)",
        border: "1px solid var(--glass-hairline)",
        boxShadow: "var(--glass-specular-soft)",
        color: "var(--text-body)",
        cursor: "pointer",
        transition: "background var(--dur-fast), border-color var(--dur-fast)",
        ...style,
      }}
    >
      {icon ?? <BrandIcon name={brand} size={Math.round(size / 2)} color={hovered && known ? brandColour(known.colour) : "d4d4d8"} />}
    </button>
  );
}
