import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { deploymentDefine } from "./deployment.config.ts";

export default defineConfig({
  base: "./",
  plugins: [react(), tailwindcss()],
  define: deploymentDefine(),
  server: { port: 14320, strictPort: true },
  build: {
    target: "safari16",
    outDir: "dist",
    emptyOutDir: true,
    // Fonts and pictures stay files of their own: the shell serves them by path.
    assetsInlineLimit: 0,
  },
});
