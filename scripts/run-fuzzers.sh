#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a short while (default 20 s
# each), starting from the seeds and dictionaries of scripts/fuzz-common.sh
# (the corpus PDFs, real requests, certificates and PFX files made here).
# New inputs are thrown away; scripts/fuzz-long.sh keeps them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/fuzz}"
seconds="${FUZZ_SECONDS:-20}"
source "$root/scripts/fuzz-common.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"
  echo "== $name (${seconds}s)"
  if ! fuzz_run "$root" "$work/seeds" "$target" "$seconds" "$work/$name" "$work/$name-artifacts" "$work/$name.log"; then
    echo "FAILED: $name"; tail -40 "$work/$name.log"; status=1
  else
    fuzz_summary "$work/$name.log"
  fi
done
exit $status
