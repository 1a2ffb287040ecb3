// The deployment values of the page as build-time constants: the build of
// the program hands its deployment file's values over in the JSON file named
// by BREVANTO_PAGE_DEPLOYMENT; without it (unit tests, the development
// server) the page gets the test deployment's .test values.
import { readFileSync } from "node:fs";

// The test deployment's version is the page package's own, which a test
// keeps equal to the program's.
const PACKAGE_VERSION: string = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")).version;

const TEST_DEPLOYMENT = {
  version: PACKAGE_VERSION,
  site: "https://brevanto.test/",
  store: "https://shop.brevanto.test/",
  chat: "https://chat.brevanto.test/invite",
  channel: "https://t.brevanto.test/channel",
  codehostHost: "codehost.test",
  releases: "https://codehost.test/brevanto/launcher/releases",
  rawHost: "raw.codehost.test",
  downloadHost: "dl.brevanto.test",
  headHost: "heads.brevanto.test",
  streamSite: "https://stream.brevanto.test/",
  streamers: [
    { login: "brevanto_one", name: "Brevanto One", avatar: "/images/streamers/avatar_1.png", url: "https://stream.brevanto.test/brevanto_one" },
    { login: "brevanto_two", name: "Brevanto Two", avatar: "/images/streamers/avatar_2.png", url: "https://stream.brevanto.test/brevanto_two" },
  ],
};

export function deploymentDefine(): Record<string, string> {
  const file = process.env.BREVANTO_PAGE_DEPLOYMENT;
  const values = file ? JSON.parse(readFileSync(file, "utf8")) : TEST_DEPLOYMENT;
  return { __BREVANTO_DEPLOYMENT__: JSON.stringify(values) };
}
