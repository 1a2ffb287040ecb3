// Page entry. The start screen (splash.js) stays until the page root renders
// into "root"; the root and its views mount from here as they are built.
import "./index.css";
