// The command line's readers of version documents, on arbitrary bytes:
// rule lists never crash and answer or fail with one of their four texts;
// placeholder substitution is one pass (a value holding a placeholder is
// never expanded); the mode words and jar names never crash. And the whole
// command line, with the input as the game's version document beside a
// plain loader document and as the loader's beside a plain game document,
// fails or starts with the Java program.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "minecraft/launch.hpp"
#include "minecraft/net_stack.hpp"

namespace launch = brevanto::minecraft::launch;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVanilla =
    R"({"id":"1.21.1","mainClass":"net.minecraft.client.main.Main","assetIndex":{"id":"18"},)"
    R"("libraries":[{"name":"org.lwjgl:lwjgl:3.3.3","downloads":{"artifact":)"
    R"({"path":"org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3.jar"}}}],"arguments":{"game":)"
    R"(["--username","${auth_player_name}"],"jvm":["-cp","${classpath}"]}})";
constexpr std::string_view kLoader =
    R"({"id":"neoforge-21.1.77","inheritsFrom":"1.21.1","mainClass":"cpw.mods.Launcher",)"
    R"("libraries":[],"arguments":{"game":["--fml.neoForgeVersion","21.1.77"],)"
    R"("jvm":["-p","${library_directory}/a.jar"]}})";

void write(const fs::path& p, std::string_view bytes) {
  FILE* f = std::fopen(p.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A game folder of its own for the run, removed when the run ends.
struct GameFolder {
  fs::path dir;
  GameFolder() {
    std::string tmpl = (fs::temp_directory_path() / "brevanto-version-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    fs::create_directories(dir / "versions/1.21.1");
    fs::create_directories(dir / "versions/neoforge-21.1.77");
    fs::create_directories(dir / "libraries");
    write(dir / "versions/1.21.1/1.21.1.jar", "");
    brevanto::log::set_capture([](brevanto::log::Level, std::string_view, std::string_view) {});
  }
  ~GameFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

void command_line(std::string_view vanilla, std::string_view loader) {
  static const GameFolder game;
  write(game.dir / "versions/1.21.1/1.21.1.json", vanilla);
  write(game.dir / "versions/neoforge-21.1.77/neoforge-21.1.77.json", loader);
  launch::LaunchInput in;
  in.java = "/opt/jre/bin/java";
  in.game_dir = game.dir;
  in.nickname = "abc";
  in.launcher_version = "7.0.0";
  in.memory_mb = 4096;
  in.width = 1280;
  in.height = 720;
  in.ipv4_mode = "dual";
  auto args = launch::build_launch_command(in, {.ipv4_route = [] { return false; }});
  if (args && (args->empty() || args->front() != in.java)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_discarded()) {
    auto check = [](const nlohmann::json& rules) {
      auto r = launch::should_include(rules, {});
      if (!r.ok() && r.error() != "rules not array" && r.error() != "rule not object" &&
          r.error() != "os rule not object" && r.error() != "features not object") {
        __builtin_trap();
      }
    };
    check(doc);
    if (doc.is_object()) {
      for (const auto& [key, value] : doc.items()) check(value);
    }
  }

  const std::map<std::string, std::string> table{{"a", std::string(text)}, {"b", "B"}};
  // The value of `a` comes back verbatim, whatever placeholders it holds.
  if (launch::substitute("${a}", table) != text) __builtin_trap();
  (void)launch::substitute(text, table);
  (void)brevanto::minecraft::net_stack::parse_ipv4_mode(text);
  (void)launch::is_native_jar_name(text, {{"g:a", "3.3.3"}});

  command_line(text, kLoader);
  command_line(kVanilla, text);
  return 0;
}
