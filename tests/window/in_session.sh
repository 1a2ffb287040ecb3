#!/usr/bin/env bash
# Runs one window test in an X display and a session bus of its own. The
# display number starts at a random point so parallel tests rarely meet;
# xvfb-run -a moves on from a number that is taken. The session's run-time
# folder is its own too: the services its bus starts on demand (the
# accessibility bus of every GTK program, the document portal) put their
# sockets and mounts there, and parallel sessions must not meet in them.
set -uo pipefail
runtime=$(mktemp -d "${TMPDIR:-/tmp}/brevanto-session-XXXXXX")
chmod 700 "$runtime"
XDG_RUNTIME_DIR=$runtime xvfb-run -a -n $((100 + RANDOM % 30000)) \
  -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session \
  --dbus-daemon="$(dirname "$0")/quiet-dbus-daemon" -- "$@"
status=$?
# The bus's services end with it, a moment later (the portal's mount goes
# with its process).
for _ in $(seq 25); do
  rm -rf "$runtime" 2>/dev/null && break
  sleep 0.2
done
exit $status
