#!/usr/bin/env bash
# Runs a command on an X server of its own: Xvfb picks a free display itself (-displayfd), so
# tests running side by side, or beside another session's X servers, never share one. (xvfb-run -a
# guesses a free number first and starts the server after, so two at once can end on the same
# display, where the second window manager exits at once.)
#   on-xvfb.sh COMMAND [ARGS...]
set -euo pipefail
work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 300); do
  display=$(head -n 1 "$work/display" 2>/dev/null || true)
  [ -n "$display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "on-xvfb: Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[ -n "$display" ] || { echo "on-xvfb: Xvfb named no display within 30 s" >&2; exit 1; }
DISPLAY=:$display "$@"
