// Page entry. The start screen (splash.js) stays until the root's first
// render replaces the content of "root".
import { createRoot } from "react-dom/client";
import "./index.css";
import { Root } from "./root/Root";

const host = document.getElementById("root");
if (host) createRoot(host).render(<Root />);
