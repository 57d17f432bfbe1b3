#!/usr/bin/env bash
# Regenerates src/common/unicode_table.inc, the Unicode properties that
# saved file names are cleaned and cut with, from the ICU of this machine
# (Debian's libicu-dev). tests/unicode checks the table against ICU.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
# shellcheck disable=SC2046
g++ -std=c++20 -O1 -o "$TMP/gen" "$ROOT/scripts/gen_unicode_table.cpp" $(pkg-config --cflags --libs icu-uc)
"$TMP/gen" >"$ROOT/src/common/unicode_table.inc"
