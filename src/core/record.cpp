/*
 * Turns JSON text into a tree of Values, turns trees into nlohmann values and back, and words
 * errors with line and column. Trees come from two readers: parse_text() drives nlohmann's event
 * parser, whose callbacks TreeBuilder assembles, while Scanner walks the bytes itself and takes
 * only whole, non-negative numbers. CountingIterator and TreeBuilder share one byte counter, which
 * is how a parsed Value learns where it ended. A ReadError carries such a position until
 * Context::format() puts it into words.
 */
#include "core/record.hpp"

#include <cstring>
#include <iterator>

#include "core/utf8.hpp"

namespace brevanto::record {

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

namespace detail {
namespace {

// Deeper documents are refused: readers and destructors recurse.
constexpr std::size_t kMaxDepth = 128;

// A character iterator that publishes how far the parser has read, so the
// tree can remember where each value ended.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  // The parser works on copies of the iterator. They all hold the same `consumed` pointer, so the
  // count reaches the caller's variable, which must outlive the parse.
  CountingIterator(const char* p, const char* base, std::size_t* consumed)
      : p_(p), base_(base), consumed_(consumed) {}

  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (consumed_) *consumed_ = static_cast<std::size_t>(p_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
  bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

 private:
  const char* p_ = nullptr;
  const char* base_ = nullptr;
  std::size_t* consumed_ = nullptr;
};

// Takes the parser's events in document order; a callback that returns false stops the parse.
// stack_ holds the containers still open, innermost last.
class TreeBuilder {
 public:
  using json = nlohmann::json;
  explicit TreeBuilder(const std::size_t* consumed) : consumed_(consumed) {}

  bool null() { return scalar(Value{}); }
  bool boolean(bool b) {
    Value v;
    v.kind = Value::Kind::Bool;
    v.b = b;
    return scalar(std::move(v));
  }
  bool number_integer(json::number_integer_t i) {
    Value v;
    // Non-negative numbers become Uint even when they arrive as signed, as -0 does, so Int always
    // means a negative value.
    if (i >= 0) {
      v.kind = Value::Kind::Uint;
      v.u = static_cast<std::uint64_t>(i);
    } else {
      v.kind = Value::Kind::Int;
      v.i = i;
    }
    return scalar(std::move(v));
  }
  bool number_unsigned(json::number_unsigned_t u) {
    Value v;
    v.kind = Value::Kind::Uint;
    v.u = u;
    return scalar(std::move(v));
  }
  bool number_float(json::number_float_t f, const json::string_t& literal) {
    Value v;
    v.kind = Value::Kind::Float;
    v.f = f;
    // The number's own text is kept so that an error can quote it as written, 1.50 rather than
    // 1.5.
    v.s = literal;
    return scalar(std::move(v));
  }
  bool string(json::string_t& s) {
    Value v;
    v.kind = Value::Kind::String;
    v.s = std::move(s);
    return scalar(std::move(v));
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Value::Kind::Object); }
  bool key(json::string_t& k) {
    // Held until place() attaches the value that follows, which happens before a nested object can
    // bring its own key.
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::Kind::Array); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // Drop nlohmann's "[json.exception...] parse error at line L, column C: "
    // prefix; our own position follows the reason.
    if (auto p = what.find(": "); p != std::string::npos && what.find("parse error") < p) {
      what = what.substr(p + 2);
    }
    error_ = ReadError{std::move(what), position == 0 ? 0 : position};
    return false;
  }

  std::optional<ReadError> error() const { return error_; }
  Value take() { return std::move(root_); }

 private:
  std::size_t pos() const { return *consumed_; }

  // The returned pointer stays valid while it is on stack_: only the innermost open container
  // gains elements, so the vector holding an open container does not grow until that container is
  // closed.
  Value* place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* top = stack_.back();
    if (top->kind == Value::Kind::Array) {
      top->items.push_back(std::move(v));
      return &top->items.back();
    }
    // Repeated keys are all kept, each as its own member, in document order.
    top->members.emplace_back(std::move(key_), std::move(v));
    key_.clear();
    return &top->members.back().second;
  }

  bool scalar(Value v) {
    // The parser must read one character beyond a number to see it end, so the position can
    // include it: in [12,3] the 12 gets end 4.
    v.end = pos();
    place(std::move(v));
    return true;
  }

  bool open(Value::Kind kind) {
    // 128 containers may be open at once and the next is refused. The error is set here because a
    // callback's false return brings no parse_error() call.
    if (stack_.size() >= kMaxDepth) {
      error_ = ReadError{"recursion limit exceeded", pos()};
      return false;
    }
    Value v;
    v.kind = kind;
    stack_.push_back(place(std::move(v)));
    return true;
  }

  bool close() {
    stack_.back()->end = pos();
    stack_.pop_back();
    return true;
  }

  const std::size_t* consumed_;
  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
  std::optional<ReadError> error_;
};

}  // namespace

std::string Context::format(const ReadError& e) const {
  if (e.pos == Value::kNoPos || text.data() == nullptr) return e.message;
  std::size_t pos = std::min(e.pos, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format("{} at line {} column {}", e.message, line, pos - line_start);
}

std::string unexpected(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return fmt::format("boolean `{}`", v.b ? "true" : "false");
    case Value::Kind::Uint:
      return fmt::format("integer `{}`", v.u);
    case Value::Kind::Int:
      return fmt::format("integer `{}`", v.i);
    case Value::Kind::Float:
      return fmt::format("floating point `{}`", v.s.empty() ? fmt::format("{}", v.f) : v.s);
    case Value::Kind::String:
      // dump() adds quotes and escapes. Broken UTF-8 is replaced, since by default it would throw
      // in the middle of reporting an error.
      return fmt::format(
          "string {}",
          nlohmann::json(v.s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  return "value";
}

ReadError invalid_type(const Value& v, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", unexpected(v), expected), v.end};
}

ReadError invalid_value(const Value& v, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", unexpected(v), expected), v.end};
}

namespace {

nlohmann::json to_plain(const Value& v) {
  switch (v.kind) {
    case Value::Kind::Null:
      return nullptr;
    case Value::Kind::Bool:
      return v.b;
    case Value::Kind::Uint:
      return v.u;
    case Value::Kind::Int:
      return v.i;
    case Value::Kind::Float:
      return v.f;
    case Value::Kind::String:
      return v.s;
    case Value::Kind::Array: {
      nlohmann::json a = nlohmann::json::array();
      for (const auto& x : v.items) a.push_back(to_plain(x));
      return a;
    }
    case Value::Kind::Object: {
      nlohmann::json o = nlohmann::json::object();
      // Assigning by key lets the last of several equal keys win, and nlohmann::json sorts the
      // members by key.
      for (const auto& [k, x] : v.members) o[k] = to_plain(x);
      return o;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<ReadError> Reader<nlohmann::json>::read(const Value& v, nlohmann::json& out) {
  out = to_plain(v);
  return std::nullopt;
}

// The length is compared first so that nothing beyond end_ is read. Only the word itself is
// matched: in "trueX" the X is left for the caller.
bool Scanner::literal(std::string_view word) {
  ws();
  if (static_cast<std::size_t>(end_ - p_) < word.size() ||
      std::string_view(p_, word.size()) != word) {
    return false;
  }
  p_ += word.size();
  return true;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// p moves only when all four digits are good, while out may be partly filled on failure. "00e9"
// gives 0x00E9.
bool hex4(const char*& p, const char* end, std::uint32_t& out) {
  if (end - p < 4) return false;
  out = 0;
  for (int k = 0; k < 4; ++k) {
    int d = hex_digit(p[k]);
    if (d < 0) return false;
    out = (out << 4) | static_cast<std::uint32_t>(d);
  }
  p += 4;
  return true;
}

// Writes one to four bytes depending on the range: 0xE9 gives 0xC3 0xA9, from 0xE9 >> 6 = 3 and
// 0xE9 & 0x3F = 0x29. Surrogates are not checked here; string() joins or refuses them first.
void put_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Works in runs: plain bytes are appended in one go, then one escape is decoded, then the next run
// starts. On failure `out` may hold part of the text.
bool Scanner::string(std::string& out) {
  ws();
  if (p_ == end_ || *p_ != '"') return false;
  ++p_;
  out.clear();
  // Set by any raw byte of 0x80 or more, so pure ASCII input skips the UTF-8 check at the end.
  bool wide = false;
  for (;;) {
    const char* run = p_;
    // Eight bytes at a time while none is a quote, a backslash, a control
    // character or part of a multi-byte character.
    while (end_ - p_ >= 8) {
      std::uint64_t w = 0;
      std::memcpy(&w, p_, 8);
      constexpr std::uint64_t kOnes = 0x0101010101010101ull;
      constexpr std::uint64_t kHigh = 0x8080808080808080ull;
      // The XOR turns a matching byte into 0, and (x - 1) & ~x has its top bit set for 0. A quote
      // gives 0xFF; 'A' gives 0x63, then 0x62 & 0x9C = 0.
      const std::uint64_t quote = w ^ (kOnes * '"');
      const std::uint64_t slash = w ^ (kOnes * '\\');
      // Taking away 0x20 sets the top bit of bytes below it, and w itself brings in those from
      // 0x80 up. A borrow can wrongly flag only a byte above one rightly flagged, so the answer
      // for the whole word holds. The byte loop then finds the exact place.
      const std::uint64_t stop =
          ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | (w - kOnes * 0x20) | w;
      if ((stop & kHigh) != 0) break;
      p_ += 8;
    }
    while (p_ != end_) {
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"' || c == '\\' || c < 0x20) break;
      wide |= c >= 0x80;
      ++p_;
    }
    out.append(run, p_);
    // Either the text ended before the closing quote or a raw control character came, which JSON
    // forbids in strings.
    if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
    if (*p_ == '"') {
      ++p_;
      break;
    }
    ++p_;  // the backslash
    if (p_ == end_) return false;
    char e = *p_++;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        out += e;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        std::uint32_t cp = 0;
        if (!hex4(p_, end_, cp)) return false;
        // A low surrogate is valid only straight after a high one, and that pair is read below.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low = 0;
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          if (!hex4(p_, end_, low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        put_utf8(out, cp);
        break;
      }
      default:
        return false;
    }
  }
  // Escapes always decode to whole characters, so the bytes given raw are
  // sound exactly when the whole value is.
  return !wide || utf8::valid(out);
}

bool Scanner::uint(std::uint64_t& out) {
  ws();
  const char* start = p_;
  std::uint64_t v = 0;
  while (p_ != end_ && *p_ >= '0' && *p_ <= '9') {
    auto d = static_cast<std::uint64_t>(*p_ - '0');
    // Tests before multiplying, so v never wraps. After 1844674407370955161 a 5 still fits and
    // gives the largest value; a 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
    ++p_;
  }
  const std::size_t digits = static_cast<std::size_t>(p_ - start);
  // A lone 0 passes, 007 does not. A minus sign fails as well, since no digit was read.
  if (digits == 0 || (digits > 1 && *start == '0')) return false;
  // Refuses 1.5 and 1e3 whole instead of taking the 1. p_ is not moved back.
  if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
  out = v;
  return true;
}

// Checks a value and drops it, recursing into containers. Strings still go through string(), so
// they meet the same rules as kept ones. False can also mean a negative or fractional number, not
// just broken JSON.
bool Scanner::skip() {
  switch (peek()) {
    case '"':
      return string(scratch_);
    case 't':
      return literal("true");
    case 'f':
      return literal("false");
    case 'n':
      return literal("null");
    case '[':
      ++p_;
      if (!enter()) return false;
      if (!eat(']')) {
        do {
          // A value must follow each comma: in [1,] this call meets the bracket, uint() finds no
          // digit and the array is refused.
          if (!skip()) return false;
        } while (eat(','));
        if (!eat(']')) return false;
      }
      leave();
      return true;
    case '{':
      ++p_;
      if (!enter()) return false;
      if (!eat('}')) {
        do {
          if (peek() != '"' || !string(scratch_) || !eat(':') || !skip()) return false;
        } while (eat(','));
        if (!eat('}')) return false;
      }
      leave();
      return true;
    default: {
      std::uint64_t ignored = 0;
      return uint(ignored);
    }
  }
}

// Follows the same grammar as skip() but keeps the result. `out` must be fresh, because elements
// are appended to what it holds. `end` is not set here, and a false return leaves `out` partly
// filled.
bool Scanner::tree(Value& out) {
  switch (peek()) {
    case '"':
      out.kind = Value::Kind::String;
      return string(out.s);
    case 't':
      out.kind = Value::Kind::Bool;
      out.b = true;
      return literal("true");
    case 'f':
      out.kind = Value::Kind::Bool;
      out.b = false;
      return literal("false");
    case 'n':
      out.kind = Value::Kind::Null;
      return literal("null");
    case '[':
      ++p_;
      if (!enter()) return false;
      out.kind = Value::Kind::Array;
      if (!eat(']')) {
        do {
          if (!tree(out.items.emplace_back())) return false;
        } while (eat(','));
        if (!eat(']')) return false;
      }
      leave();
      return true;
    case '{':
      ++p_;
      if (!enter()) return false;
      out.kind = Value::Kind::Object;
      if (!eat('}')) {
        do {
          // The reference stays valid through the nested tree() call, which adds only to lists
          // inside member.second.
          auto& member = out.members.emplace_back();
          if (peek() != '"' || !string(member.first) || !eat(':') || !tree(member.second)) {
            return false;
          }
        } while (eat(','));
        if (!eat('}')) return false;
      }
      leave();
      return true;
    default:
      out.kind = Value::Kind::Uint;
      return uint(out.u);
  }
}

Result<Value> parse_text(std::string_view text, const Context& ctx) {
  std::size_t consumed = 0;
  TreeBuilder builder(&consumed);
  CountingIterator first(text.data(), text.data(), &consumed);
  // Gets no counter, as it only marks the end and must not touch the shared count.
  CountingIterator last(text.data() + text.size(), text.data(), nullptr);
  bool ok = false;
  try {
    // The last two arguments make anything but white space after the value an error and refuse
    // comments.
    ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                   true, false);
  } catch (const std::exception& e) {
    return fail(ctx.format(ReadError{e.what(), consumed}));
  }
  if (!ok) {
    // A callback can refuse without storing an error, as binary() does; the fallback covers that.
    auto e = builder.error().value_or(ReadError{"invalid JSON", consumed});
    return fail(ctx.format(e));
  }
  return builder.take();
}

// Builds the form the parser would, but without setting `end`, as there is no text to point into.
// Binary and discarded values become Null.
Value to_tree(const nlohmann::json& j) {
  Value v;
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      break;
    case nlohmann::json::value_t::boolean:
      v.kind = Value::Kind::Bool;
      v.b = j.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      v.kind = Value::Kind::Uint;
      v.u = j.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_integer: {
      auto i = j.get<std::int64_t>();
      // The same folding as in TreeBuilder, so a 5 held as signed also becomes Uint.
      if (i >= 0) {
        v.kind = Value::Kind::Uint;
        v.u = static_cast<std::uint64_t>(i);
      } else {
        v.kind = Value::Kind::Int;
        v.i = i;
      }
      break;
    }
    case nlohmann::json::value_t::number_float:
      v.kind = Value::Kind::Float;
      v.f = j.get<double>();
      // With no source text at hand, the dumped form serves for quoting the number in errors.
      v.s = j.dump();
      break;
    case nlohmann::json::value_t::string:
      v.kind = Value::Kind::String;
      v.s = j.get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      v.kind = Value::Kind::Array;
      for (const auto& x : j) v.items.push_back(to_tree(x));
      break;
    case nlohmann::json::value_t::object:
      v.kind = Value::Kind::Object;
      for (const auto& [k, x] : j.items()) v.members.emplace_back(k, to_tree(x));
      break;
    case nlohmann::json::value_t::binary:
      break;
  }
  return v;
}

}  // namespace detail

Result<Value> parse(std::string_view text) {
  // The text goes along as the Context so that errors can name a line and column.
  return detail::parse_text(text, detail::Context{text});
}

// Invalid UTF-8 comes out as U+FFFD instead of throwing, and other non-ASCII text is written
// unescaped. ordered_json keeps insertion order, while the nlohmann::json overloads write keys
// sorted.
std::string dump_compact(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
std::string dump_pretty(const nlohmann::ordered_json& j) {
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
std::string dump_compact(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string dump_pretty(const nlohmann::json& j) {
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace brevanto::record
