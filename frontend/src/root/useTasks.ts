// The one way a component starts timers, calls and subscriptions: all of
// them end when the effect is torn down (unmount or a change of what it was
// started from). Answers that arrive afterwards are dropped, and a back-end
// subscription that resolves after the teardown is ended as soon as it does.
import { useEffect, type DependencyList } from "react";
import { listen as listenBackEnd, type Unlisten } from "../bridge";

export interface Tasks {
  readonly alive: boolean;
  // Applies the answer (or the failure) only while the effect lives.
  call<T>(answer: Promise<T>, onValue: (v: T) => void, onError?: (e: unknown) => void): void;
  every(ms: number, fn: () => void): void;
  after(ms: number, fn: () => void): void;
  // A back-end event; the handler gets the payload.
  listen<T>(event: string, handler: (payload: T) => void): void;
  // A page or browser event.
  on(target: EventTarget, type: string, handler: (e: Event) => void): void;
}

export function createTasks(): { tasks: Tasks; stop: () => void } {
  let alive = true;
  const stops: Array<() => void> = [];
  const tasks: Tasks = {
    get alive() {
      return alive;
    },
    call(answer, onValue, onError) {
      answer.then(
        (v) => {
          if (alive) onValue(v);
        },
        (e) => {
          if (alive) onError?.(e);
        },
      );
    },
    every(ms, fn) {
      const id = setInterval(() => alive && fn(), ms);
      stops.push(() => clearInterval(id));
    },
    after(ms, fn) {
      const id = setTimeout(() => alive && fn(), ms);
      stops.push(() => clearTimeout(id));
    },
    listen(event, handler) {
      let unlisten: Unlisten | undefined;
      listenBackEnd<unknown>(event, (e) => {
        if (alive) handler(e.payload as never);
      }).then(
        (u) => {
          if (alive) unlisten = u;
          else u();
        },
        () => undefined,
      );
      stops.push(() => unlisten?.());
    },
    on(target, type, handler) {
      target.addEventListener(type, handler);
      stops.push(() => target.removeEventListener(type, handler));
    },
  };
  return {
    tasks,
    stop() {
      alive = false;
      for (const s of stops.splice(0)) s();
    },
  };
}

export function useTasks(start: (tasks: Tasks) => void, deps: DependencyList): void {
  useEffect(() => {
    const { tasks, stop } = createTasks();
    start(tasks);
    return stop;
    // The caller names what the tasks were started from.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}
