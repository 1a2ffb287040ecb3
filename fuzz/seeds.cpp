// Writes the seed documents of the fuzz corpora into the folder given
// (fuzz/corpus): real documents of each kind, made with the tests' own
// fixtures and test keys, so that the fuzzers start past the signature
// checks and the archive reader's headers instead of having to guess them.
// The output is the same on every run.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/record.hpp"
#include "minecraft/hash_cache.hpp"
#include "minecraft/pack_index.hpp"
#include "support/pack_index_fixture.hpp"
#include "support/test_keys.hpp"
#include "support/zip_fixture.hpp"

namespace fs = std::filesystem;
namespace test = brevanto::test;
namespace record = brevanto::record;
using test::TestKey;
using test::ZipEntry;

namespace {

fs::path g_root;

void put(std::string_view corpus, std::string_view name, std::string_view bytes) {
  const fs::path dir = g_root / corpus;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
    std::exit(1);
  }
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", p.c_str());
    std::exit(1);
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string signed_pair(std::string_view body, TestKey key) {
  return record::dump_compact(
      nlohmann::ordered_json{{"body", body}, {"signature", test::signature_doc(key, body)}});
}

void pack_index() {
  // The example index as the publisher writes it, its signed pair as the
  // cache file keeps it (with just enough files to count as a pack; one
  // signed with the reserve key has too few), and one whose paths try
  // every way out of the game folder.
  put("pack_index", "example_index.json", record::dump_pretty(test::index_document(3)));
  put("pack_index", "signed_index.json",
      record::write_compact(
          test::sign_document(test::index_document(brevanto::minecraft::sync::kMinIndexDigests))));
  put("pack_index", "signed_index_reserve.json",
      record::write_compact(test::sign_document(test::index_document(2), TestKey::ContentReserve)));
  const std::string digest(64, 'a');
  put("pack_index", "hostile_paths.json",
      record::dump_compact(nlohmann::ordered_json{
          {"schema", 3},
          {"base_url", "https://dl.brevanto.test/pack/"},
          {"managed_dirs", {"mods", "", "/", "..", "config\\..\\.."}},
          {"user_owned", {"config/mymod/", "../outside/"}},
          {"files",
           {{"../up.jar", {{"sha256", digest}, {"size", 1}}},
            {"/etc/passwd", {{"sha256", digest}, {"size", 1}}},
            {"C:\\Windows\\x.dll", {{"sha256", digest}, {"size", 1}}},
            {"mods\\..\\..\\x.jar", {{"sha256", digest}, {"size", 1}}},
            {"mods/./a.jar", {{"sha256", digest}, {"size", 1}}},
            {std::string("mods/a\0b.jar", 12), {{"sha256", digest}, {"size", 1}}}}},
          {"archives",
           {{"../s.zip", {{"sha256", digest}, {"size", 3}, {"extract_to", "shaderpacks"}}},
            {"s.zip", {{"sha256", digest}, {"size", 3}, {"extract_to", "../.."}}}}}}));

  brevanto::minecraft::sync::HashCache cache;
  for (int i = 0; i < 3; ++i) {
    cache.entries[fmt::format("mods/mod-{:05}.jar", i)] = {
        static_cast<std::uint64_t>(1000 + i), 1767225600u + static_cast<std::uint64_t>(i),
        test::fixture_digest(static_cast<std::size_t>(i)),
        i == 0 ? std::nullopt
               : std::optional<std::uint32_t>(123456789u * static_cast<unsigned>(i))};
  }
  put("pack_index", "hash_cache_real.json", record::write_compact(cache));
}

void live() {
  // Signed copies as the cache keeps them, one with each content key, and
  // the same body without a signature.
  const std::string body =
      R"({"schema":"live/1","revision":9,"generated":"2026-01-01T00:00:00Z",)"
      R"("settings":{"server_host":"mc.brevanto.test","server_port":25565,"enable_news":true,)"
      R"("jvm_ipv4":"auto"},"endpoints":{"gate":"https://gate.brevanto.test"},)"
      R"("mirrors":{"live":["https://a.brevanto.test/live.json"],"index":)"
      R"(["https://b.brevanto.test/index_v3.json"]},"links":{"telegram":"https://t.test"},)"
      R"("strings":{"launch.start":"Играть"},"launch":{"blocked":false,)"
      R"("block_until":"2026-01-01T12:00:00+03:00","nick_chars":"A-Za-z0-9_"},)"
      R"("memory":{"min_mb":2048,"default_mb":4096,"max_mb":9000},"notice":{"v":1}})";
  put("live", "signed_primary.json", signed_pair(body, TestKey::ContentPrimary));
  put("live", "signed_reserve.json",
      signed_pair(R"({"revision":3,"ui":{"a":"b"}})", TestKey::ContentReserve));
  put("live", "unsigned.json", body);
}

void signing() {
  // What the fuzz target checks: a detached signature over its fixed body,
  // with and without a key id, and a release asset's signature document.
  const std::string_view message = R"({"revision":1})";
  put("signing", "detached_primary.json", test::signature_doc(TestKey::ContentPrimary, message));
  put("signing", "detached_no_kid.json",
      test::signature_doc(TestKey::ContentReserve, message, "", "ed25519"));
  const std::string file = "Brevanto-7.1.0.AppImage";
  put("signing", "release_real.json",
      record::dump_compact(
          nlohmann::ordered_json{{"alg", "ed25519"},
                                 {"kid", test::key_id(TestKey::ReleasePrimary)},
                                 {"file", file},
                                 {"sig", test::sign_b64(TestKey::ReleasePrimary, file)}}));
}

void version_doc(const fs::path& data) {
  // The game's and the loader's version documents of the launch tests.
  put("version_doc", "vanilla.json", slurp(data / "minecraft/launch/vanilla.json"));
  put("version_doc", "neoforge.json", slurp(data / "minecraft/launch/neoforge.json"));
}

void extract() {
  // The archives of the extraction tests: every escape of the target, the
  // three compressions, the modes a game folder must never get, and broken
  // ones.
  put("extract", "escapes.zip",
      test::make_zip({{"/abs.txt", "x"},
                      {"../up.txt", "x"},
                      {"a\\..\\..\\back.txt", "x"},
                      {"config\\", ""},
                      {"mods/deep/implicit/m.jar", "jar"},
                      {"config\\a.toml", "toml"},
                      {"top.txt", "top"}}));
  std::string content;
  for (int i = 0; i < 200; ++i) content += fmt::format("line {}\n", i);
  const auto crc = test::crc32_of(content);
  const auto size = static_cast<std::uint32_t>(content.size());
  put("extract", "compressed.zip",
      test::make_zip({{"d.txt", test::deflate_raw(content), 0100644, 8, crc, size},
                      {"b.txt", test::bzip2(content), 0100644, 12, crc, size},
                      {"z.txt", test::zstd(content), 0100644, 93, crc, size}}));
  put("extract", "modes.zip",
      test::make_zip({{"bin/java", "#!", 0104755},
                      {"bin/setgid", "x", 0102777},
                      {"sticky/", "", 041777},
                      {"link", "target", 0120777},
                      {"dev", "", 020644},
                      {"fifo", "", 010644}}));
  put("extract", "bad_entry.zip",
      test::make_zip(
          {{"good.txt", "fine"},
           {"bad.bin", std::string("\xff\xfe\xfd garbage", 11), 0100644, 8, 0x12345678, 100}}));
  const std::string whole = test::make_zip({{"a.txt", "aaaa"}, {"b.txt", "bbbb"}});
  put("extract", "cut.zip", whole.substr(0, whole.size() - 30));
  put("extract", "not_a_zip.zip", "PK\x03\x04 not really a zip");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  pack_index();
  live();
  signing();
  version_doc(BREVANTO_TEST_DATA);
  extract();
  return 0;
}
