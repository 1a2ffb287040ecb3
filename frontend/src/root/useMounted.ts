// Whether the component is still on the page, for work that awaits and then
// sets state: an answer that arrives after the unmount is dropped. Work that
// can be started from an effect belongs in `useTasks` instead.
import { useEffect, useRef } from "react";

export function useMounted(): { readonly current: boolean } {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
