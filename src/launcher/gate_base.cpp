/*
 * Keeps one process-wide service address that can change while other threads build URLs from it.
 * Setting trims and checks the text before storing it; reading copies it under a shared lock and
 * falls back to the deployment's host when it is empty.
 */
#include "launcher/gate_base.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/deployment.hpp"
#include "core/log.hpp"
#include "core/strings.hpp"

namespace brevanto::launcher::gate_base {
namespace {
constexpr std::string_view kTarget = "Brevanto::minecraft::gate";
constexpr std::string_view kHttps = "https://";
}  // namespace

BaseAddress GATE_BASE;

std::string BaseAddress::get() const {
  std::shared_lock lock(mu_);
  if (poisoned_) return {};
  return value_;
}

std::optional<bool> BaseAddress::replace(std::string base) {
  std::unique_lock lock(mu_);
  if (poisoned_) return std::nullopt;
  if (value_ == base) return false;
  try {
    value_ = std::move(base);
  } catch (...) {
    poisoned_ = true;
    // Differs from false, which means the address was already the same.
    return std::nullopt;
  }
  return true;
}

#ifdef BREVANTO_TEST_HOOKS
void BaseAddress::test_reset() {
  std::unique_lock lock(mu_);
  value_.clear();
  poisoned_ = false;
}

void BaseAddress::test_poison() {
  std::unique_lock lock(mu_);
  poisoned_ = true;
}
#endif

void set_gate_base(std::string_view base) {
  std::string_view s = strings::trim_space(base);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (s.size() < kHttps.size() || !s.starts_with(kHttps)) return;
  std::string address(s);
  if (GATE_BASE.replace(address).value_or(false)) {
    log::info(kTarget, "[Gate] Адрес службы разрешений: {}", address);
  }
}

std::string gate_url(std::string_view path) {
  std::string base = GATE_BASE.get();
  if (base.empty()) base = fmt::format("https://{}", deployment::kGateHost);
  base += path;
  return base;
}

}  // namespace brevanto::launcher::gate_base
