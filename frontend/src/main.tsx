// Page entry. The start screen (splash.js) stays until the root's first
// render replaces the content of "root".
import { createRoot } from "react-dom/client";
import "./index.css";
import { watchRest } from "./root/rest";
import { Root } from "./root/Root";

declare global {
  interface Window {
    // Set only by a test build of the program, whose window test
    // photographs the start screen itself.
    __BREVANTO_TEST_HOLD_START_SCREEN__?: boolean;
  }
}

watchRest();
const host = document.getElementById("root");
if (host && window.__BREVANTO_TEST_HOLD_START_SCREEN__ !== true) createRoot(host).render(<Root />);
