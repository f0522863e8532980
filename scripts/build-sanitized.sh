#!/usr/bin/env bash
# Configures and builds a sanitizer tree, all of it or the targets named:
#   scripts/build-sanitized.sh address [TARGET...]   # build-asan: AddressSanitizer and
#                                                    # UndefinedBehaviorSanitizer, with the fuzz targets
#   scripts/build-sanitized.sh thread [TARGET...]    # build-tsan: ThreadSanitizer
# The test command's sanitizer passes and scripts/fuzz.sh build here, so the tests and the fuzzers
# share one AddressSanitizer tree.
#
# Why these flags:
# - clang compiles the AddressSanitizer tree in about half the time of g++ (its precompiled
#   headers are a fifth of the size), and libFuzzer comes with it. The ThreadSanitizer tree is
#   g++'s: clang 14's ThreadSanitizer runtime stops every test that starts a program (Qt starts
#   it with clone(), after which the runtime fails its own check, "tsan_rtl.cpp:234"). The
#   release tree is g++'s, as Debian's.
# - Debug keeps Qt's own bounds checks in inline code (a read past a string's end that stays
#   inside its allocation escapes AddressSanitizer); -g1 gives the reports' stacks their lines
#   (no more is read); -O1 keeps the fuzzing fast.
# - DROVIK_FUZZ: the libraries that the fuzzers steer by carry libFuzzer's coverage; in a test
#   program, which is not linked with libFuzzer, the sanitizer's runtime takes the coverage calls.
# - Unity builds: a library's sources compile a batch to a file, in a third of the processor time
#   (see scripts/test.sh); these trees are built whole more often than a source is changed.
set -euo pipefail
cd "$(dirname "$0")/.."
sanitizer=${1:?"usage: scripts/build-sanitized.sh address|thread [TARGET...]"}
shift
options=(-DCMAKE_BUILD_TYPE=Debug -DDROVIK_WERROR=ON -DDROVIK_BENCH=OFF -DCMAKE_UNITY_BUILD=ON)
case $sanitizer in
  address)
    dir=build-asan
    compiler=$(command -v clang++-14 || command -v clang++ || true)
    if [ -z "$compiler" ]; then
      echo "build-sanitized: clang++ is missing (scripts/deps.sh installs it)" >&2
      exit 1
    fi
    options+=(-DCMAKE_CXX_COMPILER="$compiler" -DDROVIK_SANITIZE=address,undefined -DDROVIK_FUZZ=ON
              "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1") ;;
  thread)
    dir=build-tsan
    options+=(-DCMAKE_CXX_COMPILER=g++ -DDROVIK_SANITIZE=thread "-DCMAKE_CXX_FLAGS_DEBUG=-g1") ;;
  *)
    echo "build-sanitized: no sanitizer '$sanitizer' (address or thread)" >&2
    exit 1 ;;
esac
exec scripts/build.sh "$dir" "${options[@]}" -- "$@"
