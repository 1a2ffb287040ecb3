/*
 * Builds a launcher folder whose Java is a shell script, and a signed pack index served by the
 * test operator. The script leaves what it saw as files in the record folder, where the test also
 * puts the files that steer it. On the pack side, adding a file serves its content at once, but
 * the served index changes only when it is signed and published again.
 */
#include "support/fake_game.hpp"

#include <fmt/format.h>

#include "core/deployment.hpp"
#include "core/digest.hpp"
#include "minecraft/lockmod.hpp"
#include "support/fake_java.hpp"
#include "support/pack_index_fixture.hpp"
#include "support/temp_home.hpp"

namespace brevanto::test {

namespace fs = std::filesystem;
constexpr std::string_view kDl = "dl.brevanto.test";

// The path in `rec` lands between single quotes, so it must hold none itself. Doubled braces come
// out of the format as single ones: `${mode:-0}` exits with 0 when there is no mode file. The id
// is written before "started", so a test that has seen "started" can read it, and `exec` keeps
// that id valid for the hanging process.
std::string fake_game_script(const fs::path& rec) {
  return fmt::format(
      "#!/bin/sh\n"
      "R='{2}'\n"
      "if [ \"$1\" = \"-version\" ]; then printf '%s\\n%s\\n' '{0}' '{1}' >&2;\n"
      "  [ -f \"$R/break\" ] && chmod -x \"$0\"; exit 0; fi\n"
      "pwd > \"$R/cwd\"; printf '%s\\n' \"$@\" > \"$R/argv\"; env > \"$R/env\"\n"
      "[ -f mods/brevanto_lock.jar ] && cmp -s mods/brevanto_lock.jar \"$R/packed.jar\" && "
      "echo yes > \"$R/mod\"\n"
      "echo 'game says hello'; echo 'game complains' >&2\n"
      "echo $$ > \"$R/pid\"; touch \"$R/started\"\n"
      "mode=$(cat \"$R/mode\" 2>/dev/null)\n"
      "if [ \"$mode\" = hang ]; then exec sleep 600; fi\n"
      "exit ${{mode:-0}}\n",
      kJavaVersionLine, kJavaRuntimeLine, rec.string());
}

void install_fake_game(const fs::path& game, const fs::path& rec) {
  fs::create_directories(rec);
  auto packed = minecraft::lockmod::packed_mod();
  // Written byte for byte, because the script compares the installed mod with this copy.
  write_file(rec / "packed.jar",
             std::string_view(reinterpret_cast<const char*>(packed.data()), packed.size()));
  const fs::path java = game / "runtime" / "jre-21" / "bin" / "java";
  fs::create_directories(java.parent_path());
  write_file(java, fake_game_script(rec));
  // The launcher has to execute this file; installing again also gives back the bit that a "break"
  // run took away.
  fs::permissions(java, fs::perms(0755));
  // Marked as unpacked whole from the built-in archive, as an installation does.
  write_file(game / "runtime" / "jre-21" / ".version_hash", deployment::kJavaArchiveSha256);
}

// Keeps a reference to the operator, which must outlive the pack.
FakePack::FakePack(Operator& op) : op_(op) {
  const fs::path data = fs::path(BREVANTO_TEST_DATA) / "minecraft" / "launch";
  doc_ = {{"schema", 3},
          {"generated", 1767225600},
          {"base_url", Operator::url(kDl, "/pack/")},
          {"managed_dirs", {"mods"}},
          {"files", nlohmann::json::object()}};
  // Gives mods/mod-00.jar with the text "mod 0" up to mods/mod-49.jar with "mod 49".
  for (int i = 0; i < 50; ++i) file(fmt::format("mods/mod-{:02}.jar", i), fmt::format("mod {}", i));
  file("versions/1.21.1/1.21.1.json", read_file(data / "vanilla.json"));
  file("versions/neoforge-21.1.77/neoforge-21.1.77.json", read_file(data / "neoforge.json"));
  file("versions/1.21.1/1.21.1.jar", "client jar");
  publish();
}

void FakePack::file(const std::string& key, std::string content) {
  // The digest and size are taken before the content is moved into the reply; "client jar" is
  // listed with size 10.
  doc_["files"][key] = {{"sha256", digest::sha256_hex(content)}, {"size", content.size()}};
  op_.route(kDl, "/pack/" + key, Reply::text(std::move(content)));
}

// Call it again after file() or a change through doc(), or clients keep getting the earlier index
// and signature.
void FakePack::publish() {
  auto signed_index = sign_document(doc_);
  op_.route(kDl, "/cloud/index_v3.json", Reply::text(signed_index.body));
  op_.route(kDl, "/cloud/index_v3.json.sig", Reply::text(signed_index.signature));
}

// Only the index and its signature go down; the pack's files stay served, and publish() brings the
// index back.
void FakePack::unpublish() {
  op_.route(kDl, "/cloud/index_v3.json", Reply::text("down", 503));
  op_.route(kDl, "/cloud/index_v3.json.sig", Reply::text("down", 503));
}

}  // namespace brevanto::test
