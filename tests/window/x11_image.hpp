// What window tests need of the screen: the windows by title, a pixel, a
// window's image written as a PNG file (RGB, 8 bits), and the program's
// window saved among the build's screenshots.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace brevanto::test::x11 {

struct Rgb {
  int r, g, b;
};

inline std::vector<Window> windows_named(Display* d, const std::string& title) {
  std::vector<Window> out;
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name) {
      if (title == name) out.push_back(children[i]);
      XFree(name);
    }
  }
  if (children) XFree(children);
  return out;
}

inline Rgb pixel(XImage* img, int x, int y) {
  unsigned long p = XGetPixel(img, x, y);
  return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
          static_cast<int>(p & 0xff)};
}

inline void write_png(const std::filesystem::path& file, XImage* img) {
  const int w = img->width, h = img->height;
  std::string raw;
  raw.reserve(static_cast<std::size_t>(h) * (w * 3 + 1));
  for (int y = 0; y < h; ++y) {
    raw.push_back('\0');
    for (int x = 0; x < w; ++x) {
      Rgb c = pixel(img, x, y);
      raw.push_back(static_cast<char>(c.r));
      raw.push_back(static_cast<char>(c.g));
      raw.push_back(static_cast<char>(c.b));
    }
  }
  uLongf size = compressBound(raw.size());
  std::string z(size, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            raw.size(), 6);
  z.resize(size);
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    std::string body = type + data;
    auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc);
  };
  std::string ihdr = be32(static_cast<std::uint32_t>(w)) + be32(static_cast<std::uint32_t>(h)) +
                     std::string{8, 2, 0, 0, 0};
  std::ofstream out(file, std::ios::binary);
  out << std::string("\x89PNG\r\n\x1a\n", 8) << chunk("IHDR", ihdr) << chunk("IDAT", z)
      << chunk("IEND", "");
}

#ifdef BREVANTO_BUILD_DIR
// The program's window, taken from the X server, as
// window-screenshots/<name>.png in the build folder; false when there is not
// exactly one such window. The driver's own screenshot makes the web view
// tear its script engine down under the sanitizers.
inline bool shoot_window(const std::string& name) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  bool written = false;
  auto found = windows_named(d, "Minecraft Brevanto");
  if (found.size() == 1) {
    XWindowAttributes a{};
    XGetWindowAttributes(d, found[0], &a);
    if (XImage* img = XGetImage(d, found[0], 0, 0, a.width, a.height, AllPlanes, ZPixmap)) {
      std::filesystem::path dir = std::filesystem::path(BREVANTO_BUILD_DIR) / "window-screenshots";
      std::filesystem::create_directories(dir);
      write_png(dir / (name + ".png"), img);
      XDestroyImage(img);
      written = true;
    }
  }
  XCloseDisplay(d);
  return written;
}
#endif

}  // namespace brevanto::test::x11
