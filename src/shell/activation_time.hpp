// The time stamp a window request carries when no user event caused it (a
// second start of the program, a request from the core): the window
// server's time now, so the window manager takes it as the newest request
// and does not refuse it as focus stealing. Apart from the shell because
// the X11 headers' macros clash with our names.
#pragma once
#include <gtk/gtk.h>

namespace brevanto::shell {

guint32 activation_time(GtkWindow* win);

}  // namespace brevanto::shell
