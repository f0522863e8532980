#!/usr/bin/env bash
# Builds and runs the full soak of the controller against the simulated car:
#   scripts/soak.sh [BUILD_DIR] [drovik-soak options...]
# e.g. scripts/soak.sh build --stream-seconds 120 --toggles 200 --restarts 10
# Defaults: 600 s of streaming, 500 camera toggles, 20 car restarts (about 20 minutes).
# It uses 127.0.0.1 ports 9001 and 7777: nothing else may listen on them meanwhile.
# Prints 'figure: value' lines; exits non-zero when a check fails.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
if [[ $# -gt 0 && $1 != -* ]]; then
  dir=$1
  shift
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$dir" -G Ninja "${launcher[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target drovik-soak drovik-simcar
QT_QPA_PLATFORM=offscreen exec "$dir/bin/drovik-soak" "$@"
