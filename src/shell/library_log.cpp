#include "shell/library_log.hpp"

#include <glib.h>

#include <cctype>
#include <cstring>

#include "core/log.hpp"

namespace brevanto::shell {
namespace {

log::Level level_of(GLogLevelFlags flags) {
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return log::Level::Error;
  if (flags & G_LOG_LEVEL_WARNING) return log::Level::Warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return log::Level::Info;
  return log::Level::Debug;
}

std::string_view field_text(const GLogField& f) {
  if (f.value == nullptr) return {};
  const char* text = static_cast<const char*>(f.value);
  return f.length < 0 ? std::string_view(text) : std::string_view(text, f.length);
}

// One record is one line of the log: a line break inside a library's text
// must not start what reads as a record of its own.
std::string one_line(std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.remove_suffix(1);
  }
  std::string out(message);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) {
  const char* domain = nullptr;
  std::string domain_text;
  std::string_view message;
  for (gsize i = 0; i < n; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) {
      domain_text = std::string(field_text(fields[i]));
      domain = domain_text.c_str();
    } else if (std::strcmp(fields[i].key, "MESSAGE") == 0) {
      message = field_text(fields[i]);
    }
  }
  const log::Level level = level_of(flags);
  const std::string target = library_target(domain);
  if (log::enabled(level, target)) log::write(level, target, one_line(message));
  // GLib ends the process after a fatal record: give the line its chance.
  if (flags & G_LOG_FLAG_FATAL) (void)log::flush_for(log::kExitFlush);
  return g_log_writer_default(flags, fields, n, nullptr);
}

}  // namespace

std::string library_target(const char* domain) {
  std::string target(kLibraryTarget);
  if (domain == nullptr || *domain == '\0') return target;
  // What the filter cannot name becomes "_", so every domain has a target
  // that a directive can select.
  std::string name(domain);
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') c = '_';
  }
  if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') name.insert(0, "_");
  return target + "::" + name;
}

void forward_library_logs() {
  g_log_set_writer_func(write_record, nullptr, nullptr);
}

}  // namespace brevanto::shell
