#!/usr/bin/env bash
# Runs the window's Qt tests (ctest label "window") under Wayland, in a headless sway: Debian's
# default desktop is GNOME on Wayland, where Qt's Wayland plugin behaves otherwise than its X11
# and offscreen ones (activation, dialogs' parents). sway does not run as root: as root, the
# tests run as the user drovik-wayland, made here if missing.
#   scripts/wayland-test.sh [BUILD_DIR]     (the tests built: scripts/build.sh BUILD_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
scripts/deps.sh

tests=$(ctest --test-dir "$build" -N -L '^window$' | sed -n 's/^ *Test *#[0-9]*: //p')
[ -n "$tests" ] || { echo "no window tests in $build"; exit 1; }

as_user=()
runtime=$(mktemp -d)
if [ "$(id -u)" -eq 0 ]; then
  user=drovik-wayland
  id "$user" >/dev/null 2>&1 || useradd --system --user-group --no-create-home --shell /usr/sbin/nologin "$user"
  chown "$user:" "$runtime"
  as_user=(runuser -u "$user" --)
fi
chmod 700 "$runtime"

# Every window floats at the size it asks for: a tiled window would be stretched to the output.
config=$runtime/sway.conf
cat >"$config" <<'CONFIG'
output HEADLESS-1 resolution 1920x1080
for_window [title=".*"] floating enable
CONFIG
chmod 644 "$config"

wayland=(env -i PATH="$PATH" LANG=C.UTF-8 HOME="$runtime" XDG_RUNTIME_DIR="$runtime"
         WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman)
"${as_user[@]}" "${wayland[@]}" sway --config "$config" >"$runtime/sway.log" 2>&1 &
sway_pid=$!
trap 'kill "$sway_pid" 2>/dev/null || true; wait "$sway_pid" 2>/dev/null || true; rm -rf "$runtime"' EXIT
for _ in $(seq 100); do
  display=$(cd "$runtime" && ls wayland-[0-9] 2>/dev/null | head -n 1 || true)
  [ -n "$display" ] && break
  kill -0 "$sway_pid" 2>/dev/null || { cat "$runtime/sway.log"; echo "sway ended"; exit 1; }
  sleep 0.1
done
[ -n "$display" ] || { cat "$runtime/sway.log"; echo "sway made no Wayland socket"; exit 1; }

failed=()
start=$SECONDS
for test in $tests; do
  if "${as_user[@]}" "${wayland[@]}" WAYLAND_DISPLAY="$display" QT_QPA_PLATFORM=wayland TMPDIR="$runtime" \
      timeout 300 "$build/bin/$test" >"$runtime/$test.log" 2>&1; then
    echo "wayland: $test passed"
  else
    echo "wayland: $test FAILED"
    tail -n 30 "$runtime/$test.log"
    failed+=("$test")
  fi
done
echo "wayland: $(wc -w <<<"$tests") tests in $((SECONDS - start)) s"
[ ${#failed[@]} -eq 0 ] || { echo "failed under Wayland: ${failed[*]}"; exit 1; }
