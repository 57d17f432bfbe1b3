#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of its own:
#   wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
# The prefix (and a home folder beside it, where the prefix's Downloads
# points) is made on first use; concurrent first uses wait for one another.
set -euo pipefail
prefix=$1
shift

export WINEPREFIX=$prefix
export HOME=${TAVRIN_WINE_HOME:-$prefix.home}
export LANG=C.UTF-8 WINEDEBUG=-all
# No crash dialogs or dumps on standard output, no menu entries, and no
# offer to install Mono or Gecko.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;winedbg.exe=d;mscoree=;mshtml="
wine=/usr/lib/wine/wine64

if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$HOME" "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      "$wine" wineboot -i >/dev/null 2>&1
      /usr/lib/wine/wineserver -w
    fi
  ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
