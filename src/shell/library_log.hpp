// Records that GLib, GTK, GIO, WebKit and the other libraries underneath
// write through GLib's logging: into "launcher.log" under the launcher's own
// filter, at the level they were written with, and on to standard error as
// GLib would have written them.
//
// Target: "Brevanto::glib::<log domain>", for example
// "Brevanto::glib::GLib-GIO" or "Brevanto::glib::Gtk"; a record without a
// domain has "Brevanto::glib".
#pragma once
#include <string>
#include <string_view>

namespace brevanto::shell {

inline constexpr std::string_view kLibraryTarget = "Brevanto::glib";

// The target of a record of `domain` (null or empty: no domain).
std::string library_target(const char* domain);

// Installs the writer; once per process, before the first GLib record.
void forward_library_logs();

}  // namespace brevanto::shell
