// The browser side of the page tests: the built page served over
// http://127.0.0.1 with the shell's content security policy (fresh style
// nonces for every document, the script digests), and Debian's chromium
// driven by playwright-core with the mock bridge injected before the page.
import { createHash, randomInt } from "node:crypto";
import { existsSync, readFileSync, readdirSync, statSync, mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { delimiter, extname, join, normalize, resolve } from "node:path";
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
export const frontend = resolve(here, "../..");
const require = createRequire(join(frontend, "package.json"));
const { chromium } = require("playwright-core");

export const distDir = resolve(process.env.BREVANTO_PAGE_DIST ?? join(frontend, "dist"));
export const shotDir = resolve(process.env.BREVANTO_PAGE_SCREENSHOTS ?? join(frontend, "../build/test/page-screenshots"));

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".ttf": "font/ttf",
  ".txt": "text/plain; charset=utf-8",
};

function scriptDigests(dir) {
  const out = [];
  const walk = (d) => {
    for (const name of readdirSync(d)) {
      const p = join(d, name);
      if (statSync(p).isDirectory()) walk(p);
      else if (name.endsWith(".js")) out.push(`'sha256-${createHash("sha256").update(readFileSync(p)).digest("base64")}'`);
    }
  };
  walk(dir);
  return out;
}

// The policy of the packed page, as the shell completes it per document.
export function policy(nonces, digests, hosts = { raw: "raw.codehost.test", download: "dl.brevanto.test" }) {
  return [
    "default-src 'self'",
    ["script-src 'self'", ...digests].join(" "),
    ["style-src 'self' 'unsafe-inline'", ...nonces.map((n) => `'nonce-${n}'`)].join(" "),
    "img-src 'self' data: blob: https:",
    "font-src 'self' data:",
    `connect-src 'self' ipc: http://ipc.localhost https://${hosts.raw} https://${hosts.download}`,
    "frame-src https:",
    "media-src 'self' https:",
    "object-src 'none'",
    "base-uri 'self'",
    "form-action 'none'",
  ].join("; ");
}

export function serve(dir = distDir) {
  const digests = scriptDigests(dir);
  const server = createServer((req, res) => {
    let path = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/\/$/, "");
    let file = normalize(join(dir, path));
    if (!file.startsWith(dir) || !existsSync(file) || statSync(file).isDirectory()) file = join(dir, "index.html");
    let body = readFileSync(file);
    const headers = { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "cache-control": "no-store" };
    if (file.endsWith(".html")) {
      const nonces = [];
      body = body.toString("utf8").replace(/__BREVANTO_STYLE_NONCE__/g, () => {
        const n = String(randomInt(1, 2 ** 47));
        nonces.push(n);
        return n;
      });
      headers["content-security-policy"] = policy(nonces, digests);
    }
    res.writeHead(200, headers);
    res.end(body);
  });
  return new Promise((ok) =>
    server.listen(0, "127.0.0.1", () => ok({ server, url: `http://127.0.0.1:${server.address().port}/` })),
  );
}

export function findChromium() {
  if (process.env.BREVANTO_CHROMIUM) return process.env.BREVANTO_CHROMIUM;
  for (const d of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const p = join(d, name);
      if (existsSync(p)) return p;
    }
  }
  throw new Error("chromium is not on PATH (Debian package chromium)");
}

export function launch() {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    // Chromium refuses to start as root with its sandbox; users are not root.
    chromiumSandbox: process.getuid?.() !== 0,
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
}

// The mock bridge as a script for the page: the module's exports dropped
// and its installer called with the scenario, plus a count of policy
// violations from document start.
let mockSource;
export async function mockScript(scenario) {
  if (!mockSource) {
    const { transformWithOxc } = await import(require.resolve("vite"));
    const file = join(frontend, "test/support/mock-bridge.ts");
    const out = await transformWithOxc(readFileSync(file, "utf8"), file, { lang: "ts" });
    mockSource = out.code.replace(/^export /gm, "");
  }
  return `(() => {
    window.__cspViolations = [];
    document.addEventListener("securitypolicyviolation", (e) => window.__cspViolations.push(e.violatedDirective + " " + e.blockedURI));
    ${mockSource}
    installMockBridge(${JSON.stringify(scenario)});
  })();`;
}

export function screenshotPath(name) {
  mkdirSync(shotDir, { recursive: true });
  return join(shotDir, `${name}.png`);
}

// A 2 x 2 picture of one colour, for the pictures of the https hosts the
// tests route to themselves.
export function png(r, g, b) {
  const { deflateSync, crc32 } = require("node:zlib");
  const row = Buffer.from([0, r, g, b, r, g, b]);
  const raw = Buffer.concat([row, row]);
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body) >>> 0);
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(2, 0);
  ihdr.writeUInt32BE(2, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(raw)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Stops the page's time where it stands (the clock installed), its timers
// and the mock's delays with it. The clock takes only a moment ahead of its
// own, and on a busy machine it can pass the moment just read before the
// request reaches it: then read it again.
export async function pauseClock(page) {
  for (let tries = 1; ; tries++) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 1);
      return;
    } catch (e) {
      if (tries >= 100 || !String(e?.message).includes("to the past")) throw e;
    }
  }
}
