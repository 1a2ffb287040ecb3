// Record reader against arbitrary text: it must refuse or accept, never crash.
#include <cstdint>
#include <string_view>

#include "core/record.hpp"

namespace {
struct Entry {
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::string> sha;
};
struct Doc {
  std::uint32_t revision = 0;
  std::vector<Entry> files;
  std::map<std::string, std::string> ui;
  nlohmann::json any;
};
}  // namespace

// Only the path is required. The specialisations stand outside the unnamed namespace, because they
// belong to brevanto::record, and before the first read that uses them.
template <>
struct brevanto::record::Schema<Entry> {
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields = std::make_tuple(
      required("path", &Entry::path), optional("size", &Entry::size), optional("sha", &Entry::sha));
};
// Every field is optional, and "ui" has "strings" as a second name. Together the fields cover a
// number, a list of nested records, a map and free-form JSON.
template <>
struct brevanto::record::Schema<Doc> {
  static constexpr std::string_view name = "Doc";
  static constexpr auto fields =
      std::make_tuple(optional("revision", &Doc::revision), optional("files", &Doc::files),
                      optional("ui", &Doc::ui).alias("strings"), optional("any", &Doc::any));
};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = brevanto::record::read<Doc>(text);
  // A refusal is a valid outcome, so only an accepted text goes on to the round trip.
  if (doc.ok()) {
    // What was read writes back and reads again to the same record.
    auto again = brevanto::record::read<Doc>(brevanto::record::write_compact(*doc));
    // What is compared is that the second read succeeds and finds as many files as the first.
    if (!again.ok() || again->files.size() != doc->files.size()) __builtin_trap();
  }
  (void)brevanto::record::read<nlohmann::json>(text);
  return 0;
}
