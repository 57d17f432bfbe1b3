#!/usr/bin/env bash
# Renders the extension's icon (packaging/extension/icon.svg) at the sizes
# its manifest names, into extension/icons/. Run it after changing the SVG
# and commit the PNG files; the extension tests check that they match.
set -euo pipefail
cd "$(dirname "$0")/.."
for size in 16 32 48 128; do
  rsvg-convert --width "$size" --height "$size" packaging/extension/icon.svg \
    --output "extension/icons/icon-$size.png"
done
