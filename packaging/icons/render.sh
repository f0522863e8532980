#!/usr/bin/env bash
# Renders the icon's PNG sizes from drovik.svg (needs rsvg-convert from librsvg2-bin). The PNGs
# are committed; run this again only after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" drovik.svg -o "drovik-$size.png"
done
