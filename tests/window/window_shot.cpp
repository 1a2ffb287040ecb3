// Saves what the window with the given title shows as a PNG file:
//   window_shot <title> <file.png>
// For window tests whose driver cannot take screenshots of its own.
#include <cstdio>

#include "window/x11_image.hpp"

using namespace brevanto::test::x11;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: window_shot <title> <file.png>\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 1;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  auto found = windows_named(d, argv[1]);
  int status = 1;
  if (found.size() == 1) {
    XWindowAttributes a;
    XGetWindowAttributes(d, found[0], &a);
    if (XImage* img = XGetImage(d, found[0], 0, 0, a.width, a.height, AllPlanes, ZPixmap)) {
      write_png(argv[2], img);
      XDestroyImage(img);
      status = 0;
    }
  }
  XCloseDisplay(d);
  return status;
}
