// Reference for the second-start benchmark: the least GtkApplication that
// keeps one instance over the session bus. The first start shows a window;
// a later start hands its activation to the first and ends with 0.
#include <gtk/gtk.h>

namespace {

void activate(GtkApplication* app, gpointer) {
  if (GList* windows = gtk_application_get_windows(app)) {
    gtk_window_present(GTK_WINDOW(windows->data));
    return;
  }
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), "Brevanto reference");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 600);
  gtk_widget_show_all(window);
}

}  // namespace

int main(int argc, char** argv) {
  GtkApplication* app =
      gtk_application_new("com.corvalen.brevanto.reference", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(activate), nullptr);
  int status = g_application_run(G_APPLICATION(app), argc, argv);
  g_object_unref(app);
  return status;
}
