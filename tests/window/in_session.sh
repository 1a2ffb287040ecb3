#!/usr/bin/env bash
# Runs one window test in an X display and a session bus of its own. The
# display number starts at a random point so parallel tests rarely meet;
# xvfb-run -a moves on from a number that is taken.
set -euo pipefail
exec xvfb-run -a -n $((100 + RANDOM % 30000)) -s "-screen 0 1280x800x24 -nolisten tcp" \
  dbus-run-session -- "$@"
