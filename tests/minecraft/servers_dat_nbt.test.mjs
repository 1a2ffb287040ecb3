// The server list a launch writes, read by prismarine-nbt, a reader of the
// game's NBT format from outside the launcher: the whole file is one
// big-endian root compound holding the list "servers" with our one server,
// nothing left over, and the reader's own writer gives the same bytes back.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";

const require = createRequire(path.join(process.env.BREVANTO_FRONTEND, "package.json"));
const nbt = require("prismarine-nbt");
const writer = process.env.BREVANTO_SERVERS_DAT_WRITER;

const addresses = [
  "play.brevanto.test:25565",
  "mc.example.test:25570",
  "a".repeat(194) + ":25565", // a length whose low byte is above 0x7F
];

for (const address of addresses) {
  test(`servers.dat for ${address.slice(0, 40)}`, async () => {
    const dir = mkdtempSync(path.join(tmpdir(), "servers-dat-"));
    try {
      execFileSync(writer, [dir, address]);
      const file = readFileSync(path.join(dir, "servers.dat"));

      const { parsed, type, metadata } = await nbt.parse(file, "big");
      assert.equal(type, "big");
      assert.equal(metadata.size, file.length, "the reader used every byte");
      assert.equal(parsed.type, "compound");
      assert.equal(parsed.name, "");
      assert.deepEqual(Object.keys(parsed.value), ["servers"]);
      const list = parsed.value.servers;
      assert.equal(list.type, "list");
      assert.equal(list.value.type, "compound");
      assert.deepEqual(list.value.value, [
        {
          ip: { type: "string", value: address },
          name: { type: "string", value: "Brevanto Minecraft Server" },
        },
      ]);
      assert.deepEqual(nbt.simplify(parsed), {
        servers: [{ ip: address, name: "Brevanto Minecraft Server" }],
      });
      const again = nbt.writeUncompressed(parsed, "big");
      assert.equal(again.toString("hex"), file.toString("hex"));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
}
