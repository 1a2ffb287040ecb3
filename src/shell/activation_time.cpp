/*
 * Asks the X server for its time when the window is realized on X11, and otherwise gives
 * GDK_CURRENT_TIME.
 */
#include "shell/activation_time.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace brevanto::shell {

guint32 activation_time(GtkWindow* win) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(win));
  if (w != nullptr && GDK_IS_X11_WINDOW(w)) return gdk_x11_get_server_time(w);
#endif
  (void)win;
  return GDK_CURRENT_TIME;
}

}  // namespace brevanto::shell
