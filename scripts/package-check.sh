#!/usr/bin/env bash
# Builds the Debian package the Debian way (dpkg-buildpackage, from a clean copy of the sources)
# and checks it without touching the system's package database, so that an installed drovik
# stays as it is: lintian -I --pedantic without a tag, hardening on every program, then the
# package unpacked into a throw-away root, where its files, desktop entry, metainfo, manual pages
# and versions are checked and the program is started headless for 3 seconds.
#   scripts/package-check.sh [BUILD_DIR]     (the package is made in BUILD_DIR/package)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$PWD/$build/package
# The same place every time: ccache then finds the previous package build's objects.
src=$work/drovik
rm -rf "$work"
mkdir -p "$src"
# The sources as a fresh clone has them (tracked files, and new ones not yet committed), without
# any build tree.
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$src"
command -v ccache >/dev/null && export CMAKE_CXX_COMPILER_LAUNCHER=ccache
# The check's build goes without debug information and so without the debug symbols package
# (-dbgsym): GCC makes the same code with or without -g, and the package ships its programs
# stripped, so what is checked is the same; the debug information would cost a good part of the
# compile time, and dwz's and the -dbgsym package's work after it.
export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }noddebs"
export DEB_CXXFLAGS_STRIP=-g
(cd "$src" && dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) || {
  tail -n 40 "$work/build.log"
  echo "dpkg-buildpackage failed (the whole log: $work/build.log)"
  exit 1
}
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
deb=$(ls "$work"/drovik_"$version"_*.deb)
changes=$(ls "$work"/drovik_"$version"_*.changes)
echo "package: $deb"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
echo "Recommends: $(dpkg-deb -f "$deb" Recommends)"

# Every tag fails, the informational and pedantic ones too. lintian refuses to be quiet about
# running as root; that line alone is dropped.
lintian -I --pedantic --fail-on error,warning,info,pedantic "$changes" 2> >(grep -v 'running with root privileges' >&2)
echo "lintian -I --pedantic: no tags"

root=$(mktemp -d)
home=$(mktemp -d)
trap 'rm -rf "$root" "$home"' EXIT
dpkg-deb -x "$deb" "$root"

# Every compile of the package's build had the hardening flags...
compiles=$(grep -E -- ' -o [^ ]+\.o -c ' "$work/build.log" || true)
[ -n "$compiles" ] || { echo "no compile lines in $work/build.log"; exit 1; }
for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong; do
  bare=$(grep -v -c -- "$flag" <<<"$compiles" || true)
  [ "$bare" -eq 0 ] || { echo "$bare compiles without $flag (see $work/build.log)"; exit 1; }
done
# ...and every program shows them. Debian 12's dpkg-buildflags gives no control-flow protection
# (-fcf-protection; later Debian releases do), so hardening-check is not asked for it.
programs=(drovik drovik-simcar drovik-camprobe)
for program in "${programs[@]}"; do
  hardening-check --quiet --nocfprotection "$root/usr/bin/$program"
done
echo "hardening: every compile fortified and stack-protected; every program PIE, full RELRO and BIND_NOW"

for f in usr/share/applications/drovik.desktop usr/share/metainfo/org.drovik.Drovik.metainfo.xml \
         usr/share/icons/hicolor/scalable/apps/drovik.svg usr/share/icons/hicolor/48x48/apps/drovik.png \
         usr/share/doc/drovik/copyright usr/share/doc/drovik/changelog.gz usr/share/doc/drovik/README.md.gz; do
  [ -e "$root/$f" ] || { echo "missing from the package: /$f"; exit 1; }
done
desktop-file-validate "$root/usr/share/applications/drovik.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.drovik.Drovik.metainfo.xml"

# One version: the package's, every program's --version and every manual page's.
for program in "${programs[@]}"; do
  said=$("$root/usr/bin/$program" --version)
  [ "$said" = "$program $version" ] || { echo "$program --version says '$said', the package is $version"; exit 1; }
  page=$root/usr/share/man/man1/$program.1.gz
  [ -e "$page" ] || { echo "missing from the package: the manual page of $program"; exit 1; }
  zcat "$page" | grep -q "^\.TH .*\"$program $version\"" ||
    { echo "the manual page of $program does not name version $version"; exit 1; }
done
echo "versions: the package, --version and the manual pages all say $version"

# The packaged program must start and stay up (a temporary HOME keeps the real settings apart).
status=0
HOME=$home XDG_RUNTIME_DIR=$home QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/bin/drovik" || status=$?
if [ "$status" -ne 124 ]; then
  echo "the packaged drovik ended early (status $status)"
  exit 1
fi
echo "package check: built, lintian-clean, hardened, unpacked, validated, and ran for 3 seconds"
