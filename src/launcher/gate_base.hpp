// The session service's base address, which the live document and the
// remote settings may move at run time. Empty means the deployment's own
// address; only https addresses are ever stored, so a damaged or downgraded
// value from a document can never point the signed requests elsewhere.
#pragma once
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace brevanto::launcher::gate_base {

// A reader-writer lock around the address. A writer that fails while it
// holds the lock leaves it broken: the address then stays as it was.
class BaseAddress {
 public:
  // The stored address; empty when none was set or the lock is broken.
  std::string get() const;

  // Stores `base` when it differs from the stored one; gives whether it did.
  // Nothing when the lock is broken.
  std::optional<bool> replace(std::string base);

#ifdef BREVANTO_TEST_HOOKS
  void test_reset();
  void test_poison();
#endif

 private:
  mutable std::shared_mutex mu_;
  std::string value_;
  bool poisoned_ = false;
};

extern BaseAddress GATE_BASE;

// Takes `base` as the new address: white space around it and every trailing
// "/" removed; anything that then does not begin with "https://" (an empty
// text included) is ignored. Logs the address when it changes.
void set_gate_base(std::string_view base);

// The service's base address (the one set at run time, else the
// deployment's) followed by `path`.
std::string gate_url(std::string_view path);

}  // namespace brevanto::launcher::gate_base
