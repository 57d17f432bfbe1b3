#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of its own:
#   wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
# With no PROGRAM, only makes the prefix. The prefix (and a home folder beside it, where the prefix's Downloads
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

# A prefix counts as made once its registry and its system folder exist.
made() {
  [ -f "$prefix/system.reg" ] && [ -f "$prefix/drive_c/windows/system32/kernel32.dll" ]
}

if ! made; then
  mkdir -p "$HOME" "$(dirname "$prefix")"
  (
    flock 9
    # Making a prefix has been seen to fail once in a while on a fresh
    # machine, leaving a prefix in which nothing starts: start it again from
    # nothing, and show Wine's own words if it never succeeds.
    for attempt in 1 2 3; do
      made && exit 0
      /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
      rm -rf "$prefix"
      WINEDEBUG= "$wine" wineboot -i >"$prefix.boot.log" 2>&1 || true
      /usr/lib/wine/wineserver -w || true
    done
    made && exit 0
    echo "wine-run.sh: could not make the Wine prefix $prefix:" >&2
    cat "$prefix.boot.log" >&2
    exit 1
  ) 9>"$prefix.lock"
fi
[ $# -gt 0 ] || exit 0
exec "$wine" "$@"
