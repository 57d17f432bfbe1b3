#!/usr/bin/env bash
# Runs a Windows test program under Wine (the build's test emulator):
#   wine-test.sh PREFIX PROGRAM [ARGUMENTS...]
# Now and then Wine's client loses its connection to the wineserver before
# the program has done anything: the run then fails with nothing on
# standard output and only Wine's own transport error on standard error
# ("wine client error:…: recvmsg: Connection reset by peer"). Such a run,
# and no other, is made once more, and says so on standard error and in
# PREFIX.retried (which wine-phase.sh lists when its phase ends); whatever
# the second run gives is the result.
set -euo pipefail
here=$(dirname "$0")
prefix=$1
program=$2

out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# Both streams pass through as they come, and are kept to be looked at.
set +e
{ "$here/wine-run.sh" "$@" 2>&1 1>&3 3>&- | tee "$err" >&2 3>&-; } 3>&1 | tee "$out"
rc=${PIPESTATUS[0]}
set -e

transport_error_only() {
  [ -s "$err" ] && ! grep -qvE \
    '^wine client error:[0-9a-f]+: (read|write|recvmsg|sendmsg): Connection reset by peer$' "$err"
}

if [ "$rc" -ne 0 ] && [ ! -s "$out" ] && transport_error_only; then
  note="$(basename "$program") ${*:3}: Wine lost its connection to its server before the program ran (exit status $rc); running it once more"
  echo "wine-test.sh: $note" >&2
  echo "$note" >>"$prefix.retried"
  rm -f "$out" "$err"
  exec "$here/wine-run.sh" "$@"
fi
exit "$rc"
