// The full-window shell: background, content layer with the sidebar and the
// right column of main area and dock.
import type { ReactNode } from "react";
import { cssUrl } from "./cssUrl";

export function Shell({
  background,
  sidebar,
  main,
  dock,
}: {
  background: string;
  sidebar: ReactNode;
  main: ReactNode;
  dock: ReactNode;
}) {
  return (
    <div
      data-shell
      style={{
        position: "relative",
        width: "100vw",
        height: "100vh",
        overflow: "hidden",
        backgroundColor: "#0f1117",
        backgroundImage: background ? cssUrl(background) : undefined,
        backgroundSize: "cover",
        backgroundPosition: "center",
        transition: "all 700ms",
      }}
    >
      <div style={{ position: "relative", zIndex: 1, display: "flex", width: "100%", height: "100%", minWidth: 0 }}>
        {sidebar}
        <div style={{ flex: 1, minWidth: 0, minHeight: 0, display: "flex", flexDirection: "column", overflow: "hidden" }}>
          <main data-main style={{ flex: 1, minHeight: 0, minWidth: 0, padding: "16px 24px", overflow: "hidden" }}>
            {main}
          </main>
          <div data-dock style={{ flexShrink: 0, minWidth: 0 }}>
            {dock}
          </div>
        </div>
      </div>
    </div>
  );
}
