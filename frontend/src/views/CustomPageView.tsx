// One of the operator's own pages: a title and its blocks, all as text.
import type { CustomPage } from "../live/normalise";
import { safeOpen } from "../text/safeOpen";

export function CustomPageView({ page }: { page: CustomPage }) {
  return (
    <article
      data-custom-page={page.id}
      className="custom-scrollbar"
      style={{
        height: "100%",
        overflowY: "auto",
        display: "flex",
        flexDirection: "column",
        gap: 12,
        padding: "28px 24px",
        borderRadius: 32,
        background: "var(--glass-regular)",
        backdropFilter: "var(--glass-blur)",
        WebkitBackdropFilter: "var(--glass-blur)",
        border: "1px solid var(--glass-hairline)",
        color: "var(--text-body)",
        overflowWrap: "anywhere",
      }}
    >
      <h1 style={{ margin: 0, fontSize: 20, fontWeight: 700, color: "var(--text-strong)", whiteSpace: "pre-wrap" }}>{page.title}</h1>
      {page.blocks.map((b, i) =>
        b.type === "heading" ? (
          <h2 key={i} data-block="heading" style={{ margin: 0, fontSize: 15, fontWeight: 600, color: "var(--text-strong)", whiteSpace: "pre-wrap" }}>
            {b.text}
          </h2>
        ) : b.type === "link" ? (
          <button
            key={i}
            type="button"
            data-block="link"
            onClick={() => void safeOpen(b.url)}
            style={{ alignSelf: "flex-start", padding: 0, border: "none", background: "transparent", color: "var(--sky-400)", textDecoration: "underline", font: "inherit", fontSize: 13, cursor: "pointer", textAlign: "left", whiteSpace: "pre-wrap" }}
          >
            {b.text}
          </button>
        ) : (
          <p key={i} data-block="text" style={{ margin: 0, fontSize: 13, lineHeight: 1.7, whiteSpace: "pre-wrap" }}>
            {b.text}
          </p>
        ),
      )}
    </article>
  );
}
