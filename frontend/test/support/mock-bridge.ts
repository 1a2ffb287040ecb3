// A stand-in for the shell's bridge object, driven by a JSON scenario: per
// command the answers or failures in order (the last one repeats), each
// with an optional delay; events the test emits; every call recorded.
// Vitest imports it; the browser tests inject the same file into chromium
// before the page's scripts (its exports stripped, then called).

export interface MockAnswer {
  value?: unknown;
  error?: string;
  delay?: number; // milliseconds
}

export interface MockEvent {
  event: string;
  payload: unknown;
  after?: number; // milliseconds after start, and once the page listens
}

export interface MockScenario {
  commands?: Record<string, MockAnswer | MockAnswer[]>;
  events?: MockEvent[];
  storage?: Record<string, string>;
}

export interface MockCall {
  cmd: string;
  args: Record<string, unknown>;
  at: number;
}

export interface MockHandle {
  calls: MockCall[];
  emit(event: string, payload: unknown): void;
  listening(event: string): number;
  callsOf(cmd: string): MockCall[];
}

// What the shell itself answers when a scenario says nothing.
const BUILT_IN: Record<string, MockAnswer> = {
  "plugin:window|show": { value: null },
  "plugin:app|version": { value: "7.0.0" },
  "plugin:opener|open_url": { value: null },
  get_live: { value: null },
  refresh_live: { value: null },
  get_remote_config: { value: {} },
  fetch_remote_settings: { value: {} },
  is_notice_accepted: { value: true },
  is_news_editor: { value: false },
  check_broadcast: { value: {} },
};

export function installMockBridge(scenario: MockScenario, target: Window = window): MockHandle {
  const queues = new Map<string, MockAnswer[]>();
  for (const [cmd, a] of Object.entries(scenario.commands ?? {})) queues.set(cmd, Array.isArray(a) ? [...a] : [a]);
  const listeners = new Map<string, Map<number, (e: unknown) => void>>();
  let nextId = 1;
  const calls: MockCall[] = [];
  const started = Date.now();

  for (const [k, v] of Object.entries(scenario.storage ?? {})) {
    try {
      target.localStorage.setItem(k, v);
    } catch {
      /* storage refused: the page sees defaults */
    }
  }

  function answerOf(cmd: string): MockAnswer {
    const q = queues.get(cmd);
    if (q && q.length > 0) return q.length > 1 ? (q.shift() as MockAnswer) : q[0];
    return BUILT_IN[cmd] ?? { error: `Command ${cmd} not found` };
  }

  function invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    const a = args ?? {};
    calls.push({ cmd, args: JSON.parse(JSON.stringify(a)), at: Date.now() - started });
    if (cmd === "plugin:event|listen" || cmd === "plugin:event|unlisten") return Promise.resolve(null);
    const answer = answerOf(cmd);
    return new Promise((resolve, reject) => {
      const settle = () => (answer.error !== undefined ? reject(answer.error) : resolve(answer.value ?? null));
      if (answer.delay) setTimeout(settle, answer.delay);
      else Promise.resolve().then(settle);
    });
  }

  function listen(event: string, handler: (e: unknown) => void): Promise<number> {
    const id = nextId++;
    return invoke("plugin:event|listen", { event }).then(() => {
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event)?.set(id, handler);
      return id;
    });
  }

  function unlisten(event: string, id: number): Promise<void> {
    listeners.get(event)?.delete(id);
    return invoke("plugin:event|unlisten", { event, eventId: id }).then(() => undefined);
  }

  const handle: MockHandle = {
    calls,
    emit(event, payload) {
      for (const [id, h] of [...(listeners.get(event)?.entries() ?? [])]) h({ event, id, payload });
    },
    listening: (event) => listeners.get(event)?.size ?? 0,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
  };
  for (const e of scenario.events ?? []) {
    const send = () => (handle.listening(e.event) > 0 ? handle.emit(e.event, e.payload) : setTimeout(send, 10));
    setTimeout(send, e.after ?? 0);
  }
  Object.defineProperty(target, "__BREVANTO_INTERNALS__", {
    value: { invoke, listen, unlisten },
    configurable: true,
  });
  Object.defineProperty(target, "__BREVANTO_MOCK__", { value: handle, configurable: true });
  return handle;
}
