// The players' top list: a JSON document on the operator's mirrors, handed
// to the page as read, without interpretation.
#pragma once
#include <chrono>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/mirrors.hpp"

namespace brevanto::launcher::top {

// The built-in source: "stats/top.json" on the download host.
std::vector<std::string> top_sources();

// The document of the first source in list order that answers, whatever
// JSON value it is; null when none answers or its body is not one value.
nlohmann::json fetch_top(std::span<const std::string> mirrors,
                         std::chrono::milliseconds deadline = utils::mirrors::kFetchDeadline);

}  // namespace brevanto::launcher::top
