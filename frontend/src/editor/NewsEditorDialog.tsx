// The news editor: the whole news document rewritten card by card, pictures
// put on the operator's picture host, a live preview in the news deck and
// the publication. The operator's services judge every upload and
// publication; the dialog only words their answers.
import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { fetchNewsV6, openDialog, publishNewsV6, uploadNewsImage } from "../api";
import { NewsDeck } from "../components/launcher/NewsDeck";
import { Veil } from "../dialogs/parts";
import { EMPTY_NEWS, paginateCards, type NewsCard } from "../news/paginate";
import { useLaunchConfig } from "../play/LaunchProvider";
import { useText, useTx } from "../text/TextProvider";
import { addCard, canAddCard, CARD_KINDS, deleteCard, LIMITS, loadedNews, moveCard, setField, uploadStatusText, type Draft } from "./editor";

const GREEN = "74, 222, 128";
const AMBER = "251, 191, 36";
const PREVIEW_INTERVAL_MS = 3_600_000;

const asText = (e: unknown): string => (typeof e === "string" ? e : e instanceof Error ? e.message : JSON.stringify(e) ?? String(e));

const input: CSSProperties = {
  width: "100%",
  boxSizing: "border-box",
  padding: "8px 12px",
  borderRadius: 12,
  border: "1px solid rgba(255,255,255,.14)",
  background: "rgba(0,0,0,.30)",
  color: "var(--text-strong)",
  fontSize: 13,
  outline: "none",
};

const small: CSSProperties = {
  height: 30,
  padding: "0 12px",
  borderRadius: 10,
  border: "1px solid var(--glass-hairline)",
  background: "var(--surface-glass-control)",
  color: "var(--text-strong)",
  fontSize: 12,
  cursor: "pointer",
};

export function NewsEditorDialog({ open, onClose, onPublished }: { open: boolean; onClose: () => void; onPublished: () => void }) {
  const { endpoint, mirrors } = useText();
  const tx = useTx();
  const { userConfig } = useLaunchConfig();
  const [draft, setDraft] = useState<Draft>({ news: EMPTY_NEWS, selected: 0, unsaved: false });
  const [message, setMessage] = useState("");
  const [uploading, setUploading] = useState(false);
  const [publishing, setPublishing] = useState(false);
  const [publishedNotice, setPublishedNotice] = useState(false);
  const [pendingNotice, setPendingNotice] = useState(false);
  // Whether the draft descends from a published document that a load read.
  // Only such a draft may be published: one built on a load that reached no
  // mirror would replace every published card with the few typed here.
  const [loaded, setLoaded] = useState(false);
  const [loading, setLoading] = useState(false);
  // Counts the user's edits: a load answered after an edit would throw them away.
  const edits = useRef(0);
  // Only the latest load's answer counts.
  const loads = useRef(0);
  const mirrorsRef = useRef(mirrors);
  mirrorsRef.current = mirrors;

  const edit = (next: (d: Draft) => Draft) => {
    edits.current += 1;
    setDraft(next);
  };

  // `retry` is the user's own request for the published cards: a document it
  // reads replaces the draft even after edits, and one that reads nothing
  // leaves the draft as it is.
  const load = useCallback((retry: boolean) => {
    const at = edits.current;
    const mine = ++loads.current;
    setLoading(true);
    const take = (answer: unknown, failed: boolean) => {
      if (mine !== loads.current) return;
      setLoading(false);
      if (!retry && edits.current !== at) return;
      const doc = failed ? null : loadedNews(answer);
      setLoaded(doc !== null);
      if (doc) setDraft({ news: doc, selected: 0, unsaved: false });
      else if (retry) return;
      else if (failed) setDraft((d) => ({ ...d, news: { ...EMPTY_NEWS, cards: [] } }));
      else setDraft({ news: { ...EMPTY_NEWS, cards: [] }, selected: 0, unsaved: false });
    };
    fetchNewsV6(mirrorsRef.current("news")).then(
      (answer) => take(answer, false),
      () => take(null, true),
    );
  }, []);

  // Loaded when it opens only; a live refresh while it is open keeps the draft.
  useEffect(() => {
    if (!open) return;
    setMessage("");
    setPublishedNotice(false);
    load(false);
  }, [open, load]);

  if (!open) return null;

  const { news, selected, unsaved } = draft;
  const cards = news.cards;
  const card: NewsCard | undefined = cards[selected];
  const nick = userConfig.username ?? "";

  const field = (name: keyof NewsCard, value: string) => edit((d) => setField(d, d.selected, name, value));

  const upload = async () => {
    const at = selected;
    let path: unknown;
    try {
      path = await openDialog({ multiple: false, filters: [{ name: tx("editor.images"), extensions: ["png", "jpg", "jpeg", "gif", "webp"] }] });
    } catch {
      return;
    }
    if (typeof path !== "string" || path === "") return;
    setUploading(true);
    setMessage("");
    try {
      const answer = (await uploadNewsImage(endpoint("pics_upload", ""), nick, path)) as { ok?: unknown; url?: unknown; status?: unknown } | null;
      if (answer?.ok === true) {
        edit((d) => setField(d, at, "image", typeof answer.url === "string" ? answer.url : ""));
        setMessage(tx("editor.uploaded"));
      } else setMessage(uploadStatusText(String(answer?.status ?? "")));
    } catch (e) {
      setMessage(tx("editor.upload_error", { error: asText(e).slice(0, 120) }));
    } finally {
      setUploading(false);
    }
  };

  const publish = async () => {
    if (!loaded || loading) return;
    setPublishing(true);
    setMessage("");
    setPublishedNotice(false);
    setPendingNotice(false);
    try {
      const answer = (await publishNewsV6(endpoint("news_publish", ""), nick, { ...news, version: 6 })) as {
        ok?: unknown;
        status?: unknown;
        detail?: unknown;
      } | null;
      const status = String(answer?.status ?? "");
      if (answer?.ok === true && status === "pending") {
        setPendingNotice(true);
      } else if (answer?.ok === true) {
        setPublishedNotice(true);
        setDraft((d) => ({ ...d, unsaved: false }));
        onPublished();
      } else {
        setMessage(tx("editor.not_published", { status, detail: String(answer?.detail ?? "").slice(0, 160) }));
      }
    } catch (e) {
      setMessage(tx("editor.send_error", { error: asText(e).slice(0, 160) }));
    } finally {
      setPublishing(false);
    }
  };

  const count = tx(cards.length === 1 ? "editor.cards_one" : "editor.cards_many", { count: cards.length });
  const footer = message !== "" ? message : news.updated !== "" ? tx("editor.last_published", { date: news.updated }) : "";
  const canPublish = !publishing && cards.length > 0 && loaded && !loading;
  const canAdd = canAddCard(draft);

  return (
    <Veil name="news-editor" z={2200} background="rgba(0,0,0,.80)" blur="blur(12px)">
        <div
          role="dialog"
          aria-modal="true"
          aria-label={tx("editor.title")}
          data-dialog="news-editor"
          style={{
            width: "100%",
            maxWidth: "64rem",
            height: "85vh",
            maxHeight: "85vh",
            display: "flex",
            flexDirection: "column",
            overflow: "hidden",
            borderRadius: 24,
            background: "var(--glass-tint-strong)",
            backdropFilter: "var(--glass-blur-thick)",
            WebkitBackdropFilter: "var(--glass-blur-thick)",
            border: "1px solid var(--glass-hairline)",
            boxShadow: "0 24px 64px rgba(0,0,0,.60), inset 0 1px 0 rgba(255,255,255,.20)",
            color: "var(--text-body)",
          }}
        >
          <header style={{ display: "flex", alignItems: "center", gap: 10, padding: "14px 20px", borderBottom: "1px solid var(--glass-hairline)" }}>
            <span style={{ fontSize: 18 }}>📰</span>
            <h2 style={{ margin: 0, fontSize: 15, fontWeight: 700, color: "var(--text-strong)" }}>{tx("editor.title")}</h2>
            <span data-editor-count style={{ fontSize: 12, color: "var(--text-muted)" }}>
              {count}
              {unsaved ? ` · ${tx("editor.unsaved")}` : ""}
            </span>
            <button type="button" data-button="editor-x" aria-label={tx("common.close")} onClick={onClose} style={{ ...small, marginLeft: "auto", width: 30, padding: 0, fontSize: 18, borderRadius: 999 }}>
              ×
            </button>
          </header>

          <div style={{ flex: 1, minHeight: 0, display: "flex" }}>
            <aside style={{ width: 224, flexShrink: 0, display: "flex", flexDirection: "column", borderRight: "1px solid var(--glass-hairline)" }}>
              <div data-editor-list style={{ flex: 1, minHeight: 0, overflowY: "auto", padding: 10, display: "flex", flexDirection: "column", gap: 6 }}>
                {cards.map((c, i) => (
                  <button
                    key={`${i}-${c.id}`}
                    type="button"
                    data-editor-entry={i}
                    data-on={i === selected ? "true" : "false"}
                    onClick={() => setDraft((d) => ({ ...d, selected: i }))}
                    style={{
                      textAlign: "left",
                      padding: "8px 10px",
                      borderRadius: 12,
                      border: i === selected ? `1px solid rgba(${GREEN}, .55)` : "1px solid transparent",
                      background: i === selected ? `rgba(${GREEN}, .12)` : "rgba(255,255,255,.04)",
                      color: "var(--text-strong)",
                      cursor: "pointer",
                    }}
                  >
                    <div style={{ fontSize: 13, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{c.title || tx("editor.untitled")}</div>
                    <div style={{ fontSize: 11, color: "var(--text-muted)" }}>{tx(c.kind === "square" ? "editor.kind.square_short" : "editor.kind.wide_short")}</div>
                  </button>
                ))}
              </div>
              <div style={{ padding: 10 }}>
                <button
                  type="button"
                  data-button="editor-add"
                  disabled={!canAdd}
                  onClick={() => edit((d) => addCard(d))}
                  style={{ ...small, width: "100%", opacity: canAdd ? 1 : 0.5, cursor: canAdd ? "pointer" : "not-allowed" }}
                >
                  {`+ ${tx("editor.add")}`}
                </button>
              </div>
            </aside>

            {/* Preview and form scroll as one column: on a low window the
                fixed preview would otherwise leave the form no room. */}
            <div data-editor-main className="custom-scrollbar" style={{ flex: 1, minWidth: 0, display: "flex", flexDirection: "column", overflowY: "auto" }}>
              <div data-editor-preview style={{ height: 248, flexShrink: 0, padding: 12, boxSizing: "border-box", borderBottom: "1px solid var(--glass-hairline)" }}>
                {cards.length > 0 ? (
                  <NewsDeck pages={paginateCards(cards)} height="fill" interval={PREVIEW_INTERVAL_MS} />
                ) : (
                  <div data-editor-preview-empty style={{ height: "100%", display: "flex", alignItems: "center", justifyContent: "center", fontSize: 13, color: "var(--text-muted)" }}>
                    {tx("editor.preview_empty")}
                  </div>
                )}
              </div>
              <div data-editor-form style={{ flex: "1 0 auto", padding: 16, display: "flex", flexDirection: "column", gap: 10 }} className="bv-editor-form">
                {card ? (
                  <>
                    <div style={{ display: "flex", gap: 8, alignItems: "center" }}>
                      {CARD_KINDS.map((k) => (
                        <button
                          key={k.value}
                          type="button"
                          data-kind={k.value}
                          data-on={card.kind === k.value ? "true" : "false"}
                          onClick={() => field("kind", k.value)}
                          style={{ ...small, ...(card.kind === k.value ? { background: `rgba(${GREEN}, .18)`, border: `1px solid rgba(${GREEN}, .50)` } : {}) }}
                        >
                          {tx(k.key)}
                        </button>
                      ))}
                      <span style={{ flex: 1 }} />
                      <button type="button" data-button="editor-up" aria-label={tx("editor.move_up")} title={tx("editor.move_up")} onClick={() => edit((d) => moveCard(d, -1))} style={small}>
                        ↑
                      </button>
                      <button type="button" data-button="editor-down" aria-label={tx("editor.move_down")} title={tx("editor.move_down")} onClick={() => edit((d) => moveCard(d, 1))} style={small}>
                        ↓
                      </button>
                      <button type="button" data-button="editor-delete" onClick={() => edit(deleteCard)} style={{ ...small, color: "var(--red-400)", border: "1px solid rgba(248,113,113,.45)" }}>
                        {tx("editor.delete")}
                      </button>
                    </div>
                    <input data-field="title" style={input} maxLength={LIMITS.title} placeholder={tx("editor.field.title")} value={card.title} onChange={(e) => field("title", e.target.value)} />
                    <textarea
                      data-field="text"
                      style={{ ...input, minHeight: 84, resize: "none", fontFamily: "inherit" }}
                      maxLength={LIMITS.text}
                      placeholder={tx("editor.field.text")}
                      value={card.text}
                      onChange={(e) => field("text", e.target.value)}
                    />
                    <div style={{ display: "grid", gridTemplateColumns: "1fr 1fr", gap: 10 }}>
                      <input data-field="tag" style={input} maxLength={LIMITS.tag} placeholder={tx("editor.field.tag")} value={card.tag} onChange={(e) => field("tag", e.target.value)} />
                      <input data-field="date" style={input} maxLength={LIMITS.date} placeholder={tx("editor.field.date")} value={card.date} onChange={(e) => field("date", e.target.value)} />
                    </div>
                    <div style={{ display: "flex", gap: 8 }}>
                      <input data-field="image" style={input} placeholder={tx("editor.field.image")} value={card.image} onChange={(e) => field("image", e.target.value)} />
                      <button
                        type="button"
                        data-button="editor-upload"
                        title={tx("editor.upload_hint")}
                        disabled={uploading}
                        onClick={() => void upload()}
                        style={{ ...small, height: "auto", flexShrink: 0, opacity: uploading ? 0.5 : 1, cursor: uploading ? "not-allowed" : "pointer" }}
                      >
                        {tx(uploading ? "editor.uploading" : "editor.upload")}
                      </button>
                    </div>
                    {card.image !== "" ? <EditorPicture key={card.image} src={card.image} /> : null}
                    <input data-field="link" style={input} placeholder={tx("editor.field.link")} value={card.link} onChange={(e) => field("link", e.target.value)} />
                  </>
                ) : (
                  <div data-editor-no-cards style={{ flex: 1, display: "flex", alignItems: "center", justifyContent: "center", fontSize: 13, color: "var(--text-muted)" }}>
                    {tx("editor.no_cards")}
                  </div>
                )}
              </div>
            </div>
          </div>

          {!loaded && !loading ? (
            <div
              data-editor-notice="not-loaded"
              role="alert"
              style={{ margin: "10px 20px", padding: "8px 8px 8px 14px", borderRadius: 12, background: "rgba(248,113,113,.12)", border: "1px solid rgba(248,113,113,.40)", fontSize: 13, display: "flex", alignItems: "center", gap: 10 }}
            >
              <span style={{ flex: 1, minWidth: 0 }}>{tx("editor.not_loaded")}</span>
              <button type="button" data-button="editor-retry" onClick={() => load(true)} style={{ ...small, flexShrink: 0 }}>
                {tx("editor.load_retry")}
              </button>
            </div>
          ) : null}
          {publishedNotice ? (
            <div data-editor-notice="published" style={{ margin: "0 20px 10px", padding: "10px 14px", borderRadius: 12, background: `rgba(${GREEN}, .12)`, border: `1px solid rgba(${GREEN}, .40)`, fontSize: 13 }}>
              {tx("editor.published")}
            </div>
          ) : null}
          {pendingNotice ? (
            <div data-editor-notice="pending" style={{ margin: "0 20px 10px", padding: "10px 14px", borderRadius: 12, background: `rgba(${AMBER}, .12)`, border: `1px solid rgba(${AMBER}, .40)`, fontSize: 13 }}>
              {tx("editor.pending")}
            </div>
          ) : null}

          <footer style={{ display: "flex", alignItems: "center", gap: 10, padding: "12px 20px", borderTop: "1px solid var(--glass-hairline)" }}>
            <span data-editor-message title={footer} style={{ flex: 1, minWidth: 0, fontSize: 12, color: "var(--text-muted)", overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>
              {footer}
            </span>
            <button type="button" data-button="editor-close" onClick={onClose} style={{ ...small, height: 36 }}>
              {tx("common.close")}
            </button>
            <button
              type="button"
              data-button="editor-publish"
              disabled={!canPublish}
              onClick={() => void publish()}
              style={{
                ...small,
                height: 36,
                padding: "0 18px",
                fontWeight: 700,
                color: "#fff",
                background: `rgba(${GREEN}, .18)`,
                border: `1px solid rgba(${GREEN}, .50)`,
                opacity: canPublish ? 1 : 0.5,
                cursor: canPublish ? "pointer" : "not-allowed",
              }}
            >
              {tx(publishing ? "editor.publishing" : "editor.publish")}
            </button>
          </footer>
        </div>
    </Veil>
  );
}

function EditorPicture({ src }: { src: string }) {
  const [failed, setFailed] = useState(false);
  return failed ? null : (
    <img data-editor-picture src={src} alt="" onError={() => setFailed(true)} style={{ width: "100%", height: 112, objectFit: "cover", borderRadius: 12, flexShrink: 0 }} />
  );
}
