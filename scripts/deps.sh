#!/usr/bin/env bash
# Installs the Debian 12 packages Drovik needs to build, run and test, when they are missing.
set -euo pipefail
packages=(cmake ninja-build g++ qt6-base-dev libgl-dev fonts-dejavu-core
          xvfb xauth xdotool imagemagick
          openbox wmctrl x11-utils
          dpkg-dev desktop-file-utils appstream python3)
packages+=(lintian help2man)             # scripts/package-check.sh; the tools' manual pages
packages+=(build-essential debhelper devscripts)  # dpkg-buildpackage with dh; hardening-check
packages+=(sway qt6-wayland)             # scripts/wayland-test.sh: the window's tests under Wayland
packages+=(iproute2)                     # ss: scripts/run.sh names the program that holds a port
packages+=(iptables)                     # tst_linkfade: packet loss in a network namespace
packages+=(g++-mingw-w64-x86-64-posix)   # scripts/windows-syntax.sh: the Windows branches compile
packages+=(clang libclang-rt-14-dev)     # the sanitizer trees and the fuzzers (scripts/build-sanitized.sh)
packages+=(ccache)                       # a second build of a tree, or of the package, reuses the first's objects
packages+=(libjpeg62-turbo-dev)          # the camera picture's codec
packages+=(libsdl2-dev)                  # the game pad: SDL2's game controller API
packages+=(libxcb1-dev)                  # the window's focus as the X server tells it
packages+=(dbus-daemon)                  # tests/shared/on-xvfb.sh: the real-window tests' session bus
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
