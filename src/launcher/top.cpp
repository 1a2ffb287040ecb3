#include "launcher/top.hpp"

#include "core/record.hpp"
#include "utils/fetchmanifest.hpp"

namespace brevanto::launcher::top {
std::vector<std::string> top_sources() {
  return {utils::mirrors::download_url("stats/top.json")};
}

nlohmann::json fetch_top(std::span<const std::string> mirrors, std::chrono::milliseconds deadline) {
  auto client = utils::fetchmanifest::build_content_client();
  if (!client) return nullptr;
  const auto sources = utils::mirrors::resolve_mirrors(mirrors, top_sources());
  auto got = utils::mirrors::fetch_first_available(*client, sources, utils::mirrors::now_ts(),
                                                   deadline, utils::mirrors::kMaxContentBytes);
  if (!got) return nullptr;
  // The record layer's parser: one value, white space around it, and a
  // bounded depth, so a hostile list cannot exhaust the stack.
  auto value = record::read<nlohmann::json>(got->body);
  if (!value) return nullptr;
  return std::move(value).value();
}

}  // namespace brevanto::launcher::top
