// Strict JSON records. One declaration per record drives both its reader
// and its writer:
//
//   struct Asset { std::string name; std::string url; };
//   template <> struct brevanto::record::Schema<Asset> {
//     static constexpr std::string_view name = "Asset";
//     static constexpr auto fields = std::make_tuple(
//         record::required("name", &Asset::name),
//         record::optional("browser_download_url", &Asset::url));
//   };
//
// Reading: keys match exactly, unknown keys are skipped, a key given twice is
// an error, no coercion between strings and numbers, integers refuse
// fractions, exponents, negatives for unsigned kinds and literals out of
// range; a record may also be given as an array of its values in declaration
// order. Errors name what was found and what was expected ("struct Asset")
// and, when read from text, end with the line and column of the fault.
// Writing: members in declaration order; compact or two-space pretty.
// Ad-hoc objects (nlohmann::json) come out with sorted keys.
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace brevanto::record {

// ---------------------------------------------------------------------------
// Declarations.

template <class T>
struct Schema;  // specialise for every record type

template <class T, class M>
struct Field {
  std::string_view name;
  M T::*member;
  bool is_required;
  std::string_view alias_name{};  // a second accepted key (counts as the same key)
  bool omit_absent = false;       // writer leaves out an empty optional
  bool array_required = false;    // may be left out of an object, not of the array form

  constexpr Field alias(std::string_view a) const {
    Field f = *this;
    f.alias_name = a;
    return f;
  }
  constexpr Field skip_if_absent() const {
    Field f = *this;
    f.omit_absent = true;
    return f;
  }
  // An optional member that the array form must still carry (null allowed):
  // an array that ends before it is too short.
  constexpr Field required_in_array() const {
    Field f = *this;
    f.array_required = true;
    return f;
  }
};

// A field that must be present when the record is read.
template <class T, class M>
constexpr Field<T, M> required(std::string_view name, M T::*member) {
  return {name, member, true};
}
// A field that keeps its default when absent.
template <class T, class M>
constexpr Field<T, M> optional(std::string_view name, M T::*member) {
  return {name, member, false};
}

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Schema<T>::fields)>> : std::true_type {};

// ---------------------------------------------------------------------------
// The parsed tree that readers walk. Keeps every member of an object in
// order (duplicates included) and where each value ended in the text.

struct Value {
  enum class Kind : std::uint8_t { Null, Bool, Int, Uint, Float, String, Array, Object };
  static constexpr std::size_t kNoPos = std::numeric_limits<std::size_t>::max();

  // Declared here and defined where Value is complete: left implicit, they
  // would be defined the first time std::pair<std::string, Value> is looked
  // at, while that pair is still incomplete, and clang refuses the vector of
  // it then.
  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind = Kind::Null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::string s;  // string value, or the literal text of a float
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;
  std::size_t end = kNoPos;  // offset just past the value in the source text
};

// A reading failure: the message and where it happened.
struct ReadError {
  std::string message;
  std::size_t pos = Value::kNoPos;
};

namespace detail {

// Where errors point: the source text, when reading from text.
struct Context {
  std::string_view text;
  std::string format(const ReadError& e) const;
};

std::string unexpected(const Value& v);
ReadError invalid_type(const Value& v, std::string_view expected);
ReadError invalid_value(const Value& v, std::string_view expected);

template <class T>
struct Reader;

template <class T>
std::optional<ReadError> read_into(const Value& v, T& out) {
  return Reader<T>::read(v, out);
}

template <>
struct Reader<bool> {
  static std::optional<ReadError> read(const Value& v, bool& out) {
    if (v.kind != Value::Kind::Bool) return invalid_type(v, "a boolean");
    out = v.b;
    return std::nullopt;
  }
};

template <class I>
constexpr std::string_view int_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
  if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
  if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
  if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
  if constexpr (std::is_same_v<I, std::int8_t>) return "i8";
  if constexpr (std::is_same_v<I, std::int16_t>) return "i16";
  if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
  if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
  return "integer";
}

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct Reader<I> {
  static std::optional<ReadError> read(const Value& v, I& out) {
    constexpr auto name = int_name<I>();
    if (v.kind == Value::Kind::Uint) {
      if (v.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
        return invalid_value(v, name);
      }
      out = static_cast<I>(v.u);
      return std::nullopt;
    }
    if (v.kind == Value::Kind::Int) {
      if constexpr (std::is_unsigned_v<I>) {
        return invalid_value(v, name);
      } else {
        if (v.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
            v.i > static_cast<std::int64_t>(std::numeric_limits<I>::max())) {
          return invalid_value(v, name);
        }
        out = static_cast<I>(v.i);
        return std::nullopt;
      }
    }
    return invalid_type(v, name);
  }
};

template <>
struct Reader<double> {
  static std::optional<ReadError> read(const Value& v, double& out) {
    switch (v.kind) {
      case Value::Kind::Float:
        out = v.f;
        return std::nullopt;
      case Value::Kind::Uint:
        out = static_cast<double>(v.u);
        return std::nullopt;
      case Value::Kind::Int:
        out = static_cast<double>(v.i);
        return std::nullopt;
      default:
        return invalid_type(v, "f64");
    }
  }
};

template <>
struct Reader<std::string> {
  static std::optional<ReadError> read(const Value& v, std::string& out) {
    if (v.kind != Value::Kind::String) return invalid_type(v, "a string");
    out = v.s;
    return std::nullopt;
  }
};

template <>
struct Reader<nlohmann::json> {
  static std::optional<ReadError> read(const Value& v, nlohmann::json& out);
};

template <class T>
struct Reader<std::optional<T>> {
  static std::optional<ReadError> read(const Value& v, std::optional<T>& out) {
    if (v.kind == Value::Kind::Null) {
      out.reset();
      return std::nullopt;
    }
    T inner{};
    if (auto e = read_into(v, inner)) return e;
    out = std::move(inner);
    return std::nullopt;
  }
};

template <class T>
struct Reader<std::vector<T>> {
  static std::optional<ReadError> read(const Value& v, std::vector<T>& out) {
    if (v.kind != Value::Kind::Array) return invalid_type(v, "a sequence");
    std::vector<T> items;
    items.reserve(v.items.size());
    for (const auto& item : v.items) {
      T x{};
      if (auto e = read_into(item, x)) return e;
      items.push_back(std::move(x));
    }
    out = std::move(items);
    return std::nullopt;
  }
};

// Maps take the last value of a key given twice, as plain JSON objects do.
template <class T>
struct Reader<std::map<std::string, T>> {
  static std::optional<ReadError> read(const Value& v, std::map<std::string, T>& out) {
    if (v.kind != Value::Kind::Object) return invalid_type(v, "a map");
    std::map<std::string, T> m;
    for (const auto& [k, item] : v.members) {
      T x{};
      if (auto e = read_into(item, x)) return e;
      m.insert_or_assign(k, std::move(x));
    }
    out = std::move(m);
    return std::nullopt;
  }
};

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cv_t<decltype(Schema<T>::fields)>>;
}

template <class T>
std::string struct_name() {
  return fmt::format("struct {}", Schema<T>::name);
}

template <class T>
requires is_record<T>::value struct Reader<T> {
  static std::optional<ReadError> read(const Value& v, T& out) {
    if (v.kind == Value::Kind::Object) return read_object(v, out);
    if (v.kind == Value::Kind::Array) return read_array(v, out);
    return invalid_type(v, struct_name<T>());
  }

 private:
  static T prototype() {
    if constexpr (requires { Schema<T>::make(); }) {
      return Schema<T>::make();
    } else {
      return T{};
    }
  }

  static std::optional<ReadError> read_object(const Value& v, T& out) {
    T result = prototype();
    constexpr std::size_t n = field_count<T>();
    bool seen[n > 0 ? n : 1] = {};
    std::optional<ReadError> err;
    for (const auto& [key, item] : v.members) {
      std::size_t idx = 0;
      std::apply(
          [&](const auto&... f) {
            (
                [&] {
                  std::size_t my = idx++;
                  if (err) return;
                  if (key != f.name && (f.alias_name.empty() || key != f.alias_name)) return;
                  if (seen[my]) {
                    err = ReadError{fmt::format("duplicate field `{}`", f.name), item.end};
                    return;
                  }
                  seen[my] = true;
                  err = read_into(item, result.*(f.member));
                }(),
                ...);
          },
          Schema<T>::fields);
      if (err) return err;
    }
    std::size_t idx = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                std::size_t my = idx++;
                if (err || seen[my]) return;
                if (f.is_required) {
                  err = ReadError{fmt::format("missing field `{}`", f.name), v.end};
                }
              }(),
              ...);
        },
        Schema<T>::fields);
    if (err) return err;
    out = std::move(result);
    return std::nullopt;
  }

  static std::optional<ReadError> read_array(const Value& v, T& out) {
    T result = prototype();
    constexpr std::size_t n = field_count<T>();
    auto length_error = [&] {
      return ReadError{fmt::format("invalid length {}, expected {} with {} elements",
                                   v.items.size(), struct_name<T>(), n),
                       v.end};
    };
    if (v.items.size() > n) return length_error();
    std::optional<ReadError> err;
    std::size_t idx = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                std::size_t my = idx++;
                if (err) return;
                if (my < v.items.size()) {
                  err = read_into(v.items[my], result.*(f.member));
                } else if (f.is_required || f.array_required) {
                  err = length_error();
                }
              }(),
              ...);
        },
        Schema<T>::fields);
    if (err) return err;
    out = std::move(result);
    return std::nullopt;
  }
};

// The quick reader: the same rules read straight from the text, without
// the tree. It claims only documents it is sure of and gives up (false) on
// anything it does not handle itself: a fault of any kind, a float, a
// negative number, a record in array form, a byte order mark, deep nesting.
// A document it gives up on is read again by the tree reader, which alone
// words the errors, so what a caller sees is the same either way.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // The next byte, white space skipped first; 0 at the end.
  char peek() {
    ws();
    return p_ == end_ ? '\0' : *p_;
  }
  bool eat(char c) {
    if (peek() != c) return false;
    ++p_;
    return true;
  }
  bool at_end() {
    ws();
    return p_ == end_;
  }
  bool literal(std::string_view word);
  // A string, `out` replaced by its value.
  bool string(std::string& out);
  // A non-negative integer without fraction or exponent.
  bool uint(std::uint64_t& out);
  // Any value, read and dropped.
  bool skip();
  // Any value as a tree (no positions: a tree that fails to read makes the
  // quick reader give up anyway).
  bool tree(Value& out);

  bool enter() { return ++depth_ <= kMaxDepth; }
  void leave() { --depth_; }

 private:
  // Well inside the tree reader's own limit, so that it decides there.
  static constexpr int kMaxDepth = 64;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  std::string scratch_;
};

template <class T>
struct Quick {
  // Types without a quick form of their own go through a small tree.
  static bool read(Scanner& s, T& out) {
    Value v;
    if (!s.tree(v)) return false;
    return !Reader<T>::read(v, out).has_value();
  }
};

template <class T>
bool quick_into(Scanner& s, T& out) {
  return Quick<T>::read(s, out);
}

template <>
struct Quick<bool> {
  static bool read(Scanner& s, bool& out) {
    if (s.peek() == 't') return s.literal("true") && (out = true, true);
    return s.literal("false") && (out = false, true);
  }
};

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct Quick<I> {
  static bool read(Scanner& s, I& out) {
    std::uint64_t u = 0;
    if (!s.uint(u) || u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return false;
    out = static_cast<I>(u);
    return true;
  }
};

template <>
struct Quick<std::string> {
  static bool read(Scanner& s, std::string& out) { return s.string(out); }
};

template <class T>
struct Quick<std::optional<T>> {
  static bool read(Scanner& s, std::optional<T>& out) {
    if (s.peek() == 'n') {
      if (!s.literal("null")) return false;
      out.reset();
      return true;
    }
    T inner{};
    if (!quick_into(s, inner)) return false;
    out = std::move(inner);
    return true;
  }
};

template <class T>
struct Quick<std::vector<T>> {
  static bool read(Scanner& s, std::vector<T>& out) {
    if (!s.eat('[') || !s.enter()) return false;
    std::vector<T> items;
    if (!s.eat(']')) {
      do {
        T x{};
        if (!quick_into(s, x)) return false;
        items.push_back(std::move(x));
      } while (s.eat(','));
      if (!s.eat(']')) return false;
    }
    s.leave();
    out = std::move(items);
    return true;
  }
};

template <class T>
struct Quick<std::map<std::string, T>> {
  static bool read(Scanner& s, std::map<std::string, T>& out) {
    if (!s.eat('{') || !s.enter()) return false;
    std::map<std::string, T> m;
    if (!s.eat('}')) {
      std::string key;
      do {
        if (s.peek() != '"' || !s.string(key) || !s.eat(':')) return false;
        T x{};
        if (!quick_into(s, x)) return false;
        // Written maps come sorted, so the end is where most keys go; a
        // key given twice keeps its last value.
        m.insert_or_assign(m.end(), std::move(key), std::move(x));
      } while (s.eat(','));
      if (!s.eat('}')) return false;
    }
    s.leave();
    out = std::move(m);
    return true;
  }
};

template <class T>
requires is_record<T>::value struct Quick<T> {
  static bool read(Scanner& s, T& out) {
    if (!s.eat('{') || !s.enter()) return false;
    T result = [] {
      if constexpr (requires { Schema<T>::make(); }) {
        return Schema<T>::make();
      } else {
        return T{};
      }
    }();
    constexpr std::size_t n = field_count<T>();
    bool seen[n > 0 ? n : 1] = {};
    if (!s.eat('}')) {
      std::string key;
      do {
        if (s.peek() != '"' || !s.string(key) || !s.eat(':')) return false;
        bool ok = true;
        bool known = false;
        std::size_t idx = 0;
        std::apply(
            [&](const auto&... f) {
              (
                  [&] {
                    std::size_t my = idx++;
                    if (known) return;
                    if (key != f.name && (f.alias_name.empty() || key != f.alias_name)) return;
                    known = true;
                    ok = !seen[my] && quick_into(s, result.*(f.member));
                    seen[my] = true;
                  }(),
                  ...);
            },
            Schema<T>::fields);
        if (!known) ok = s.skip();
        if (!ok) return false;
      } while (s.eat(','));
      if (!s.eat('}')) return false;
    }
    bool complete = true;
    std::size_t idx = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                std::size_t my = idx++;
                if (f.is_required && !seen[my]) complete = false;
              }(),
              ...);
        },
        Schema<T>::fields);
    if (!complete) return false;
    s.leave();
    out = std::move(result);
    return true;
  }
};

// Whether the quick reader read all of `text` into `out`.
template <class T>
bool quick_read(std::string_view text, T& out) {
  Scanner s(text);
  if (!text.empty() && static_cast<unsigned char>(text.front()) == 0xEF) return false;
  return quick_into(s, out) && s.at_end();
}

// Writers.
template <class T>
nlohmann::ordered_json to_json(const T& v);

template <class T>
struct Writer {
  static nlohmann::ordered_json write(const T& v) {
    if constexpr (is_record<T>::value) {
      nlohmann::ordered_json o = nlohmann::ordered_json::object();
      std::apply(
          [&](const auto&... f) {
            (
                [&] {
                  const auto& m = v.*(f.member);
                  if constexpr (requires { m.has_value(); }) {
                    if (f.omit_absent && !m.has_value()) return;
                  }
                  o[std::string(f.name)] = to_json(m);
                }(),
                ...);
          },
          Schema<T>::fields);
      return o;
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
      return nlohmann::ordered_json::parse(v.dump());
    } else {
      return nlohmann::ordered_json(v);
    }
  }
};

template <class T>
struct Writer<std::optional<T>> {
  static nlohmann::ordered_json write(const std::optional<T>& v) {
    return v ? to_json(*v) : nlohmann::ordered_json(nullptr);
  }
};

template <class T>
struct Writer<std::vector<T>> {
  static nlohmann::ordered_json write(const std::vector<T>& v) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& x : v) a.push_back(to_json(x));
    return a;
  }
};

template <class T>
struct Writer<std::map<std::string, T>> {
  static nlohmann::ordered_json write(const std::map<std::string, T>& v) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    // The ordered object looks every inserted key up among those before it,
    // which makes a large map quadratic; the keys of a std::map are already
    // unique, so they go straight to the end of its member list.
    using Members = nlohmann::ordered_json::object_t::Container;
    auto& members = static_cast<Members&>(o.get_ref<nlohmann::ordered_json::object_t&>());
    members.reserve(v.size());
    for (const auto& [k, x] : v) members.emplace_back(k, to_json(x));
    return o;
  }
};

template <class T>
nlohmann::ordered_json to_json(const T& v) {
  return Writer<T>::write(v);
}

Result<Value> parse_text(std::string_view text, const Context& ctx);
Value to_tree(const nlohmann::json& j);

}  // namespace detail

// Parses JSON text into the positioned tree. White space may surround the
// value; anything else after it is an error.
Result<Value> parse(std::string_view text);

// Reads a record (or any supported type) from JSON text.
template <class T>
Result<T> read(std::string_view text) {
  {
    T out{};
    if (detail::quick_read(text, out)) return out;
  }
  detail::Context ctx{text};
  auto tree = detail::parse_text(text, ctx);
  if (!tree) return fail(tree.error());
  T out{};
  if (auto e = detail::read_into(*tree, out)) return fail(ctx.format(*e));
  return out;
}

// Reads a record from a parsed JSON value (errors carry no position).
template <class T>
Result<T> from_json(const nlohmann::json& j) {
  detail::Context ctx{};
  T out{};
  if (auto e = detail::read_into(detail::to_tree(j), out)) return fail(ctx.format(*e));
  return out;
}

// The JSON value of a record, members in declaration order.
template <class T>
nlohmann::ordered_json to_json(const T& v) {
  return detail::to_json(v);
}

// Compact text ("{"a":1}") and two-space pretty text, no final line feed.
std::string dump_compact(const nlohmann::ordered_json& j);
std::string dump_pretty(const nlohmann::ordered_json& j);
std::string dump_compact(const nlohmann::json& j);
std::string dump_pretty(const nlohmann::json& j);

template <class T>
requires(!std::is_same_v<T, nlohmann::json> &&
         !std::is_same_v<T, nlohmann::ordered_json>) std::string write_compact(const T& v) {
  return dump_compact(to_json(v));
}
template <class T>
requires(!std::is_same_v<T, nlohmann::json> &&
         !std::is_same_v<T, nlohmann::ordered_json>) std::string write_pretty(const T& v) {
  return dump_pretty(to_json(v));
}

}  // namespace brevanto::record
