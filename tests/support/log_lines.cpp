/*
 * Checks log lines against one strict layout and splits them into time, level, target and message.
 * The first 34 characters have fixed places, the target runs from there to the first colon
 * followed by a space, and the message is the rest. Reading a whole file applies this to each
 * line.
 */
#include "support/log_lines.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "support/temp_home.hpp"

namespace brevanto::test {
namespace {

// The length is checked first, so a short line fails here and is not read past its end.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Takes names joined by "::", the first beginning with "Brevanto". An empty part fails, so
// "Brevanto::" is refused, as is a single colon.
bool valid_target(std::string_view t) {
  if (t.substr(0, 8) != "Brevanto") return false;
  std::size_t i = 0;
  for (;;) {
    std::size_t start = i;
    // Library domains keep their hyphens ("Brevanto::glib::GLib-GIO").
    while (i < t.size() && (std::isalnum(static_cast<unsigned char>(t[i])) || t[i] == '_' ||
                            (t[i] == '-' && i > start))) {
      ++i;
    }
    if (i == start) return false;
    if (i == t.size()) return true;
    if (t.substr(i, 2) != "::") return false;
    i += 2;
  }
}

}  // namespace

std::optional<LogLine> parse_log_line(std::string_view s) {
  // 0123456789012345678901234567
  // 2026-01-31T08:05:09.123456Z LEVEL target: message
  int y, mo, d, h, mi, se, us;
  // The order matters: substr throws when it starts past the end, and each check that passes
  // proves the line long enough for the next one.
  if (!digits(s, 0, 4, y) || s.substr(4, 1) != "-" || !digits(s, 5, 2, mo) ||
      s.substr(7, 1) != "-" || !digits(s, 8, 2, d) || s.substr(10, 1) != "T" ||
      !digits(s, 11, 2, h) || s.substr(13, 1) != ":" || !digits(s, 14, 2, mi) ||
      s.substr(16, 1) != ":" || !digits(s, 17, 2, se) || s.substr(19, 1) != "." ||
      !digits(s, 20, 6, us) || s.substr(26, 2) != "Z ") {
    return std::nullopt;
  }
  // Second 60 is let through for a leap second; timegm carries it into the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  LogLine line;
  line.level = std::string(s.substr(28, 5));
  if (line.level != "TRACE" && line.level != "DEBUG" && line.level != " INFO" &&
      line.level != " WARN" && line.level != "ERROR") {
    return std::nullopt;
  }
  if (s.substr(33, 1) != " ") return std::nullopt;
  // The space in the search skips the "::" inside a target: for "Brevanto::x: message" the colon
  // is found at 45 and the message starts at 47.
  std::size_t colon = s.find(": ", 34);
  if (colon == std::string_view::npos) return std::nullopt;
  line.target = std::string(s.substr(34, colon - 34));
  if (!valid_target(line.target)) return std::nullopt;
  line.message = std::string(s.substr(colon + 2));
  std::tm tm{};
  // A tm counts years from 1900 and months from 0, so January 2026 is 126 and 0. timegm then reads
  // the fields as UTC, whatever the local time zone.
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = se;
  line.when = std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::microseconds(us);
  return line;
}

std::vector<LogLine> read_log(const std::filesystem::path& file) {
  std::vector<LogLine> out;
  for (const auto& l : read_lines(file)) {
    auto parsed = parse_log_line(l);
    // Does not end the test, so the later lines are still read.
    EXPECT_TRUE(parsed) << "not a log line: " << l;
    if (parsed) out.push_back(std::move(*parsed));
  }
  return out;
}

}  // namespace brevanto::test
