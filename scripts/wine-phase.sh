#!/usr/bin/env bash
# Runs a phase of tests that start Windows programs in one Wine prefix:
#   wine-phase.sh PREFIX COMMAND [ARGUMENTS...]
# Debian's wineserver ends with the last program of its prefix, so a test
# starting just then would meet a server on its way out. The prefix is made
# first, and one wineserver kept in it from before the first test until the
# phase ends, however it ends. Runs that wine-test.sh made again after Wine's
# own transport error are listed at the end, on standard error.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(realpath -m "$1")
shift

wineserver=/usr/lib/wine/wineserver
stop() { WINEPREFIX=$prefix "$wineserver" -k >/dev/null 2>&1 || true; }

"$here/wine-run.sh" "$prefix"
# A server still up from making the prefix, or from an earlier run, would
# end with its last program: replaced by one that stays.
stop
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# Its output goes nowhere, so that it holds no pipe of the phase open.
if ! WINEPREFIX=$prefix "$wineserver" -p </dev/null >/dev/null 2>&1; then
  echo "wine-phase.sh: could not start a wineserver for $prefix" >&2
  exit 1
fi
# Wine's services, which the server now keeps, start with the first program
# and keep its standard streams: started here with none, so that no test's
# pipes stay open after it.
"$here/wine-run.sh" "$prefix" cmd /c exit </dev/null >/dev/null 2>&1

rm -f "$prefix.retried"
rc=0
"$@" || rc=$?
if [ -s "$prefix.retried" ]; then
  echo "wine-phase.sh: runs made once more after Wine's own transport error:" >&2
  sed 's/^/  /' "$prefix.retried" >&2
fi
exit "$rc"
