import { defineConfig } from "vitest/config";
import { deploymentDefine } from "./deployment.config.ts";

// Wide per-test limits: the suite runs beside every other test of the
// project, on a machine that may be busy.
export default defineConfig({
  define: deploymentDefine(),
  test: {
    environment: "jsdom",
    include: ["test/**/*.test.{ts,tsx}"],
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
