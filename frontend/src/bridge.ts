// The page's client of the shell: the launcher's own commands, events and
// the shell's facilities. Everything goes through the internal bridge object
// the shell puts into the top-level document; a page without it (a plain
// browser) gets rejected promises rather than exceptions.

export type Unlisten = () => void;

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

interface Internals {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (e: ShellEvent<unknown>) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
}

declare global {
  interface Window {
    __BREVANTO_INTERNALS__?: Internals;
  }
}

const NO_SHELL = "Оболочка лаунчера недоступна";

function internals(): Internals | undefined {
  return typeof window === "undefined" ? undefined : window.__BREVANTO_INTERNALS__;
}

// Calls a command; rejects with the command's failure text.
export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const shell = internals();
  if (!shell) return Promise.reject(NO_SHELL);
  return shell.invoke(cmd, args) as Promise<T>;
}

// Listens to a back-end event; the promise gives the function that stops it.
export async function listen<T>(event: string, handler: (e: ShellEvent<T>) => void): Promise<Unlisten> {
  const shell = internals();
  if (!shell) throw NO_SHELL;
  const id = await shell.listen(event, handler as (e: ShellEvent<unknown>) => void);
  let done = false;
  return () => {
    if (done) return;
    done = true;
    void shell.unlisten(event, id).catch(() => undefined);
  };
}

function facility<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(`plugin:${name}`, args);
}

export const appWindow = {
  show: () => facility<void>("window|show", { label: "main" }),
  hide: () => facility<void>("window|hide", { label: "main" }),
  minimize: () => facility<void>("window|minimize", { label: "main" }),
  maximize: () => facility<void>("window|maximize", { label: "main" }),
  unmaximize: () => facility<void>("window|unmaximize", { label: "main" }),
  toggleMaximize: () => facility<void>("window|toggle_maximize", { label: "main" }),
  setFocus: () => facility<void>("window|set_focus", { label: "main" }),
  close: () => facility<void>("window|close", { label: "main" }),
  isMaximized: () => facility<boolean>("window|is_maximized", { label: "main" }),
};

export const getVersion = () => facility<string>("app|version");
export const getName = () => facility<string>("app|name");

// Opens an address with the system's handler (http, https, mailto, tel).
export const openUrl = (url: string) => facility<void>("opener|open_url", { url });

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}
// The chosen path (or paths with `multiple`), null when the user cancelled.
export const openDialog = (options: OpenDialogOptions = {}) =>
  facility<string | string[] | null>("dialog|open", { options });

// Folders the page may ask for by name.
export const BaseDirectory = { Home: "home", Data: "data", Config: "config" } as const;
export type BaseDirectory = (typeof BaseDirectory)[keyof typeof BaseDirectory];

export const resolveDirectory = (directory: BaseDirectory) =>
  facility<string>("path|resolve_directory", { directory });
export const joinPath = (...paths: string[]) => facility<string>("path|join", { paths });

// Ends the launcher at once with `code`, without the closing sequence.
export const exitProcess = (code = 0) => facility<void>("process|exit", { code });
