#!/usr/bin/env bash
# Builds the Debian package from a build tree, checks it with lintian (no error, no warning),
# installs it, validates its desktop entry and metainfo, looks for its documents and manual pages,
# starts the installed program headless for 3 seconds, and removes it again.
#   scripts/package-check.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

rm -f "$build"/drovik_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/drovik_*.deb)
echo "package: $deb"
dpkg-deb -f "$deb" Depends

# lintian refuses to be quiet about running as root; that line alone is dropped.
lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2)
echo "lintian: no errors, no warnings"

DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "./$deb" >/dev/null
trap 'DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq drovik >/dev/null 2>&1 || true' EXIT

desktop-file-validate /usr/share/applications/drovik.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.drovik.Drovik.metainfo.xml
for f in /usr/bin/drovik /usr/share/icons/hicolor/scalable/apps/drovik.svg /usr/share/icons/hicolor/48x48/apps/drovik.png \
         /usr/share/doc/drovik/copyright /usr/share/doc/drovik/changelog.gz \
         /usr/share/man/man1/drovik.1.gz /usr/share/man/man1/drovik-simcar.1.gz /usr/share/man/man1/drovik-camprobe.1.gz; do
  [ -e "$f" ] || { echo "missing after install: $f"; exit 1; }
done

# The installed program must start and stay up (a temporary HOME keeps the real settings apart).
home=$(mktemp -d)
status=0
HOME=$home QT_QPA_PLATFORM=offscreen timeout 3 /usr/bin/drovik || status=$?
rm -rf "$home"
if [ "$status" -ne 124 ]; then
  echo "the installed drovik ended early (status $status)"
  exit 1
fi
echo "the installed drovik stayed up for 3 seconds"

DEBIAN_FRONTEND=noninteractive $sudo apt-get purge -y -qq drovik >/dev/null
trap - EXIT
left=$(dpkg -L drovik 2>/dev/null || true)
if [ -e /usr/bin/drovik ] || [ -n "$left" ]; then
  echo "files left after removal"
  exit 1
fi
echo "package check: installed, validated, ran and removed cleanly"
