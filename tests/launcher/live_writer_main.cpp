// The child of the crash test: accepts signed live documents of rising
// revisions (with a refused older one now and then) as fast as it can, and
// prints "ready" once it is set up and then each revision once its
// acceptance has returned. The parent kills it at a random moment and checks
// what the files hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "launcher/live.hpp"
#include "support/fake_app.hpp"
#include "support/test_keys.hpp"

int main(int argc, char** argv) {
  namespace live = brevanto::launcher::live;
  using brevanto::test::TestKey;
  if (argc != 2) return 2;
  std::uint32_t revision = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  brevanto::test::FakeApp app;
  // A body of some size, so a torn write would be likely to show.
  std::string padding;
  for (int i = 0; i < 400; ++i) padding += fmt::format(",\"text.{}\":\"строка {}\"", i, i);
  auto copy = [&](std::uint32_t r) {
    std::string body = fmt::format(R"({{"revision":{},"ui":{{"r":"{}"{}}}}})", r, r, padding);
    return live::SignedLive{body, brevanto::test::signature_doc(TestKey::ContentPrimary, body)};
  };
  std::printf("ready\n");
  std::fflush(stdout);
  for (;; ++revision) {
    if (!live::remember(app, copy(revision))) return 3;
    std::printf("%u\n", revision);
    std::fflush(stdout);
    if (revision % 4 == 0 && revision > 2 && live::remember(app, copy(revision - 2))) return 4;
  }
}
