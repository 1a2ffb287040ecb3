// Every dialog and floating overlay lives in a container of its own on the
// document body while it is mounted, so overlays stack by their own levels
// and not by their place in the tree.
import { useLayoutEffect, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";

export function Overlay({ name, children }: { name: string; children: ReactNode }) {
  const [host, setHost] = useState<HTMLElement | null>(null);
  useLayoutEffect(() => {
    const el = document.createElement("div");
    el.dataset.overlay = name;
    document.body.appendChild(el);
    setHost(el);
    return () => el.remove();
  }, [name]);
  return host ? createPortal(children, host) : null;
}
