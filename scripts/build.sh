#!/usr/bin/env bash
# Configures and builds one build tree, all of it or the targets named after "--":
#   scripts/build.sh DIR [cmake options...] [-- TARGET...]
set -euo pipefail
dir=${1:-build}
shift || true
options=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  options+=("$1")
  shift
done
[ $# -gt 0 ] && shift # the "--"
targets=()
for t in "$@"; do
  targets+=(--target "$t")
done
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$(dirname "$0")/.." -B "$dir" -G Ninja "${launcher[@]}" "${options[@]}" >/dev/null
cmake --build "$dir" -j"$(nproc)" "${targets[@]}"
