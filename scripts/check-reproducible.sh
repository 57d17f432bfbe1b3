#!/usr/bin/env bash
# Checks that a commit builds reproducibly: two clones of it, at paths of
# different lengths, each build its release artefacts (scripts/release.sh)
# without ccache, the second later, in another time zone, locale and umask;
# every artefact must come out byte-identical.
#   scripts/check-reproducible.sh [COMMIT]     (default HEAD; takes a while:
#                                               two full builds)
# Keeps its folder when something differs (or with KEEP=1), for diffoscope
# or cmp -l.
set -euo pipefail
cd "$(dirname "$0")/.."
commit=$(git rev-parse "${1:-HEAD}")
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-reproducible.XXXXXX")
first=$work/a
second=$work/second-clone/at/a/longer/path

build() {
  local clone=$1
  git clone --quiet --no-local "$PWD" "$clone"
  git -C "$clone" checkout --quiet "$commit"
  # Tests read ../shared beside the sources; release builds have none, and
  # nothing outside the clone must matter.
  (cd "$clone" && env -u CMAKE_CXX_COMPILER_LAUNCHER -u CMAKE_C_COMPILER_LAUNCHER CCACHE_DISABLE=1 \
     scripts/release.sh -o build/release > "$clone.log" 2>&1) || {
    echo "The build in $clone failed; its log: $clone.log" >&2
    tail -30 "$clone.log" >&2
    KEEP=1
    return 1
  }
}

echo "Building $commit in $first"
build "$first"
echo "Building $commit in $second"
(umask 0002 && TZ=America/Sao_Paulo LC_ALL=C.UTF-8 build "$second")

status=0
for file in "$first"/build/release/*; do
  name=$(basename "$file")
  if cmp -s "$file" "$second/build/release/$name"; then
    echo "identical  $name"
  else
    echo "DIFFERENT  $name"
    status=1
  fi
done
echo
cat "$first/build/release/SHA256SUMS"
if [ $status -eq 0 ]; then
  echo "reproducible: every artefact is byte-identical in both builds"
else
  echo "NOT reproducible: see $work" >&2
  KEEP=1
fi
[ "${KEEP:-0}" = 1 ] || rm -rf "$work"
exit $status
