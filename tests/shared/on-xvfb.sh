#!/usr/bin/env bash
# Runs a command on an X server of its own: Xvfb picks a free display itself (-displayfd), so
# tests running side by side, or beside another session's X servers, never share one. (xvfb-run -a
# guesses a free number first and starts the server after, so two at once can end on the same
# display, where the second window manager exits at once.)
#
# The command gets a session bus of its own too, as a desktop session has. Without one, libdbus
# (asked by Qt at start and by SDL when the game pad starts) forks the program to launch a bus
# (dbus-launch --autolaunch) and waits for that child. A fork from a threaded program built with
# AddressSanitizer (clang 14) can leave the child stuck on the allocator's lock, which another
# thread held at the fork, before it reaches its exec: the window's thread then waits for ever.
#   on-xvfb.sh COMMAND [ARGS...]
set -euo pipefail
work=$(mktemp -d)
xvfb=
bus=
end() {
  local p
  for p in $bus $xvfb; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap end EXIT

# The first line a server writes to FILE once it is ready; fails if the server ends first (its
# log told), and ends the script if it stays silent.
first_line() {
  local file=$1 pid=$2 what=$3 log=$4 line
  for _ in $(seq 300); do
    line=$(head -n 1 "$file" 2>/dev/null || true)
    [ -n "$line" ] && { echo "$line"; return 0; }
    kill -0 "$pid" 2>/dev/null || { echo "on-xvfb: $what did not start:" >&2; cat "$log" >&2; return 1; }
    sleep 0.1
  done
  echo "on-xvfb: $what named no address within 30 s" >&2
  exit 1
}

# Xvfb compiles its keymap into a file named after its display number (server-N.xkm in
# /var/lib/xkb). An X server in another network namespace can have the same number, and two
# starting at once spoil each other's file ("Failed to compile keymap"): such a start is tried
# again, three times at most.
for try in 1 2 3; do
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  display=$(first_line "$work/display" "$xvfb" Xvfb "$work/xvfb.log") && break
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  xvfb=
  [ "$try" -lt 3 ] || exit 1
done
dbus-daemon --session --nofork --nopidfile --print-address=4 4>"$work/bus" 2>"$work/bus.log" &
bus=$!
address=$(first_line "$work/bus" "$bus" dbus-daemon "$work/bus.log") || exit 1
DISPLAY=:$display DBUS_SESSION_BUS_ADDRESS=$address "$@"
