#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a short while (default 20 s
# each), starting from the seeds in fuzz/corpus/<name> when present.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/fuzz}"
seconds="${FUZZ_SECONDS:-20}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
status=0
for target in "$build"/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"
  seeds="$root/fuzz/corpus/${name#fuzz_}"
  mkdir -p "$work/$name"
  args=("$work/$name")
  [ -d "$seeds" ] && args+=("$seeds")
  echo "== $name (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 -print_final_stats=0 \
      -artifact_prefix="$work/$name-" "${args[@]}" >"$work/$name.log" 2>&1; then
    echo "FAILED: $name"; tail -40 "$work/$name.log"; status=1
  else
    grep -E "^#[0-9]+.*DONE" "$work/$name.log" | tail -1 || true
  fi
done
exit $status
