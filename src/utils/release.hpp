// Release lookup: which launcher release is the newest one published, read
// from three fixed sources in order; version texts and their comparison; and
// the host allow-list that every self-update download must pass.
//
// Release information is not signed. It only says where to look; whether a
// downloaded executable is installed is decided by its signature check in
// the self-update.
#pragma once
#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/deployment.hpp"
#include "core/record.hpp"
#include "core/result.hpp"

namespace brevanto::utils::fetchmanifest {

// One published file of a release.
struct GithubAsset {
  std::string name;
  std::string browser_download_url;
};

// The release information document: the code-hosting service's latest
// release record, or the operator's "latest.json" of the same shape.
struct GithubRelease {
  std::string tag_name;
  std::vector<GithubAsset> assets;
};

Result<GithubRelease> read_release(std::string_view text);

// The three release sources, tried in this order.
extern const std::array<std::string, 3> RELEASE_SOURCES;

// Hosts that self-update downloads may come from: the code-hosting web site,
// its object and release-asset delivery hosts, the operator's download host.
inline constexpr std::array<std::string_view, 4> UPDATE_HOSTS = {
    deployment::kCodehostWebHost, deployment::kCodehostObjectsHost, deployment::kCodehostAssetsHost,
    deployment::kDownloadHost};

// The address actually requested for a source: the API answers fresh data
// and may refuse unknown query parameters, so only the other sources get a
// cache-buster ("?t=" and the Unix time in seconds).
std::string request_address(std::string_view source, std::time_t now);

// The first usable release of RELEASE_SOURCES, or nothing. Blocks the calling
// task for at most three requests of 20 s; every problem is logged.
std::optional<GithubRelease> fetch_github_release();

using VersionTriple = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;

// "v7.1.0", " V2.0.1 ", "1.2.3-beta" ... as (major, minor, patch); what does
// not read as a number reads as 0. Never fails.
VersionTriple parse_version(std::string_view text);

// Whether `candidate` is greater than `reference` by parse_version.
bool is_newer_version(std::string_view candidate, std::string_view reference);

// The version a release tag names: every leading "v"/"V" removed, then the
// white space at both ends.
std::string release_version_text(std::string_view tag_name);

// The version a release file name carries, as parse_version reads it: its
// dotted versions are the longest runs of two or three digit groups joined
// by "." ("x86_64" holds none). Nothing when it holds none, when a run has
// more groups than parse_version reads, or when two runs read differently:
// such a name does not say which version it is.
std::optional<VersionTriple> file_version(std::string_view file_name);

// Whether a release file is of the release its tag names: the file's version
// equals the tag's (read by parse_version, the tag's text not empty). The
// tag is not signed and the file name is: a hostile release source cannot
// pass an older signed file for a newer release ("v64" for
// "Brevanto-6.0.0-x86_64.AppImage").
bool file_is_of_tag(std::string_view file_name, std::string_view tag_name);

// Whether a download address is a plain https address (see
// url::plain_https_host) on one of UPDATE_HOSTS, read as the request would
// read it.
bool release_url_allowed(std::string_view address);

// Command body: the newer release's version as a JSON string, or null.
nlohmann::json check_launcher_update();

}  // namespace brevanto::utils::fetchmanifest

template <>
struct brevanto::record::Schema<brevanto::utils::fetchmanifest::GithubAsset> {
  using T = brevanto::utils::fetchmanifest::GithubAsset;
  static constexpr std::string_view name = "GithubAsset";
  static constexpr auto fields = std::make_tuple(
      required("name", &T::name), required("browser_download_url", &T::browser_download_url));
};

template <>
struct brevanto::record::Schema<brevanto::utils::fetchmanifest::GithubRelease> {
  using T = brevanto::utils::fetchmanifest::GithubRelease;
  static constexpr std::string_view name = "GithubRelease";
  static constexpr auto fields =
      std::make_tuple(required("tag_name", &T::tag_name), required("assets", &T::assets));
};
