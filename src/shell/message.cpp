#include "shell/message.hpp"

#include <cstddef>

#include "commands.hpp"
#include "core/record.hpp"

namespace brevanto::shell {
namespace {

using nlohmann::json;

// The last member of that name, as for any JSON object.
const record::Value* member(const record::Value& object, std::string_view key) {
  const record::Value* found = nullptr;
  for (const auto& [k, v] : object.members) {
    if (k == key) found = &v;
  }
  return found;
}

// Reads the secret and the command name from the top level of a message that
// does not parse as a whole. Nested values are only counted, never kept, so
// any depth costs a bit of the parser's own state per level and no stack.
class Head {
 public:
  std::optional<std::string> token;
  std::optional<std::string> command;

  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::number_integer_t) { return true; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t, const json::string_t&) { return true; }
  bool binary(json::binary_t&) { return true; }
  bool string(json::string_t& s) {
    if (depth_ == 1 && top_is_object_) {
      if (key_ == "t") token = s;
      if (key_ == "c") command = s;
    }
    return true;
  }
  bool key(json::string_t& k) {
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool start_object(std::size_t) { return open(true); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  bool open(bool object) {
    if (depth_++ == 0) top_is_object_ = object;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  std::string key_;
};

}  // namespace

Message read_message(std::string_view text) {
  Message m;
  auto tree = record::parse(text);
  if (!tree) {
    Head head;
    try {
      (void)json::sax_parse(text.begin(), text.end(), &head, json::input_format_t::json, true,
                            false);
    } catch (const std::exception&) {
      // What was read before the fault stands.
    }
    m.token = std::move(head.token);
    m.command = head.command.value_or("");
    m.args = fail(commands::malformed_args(m.command, tree.error()));
    return m;
  }
  if (tree->kind != record::Value::Kind::Object) return m;
  if (const auto* t = member(*tree, "t"); t && t->kind == record::Value::Kind::String)
    m.token = t->s;
  if (const auto* c = member(*tree, "c"); c && c->kind == record::Value::Kind::String) {
    m.command = c->s;
  }
  if (const auto* a = member(*tree, "a")) {
    // Within the depth limit now: the copy's recursion is bounded.
    json args;
    (void)record::detail::Reader<json>::read(*a, args);
    m.args = std::move(args);
  }
  return m;
}

}  // namespace brevanto::shell
