import { defineConfig } from "vitest/config";

// Wide per-test limits: the suite runs beside every other test of the
// project, on a machine that may be busy.
export default defineConfig({
  test: { environment: "jsdom", include: ["test/**/*.test.ts"], testTimeout: 30000, hookTimeout: 30000 },
});
