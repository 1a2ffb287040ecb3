// The keyboard belongs to the topmost open dialog. The veil only stops the
// mouse; without this, Tab walks the page behind a dialog and Enter there
// acts on it (a launch behind the consent notice, Play behind a reset).
// While any dialog is open, the page root and every other overlay layer are
// inert, focus moves into the dialog, Tab and Shift+Tab go round inside it,
// and focus goes back where it was when the dialog closes. Dialogs stack by
// their level; among equal levels the one opened last is on top.

interface Entry {
  veil: HTMLElement;
  level: number;
  order: number;
  restore: Element | null;
  escape: { current: (() => void) | undefined };
}

const open: Entry[] = [];
let opened = 0;
let watcher: MutationObserver | null = null;

function top(): Entry | undefined {
  let best: Entry | undefined;
  for (const e of open) if (!best || e.level > best.level || (e.level === best.level && e.order > best.order)) best = e;
  return best;
}

// The layer an overlay lives in: the body's child that holds it.
function layerOf(el: HTMLElement): HTMLElement {
  let n: HTMLElement = el;
  while (n.parentElement && n.parentElement !== document.body) n = n.parentElement;
  return n;
}

function applyInert() {
  const t = top();
  const keep = t ? layerOf(t.veil) : null;
  for (const child of Array.from(document.body.children)) {
    if (!(child instanceof HTMLElement) || child.tagName === "SCRIPT") continue;
    const want = keep !== null && child !== keep;
    if (child.hasAttribute("inert") !== want) child.toggleAttribute("inert", want);
  }
}

// The dialog's own element: what takes focus when the dialog opens, so the
// title is read and no control is pressed by a key still held.
function panelOf(veil: HTMLElement): HTMLElement {
  const p = veil.querySelector<HTMLElement>('[role="dialog"],[role="alertdialog"]') ?? veil;
  if (!p.hasAttribute("tabindex")) {
    p.tabIndex = -1;
    // The panel is no control: no focus ring around the whole dialog.
    p.style.outline = "none";
  }
  return p;
}

export function tabbables(root: HTMLElement): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (const el of Array.from(root.querySelectorAll<HTMLElement>("*"))) {
    if (el.tabIndex < 0) continue;
    if ((el as HTMLButtonElement).disabled) continue;
    if (el.closest("[inert]")) continue;
    if (el.getClientRects().length === 0) continue;
    if (getComputedStyle(el).visibility === "hidden") continue;
    out.push(el);
  }
  return out;
}

function focusInto(e: Entry) {
  const panel = panelOf(e.veil);
  if (!e.veil.contains(document.activeElement)) panel.focus({ preventScroll: true });
}

function onKey(ev: KeyboardEvent) {
  const t = top();
  if (!t) return;
  if (ev.key === "Escape") {
    // Escape belongs to the highest open dialog that closes by it: the
    // error dialog closes by Escape while it is open, also beneath the
    // crash dialog, which never does.
    const closing = open.filter((e) => e.escape.current).sort((a, b) => a.level - b.level || a.order - b.order).at(-1);
    if (closing) {
      ev.preventDefault();
      closing.escape.current?.();
    }
    return;
  }
  if (ev.key !== "Tab") return;
  ev.preventDefault();
  const list = tabbables(t.veil);
  if (list.length === 0) {
    panelOf(t.veil).focus({ preventScroll: true });
    return;
  }
  const at = list.indexOf(document.activeElement as HTMLElement);
  const next = ev.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : at < 0 || at === list.length - 1 ? 0 : at + 1;
  list[next].focus();
}

// Focus that lands outside the top dialog (a click on its veil, a script)
// is taken back to it.
function onFocus(ev: FocusEvent) {
  const t = top();
  if (t && ev.target instanceof Node && !t.veil.contains(ev.target)) focusInto(t);
}

function start() {
  document.addEventListener("keydown", onKey, true);
  document.addEventListener("focusin", onFocus, true);
  // Layers added while a dialog is open (a toast, a later overlay) are
  // inert at once too.
  watcher = new MutationObserver(applyInert);
  watcher.observe(document.body, { childList: true });
}

function stop() {
  document.removeEventListener("keydown", onKey, true);
  document.removeEventListener("focusin", onFocus, true);
  watcher?.disconnect();
  watcher = null;
}

// Registers an open dialog; the answer takes it out again.
export function holdKeyboard(veil: HTMLElement, level: number, escape: Entry["escape"]): () => void {
  const before = top();
  const entry: Entry = { veil, level, order: ++opened, restore: document.activeElement, escape };
  if (open.length === 0) start();
  open.push(entry);
  applyInert();
  const now = top();
  if (now === entry) focusInto(entry);
  else if (before) entry.restore = before.restore;
  return () => {
    const wasTop = top() === entry;
    open.splice(open.indexOf(entry), 1);
    if (open.length === 0) stop();
    applyInert();
    if (!wasTop) return;
    const next = top();
    const back = entry.restore;
    if (back instanceof HTMLElement && back.isConnected && !back.closest("[inert]") && (!next || next.veil.contains(back))) {
      back.focus({ preventScroll: true });
    } else if (next) focusInto(next);
  };
}
