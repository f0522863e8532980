#!/usr/bin/env bash
# Compiles every source file of the program's libraries for Windows with mingw-w64, syntax only
# (nothing is linked), against the Qt headers installed for Linux, so that the Windows branches
# (Winsock, the Win32 file calls) stay compile-ready and no POSIX-only call creeps into shared
# code. Needs Debian's g++-mingw-w64-x86-64-posix (scripts/deps.sh installs it).
#
# Why these flags:
# - The Qt headers choose their Windows branches from the compiler's own _WIN32 (Q_OS_WIN comes
#   from qsystemdetection.h), so the Linux build's qconfig.h does no harm: its features describe
#   Qt's own build and reach only Qt's private code.
# - QT_STATIC: in a shared build every Qt class is declared dllimport on Windows, and some
#   friends in the 6.4 headers are then "redeclared without dllimport" (a warning, an error with
#   -Werror). Nothing is linked here, so static declarations check the same code.
# - -isystem for Qt: warnings inside Qt's headers are not ours; our own files get the warnings
#   of the Linux build, as errors.
# - UNICODE, _UNICODE, WIN32, WIN64: what Qt's CMake gives every Windows target (the W calls of
#   the Win32 API by default); _WIN32_WINNT 0x0A00: Qt 6 runs on Windows 10 and later.
set -euo pipefail
cd "$(dirname "$0")/.."
compiler=x86_64-w64-mingw32-g++-posix
if ! command -v "$compiler" >/dev/null; then
  echo "windows-syntax: $compiler is missing (scripts/deps.sh installs it)" >&2
  exit 1
fi
qt=/usr/include/x86_64-linux-gnu/qt6
flags=(-std=c++20 -Wall -Wextra -Werror
       -DQT_STATIC -DUNICODE -D_UNICODE -DWIN32 -DWIN64 -D_WIN32_WINNT=0x0A00
       -I. -isystem "$qt" -isystem "$qt/QtCore" -isystem "$qt/QtGui" -isystem "$qt/QtWidgets")
# The OS layer's POSIX, Linux and X11 files (*_unix.cpp, *_linux.cpp, *_xcb.cpp) are left out:
# their Windows twins (*_win.cpp, *_other.cpp) stand in.
files=()
for f in platform/core/*.cpp platform/widgets/*.cpp platform/pad/*.cpp link/*.cpp drive/*.cpp drive/window/*.cpp \
         camera/*.cpp camera/window/*.cpp shell/*.cpp; do
  [[ $f == *_unix.cpp || $f == *_linux.cpp || $f == *_xcb.cpp ]] || files+=("$f")
done

# Qt's headers are most of the work: every Qt header the sources name goes into one precompiled
# header, built once with the same flags, which halves the time of the whole check.
pch=$(mktemp -d)
trap 'rm -rf "$pch"' EXIT

# libjpeg-turbo's headers (the camera picture's codec) are plain C, the same on Windows but for
# jconfig.h, which only names features: Debian's stand in, from a folder of their own, so that no
# other Linux header is seen.
mkdir "$pch/jpeg"
for h in /usr/include/jpeglib.h /usr/include/jerror.h /usr/include/jmorecfg.h /usr/include/*/jconfig.h; do
  ln -s "$h" "$pch/jpeg/"
done
flags+=(-isystem "$pch/jpeg")

# SDL2's headers (the game pad) are the same on Windows but for SDL_config.h, which Debian points
# at its Linux build's. A config of the few features SDL's public headers ask about on Windows
# with mingw-w64 stands in for it, beside copies of the other headers in a folder of their own
# (copies: the compiler looks for "SDL_config.h" beside the real file of a link).
mkdir "$pch/sdl"
cp /usr/include/SDL2/*.h "$pch/sdl/"
cat >"$pch/sdl/SDL_config.h" <<'CONFIG'
#ifndef SDL_config_h_
#define SDL_config_h_
#include "SDL_platform.h"
#define SIZEOF_VOIDP 8
#define HAVE_LIBC 1
#define HAVE_CTYPE_H 1
#define HAVE_FLOAT_H 1
#define HAVE_INTTYPES_H 1
#define HAVE_LIMITS_H 1
#define HAVE_MALLOC_H 1
#define HAVE_MATH_H 1
#define HAVE_STDARG_H 1
#define HAVE_STDDEF_H 1
#define HAVE_STDINT_H 1
#define HAVE_STDIO_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRING_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_WCHAR_H 1
#define STDC_HEADERS 1
#endif
CONFIG
flags+=(-isystem "$pch/sdl")

# The version header is made by CMake at configuration; the same words from the top CMakeLists'
# project() line stand in for it here.
version=$(sed -n 's/^project(Drovik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
IFS=. read -r major minor _ <<<"$version"
mkdir -p "$pch/generated/platform/console"
sed -e "s/@PROJECT_VERSION@/$version/" -e "s/@PROJECT_VERSION_MAJOR@/$major/" \
    -e "s/@PROJECT_VERSION_MINOR@/$minor/" platform/console/Version.h.in \
    >"$pch/generated/platform/console/Version.h"
flags+=(-I "$pch/generated")
cat platform/core/* platform/widgets/* platform/pad/* link/* drive/*.* drive/window/* camera/*.* camera/window/* shell/* |
  grep -o '^#include <Q[A-Za-z]*>' | sort -u >"$pch/qt.h"
"$compiler" "${flags[@]}" -x c++-header "$pch/qt.h" -o "$pch/qt.h.gch"

# The compiler names the file of every error; xargs goes on with the others and fails at the end.
if printf '%s\0' "${files[@]}" |
   xargs -0 -P "$(nproc)" -n 1 "$compiler" "${flags[@]}" -fsyntax-only -Winvalid-pch -include "$pch/qt.h"; then
  echo "windows-syntax: ${#files[@]} files compile for Windows"
else
  echo "windows-syntax: some files do not compile for Windows (see above)" >&2
  exit 1
fi
