// Result of a platform call: a value or a user-readable error text.
// Exceptions stay inside a module; what crosses a module boundary is this.
#pragma once
#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace brevanto {

struct Error {
  std::string text;
};

// Yields an Error rather than a Result, so one `return fail(...)` converts to whichever Result<T>
// the function returns.
inline Error fail(std::string text) {
  return Error{std::move(text)};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The assert disappears under NDEBUG; std::get then throws std::bad_variant_access when an error
  // is held.
  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  // Chosen for expiring results, as in `std::move(r).value()`, so the payload can be moved out
  // instead of copied.
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const {
    assert(!ok());
    return std::get<1>(v_).text;
  }

  T value_or(T other) const& { return ok() ? std::get<0>(v_) : std::move(other); }

 private:
  std::variant<T, Error> v_;
};

// With no value to hold, a flag replaces the variant. Default construction means success, which is
// why `return {};` reports it.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : error_(std::move(e.text)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const {
    // Without asserts, calling this on a success gives an empty string.
    assert(!ok_);
    return error_;
  }

 private:
  std::string error_;
  bool ok_ = true;
};

using Status = Result<void>;

}  // namespace brevanto
