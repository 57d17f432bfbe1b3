#!/usr/bin/env bash
# Long fuzzing runs: every target of a fuzz build (or those named) for a
# given time each, from the same seeds as the short runs, keeping what each
# finds in a folder outside the repository so that the next run starts
# where this one stopped. Prints each target's final coverage and
# executions; a crash, hang or sanitizer report is kept beside the corpus.
#
#   scripts/fuzz-long.sh [-m MINUTES] [-o FOLDER] [-b BUILD] [TARGET...]
#
# MINUTES per target: 30, or $FUZZ_MINUTES. FOLDER: $FUZZ_CORPUS_DIR, else
# ~/.cache/tavrin-fuzz; each target keeps FOLDER/<target> (new inputs) and
# FOLDER/<target>-artifacts (what failed). BUILD: build/fuzz.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
minutes="${FUZZ_MINUTES:-30}"
out="${FUZZ_CORPUS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/tavrin-fuzz}"
build="$root/build/fuzz"
while getopts "m:o:b:" opt; do
  case "$opt" in
    m) minutes="$OPTARG" ;;
    o) out="$OPTARG" ;;
    b) build="$OPTARG" ;;
    *) sed -n '2,13p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
case "$minutes" in
  '' | *[!0-9]*) echo "minutes must be a whole number: $minutes" >&2; exit 2 ;;
esac
case "$(realpath -m "$out")/" in
  "$root"/*) echo "the corpus folder must be outside the repository: $out" >&2; exit 2 ;;
esac

source "$root/scripts/fuzz-common.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

targets=()
if [ $# -gt 0 ]; then
  for name in "$@"; do targets+=("$build/fuzz/$name"); done
else
  for target in "$build"/fuzz/fuzz_*; do [ -x "$target" ] && targets+=("$target"); done
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets in $build/fuzz (cmake --preset fuzz)" >&2; exit 2; }

status=0
summary=()
for target in "${targets[@]}"; do
  name="$(basename "$target")"
  [ -x "$target" ] || { echo "no target $target" >&2; exit 2; }
  mkdir -p "$out"
  log="$out/$name.log"
  echo "== $name (${minutes} min), corpus $out/$name"
  if fuzz_run "$root" "$work/seeds" "$target" $((minutes * 60)) "$out/$name" "$out/$name-artifacts" "$log"; then
    result="$(fuzz_summary "$log")"
  else
    result="FAILED ($(ls -t "$out/$name-artifacts" | head -1), log $log)"
    status=1
  fi
  echo "$name: $result"
  summary+=("$(printf '%-14s %s' "$name" "$result")")
done
echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status
