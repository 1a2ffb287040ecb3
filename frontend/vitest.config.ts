import { defineConfig } from "vitest/config";
import { deploymentDefine } from "./deployment.config.ts";

export default defineConfig({
  define: deploymentDefine(),
  test: { environment: "jsdom", include: ["test/**/*.test.{ts,tsx}"] },
});
