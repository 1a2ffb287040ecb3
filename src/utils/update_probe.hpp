// The update access probe: can the launcher reach the code-hosting service
// its releases come from, and is the newest release newer than this one.
// The page asks before it lets Play through.
#pragma once
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace brevanto::utils::fetchmanifest {

// The code-hosting service's two release addresses, requested as written.
extern const std::array<std::string, 2> RELEASE_PROBE_URLS;

struct ProbeResult {
  bool reachable = false;
  std::string detail;  // empty when reachable; else the last failed attempt
};

struct ProbeTiming {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds total{8000};
  std::chrono::milliseconds pause{700};  // between rounds
};

// Asks each address in turn, round after round (at least one), until any
// HTTP response arrives. Blocks the calling task.
ProbeResult probe_hosts_rounds(const std::vector<std::string>& addresses, unsigned rounds,
                               const ProbeTiming& timing = {});

struct UpdateAccessReport {
  bool github = false;
  bool known = false;
  std::string latest;
  std::string current;
  bool newer = false;
  std::string detail;
};

// Command body: the probe of RELEASE_PROBE_URLS in 4 rounds beside the
// release lookup. Never fails.
UpdateAccessReport check_update_access();
UpdateAccessReport check_update_access(const std::vector<std::string>& probe_addresses,
                                       const ProbeTiming& timing);

}  // namespace brevanto::utils::fetchmanifest

template <>
struct brevanto::record::Schema<brevanto::utils::fetchmanifest::UpdateAccessReport> {
  using T = brevanto::utils::fetchmanifest::UpdateAccessReport;
  static constexpr std::string_view name = "UpdateAccessReport";
  static constexpr auto fields =
      std::make_tuple(required("github", &T::github), required("known", &T::known),
                      required("latest", &T::latest), required("current", &T::current),
                      required("newer", &T::newer), required("detail", &T::detail));
};
