#!/usr/bin/env bash
# scripts/wine-test.sh against a stand-in for wine-run.sh that plays scripted
# runs: only a run that fails with nothing but Wine's transport error is
# made again, once, and that is said; every other outcome stands.
#   wine_test_retry_test.sh PATH/TO/wine-test.sh
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$1" "$work/wine-test.sh"
# Run N does what $work/case/N holds (shell code); the runs are counted.
cat >"$work/wine-run.sh" <<'FAKE'
#!/usr/bin/env bash
n=$(( $(cat "$CASE/count" 2>/dev/null || echo 0) + 1 ))
echo "$n" >"$CASE/count"
. "$CASE/$n"
FAKE
chmod +x "$work/wine-test.sh" "$work/wine-run.sh"

reset='echo "wine client error:2c: recvmsg: Connection reset by peer" >&2; exit 1'
reset_read='echo "wine client error:10c: read: Connection reset by peer" >&2; exit 5'
passes='echo "[  PASSED  ] 1 test."; exit 0'
failures=0

# name | run 1 | run 2 | expected status | expected runs | retry noted (yes/no)
check() {
  local name=$1 first=$2 second=$3 status=$4 runs=$5 noted=$6
  export CASE=$work/$name
  mkdir -p "$CASE"
  printf '%s\n' "$first" >"$CASE/1"
  printf '%s\n' "$second" >"$CASE/2"
  rm -f "$work/prefix.retried"
  local rc=0
  "$work/wine-test.sh" "$work/prefix" tests.exe --gtest_filter=A.B >"$CASE/out" 2>"$CASE/err" </dev/null || rc=$?
  local got_runs got_noted=no
  got_runs=$(cat "$CASE/count")
  if grep -q "running it once more" "$CASE/err" && [ "$(wc -l <"$work/prefix.retried" 2>/dev/null)" = 1 ]; then
    got_noted=yes
  fi
  if [ "$rc" != "$status" ] || [ "$got_runs" != "$runs" ] || [ "$got_noted" != "$noted" ]; then
    echo "FAIL $name: status $rc runs $got_runs noted $got_noted" \
         "(expected $status, $runs, $noted); stderr:" >&2
    cat "$CASE/err" >&2
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check transport-error-then-pass   "$reset"      "$passes" 0 2 yes
check transport-error-on-read     "$reset_read" "$passes" 0 2 yes
check transport-error-twice       "$reset"      "$reset"  1 2 yes
check passes                      "$passes"     "$reset"  0 1 no
check own-output-then-reset       'echo "Running main()"; echo "wine client error:2c: recvmsg: Connection reset by peer" >&2; exit 1' "$passes" 1 1 no
check own-error-line-beside-reset 'echo "0024:err:module:import_dll failed" >&2; echo "wine client error:2c: recvmsg: Connection reset by peer" >&2; exit 1' "$passes" 1 1 no
check other-client-error          'echo "wine client error:2c: read: Bad file descriptor" >&2; exit 1' "$passes" 1 1 no
check silent-failure              'exit 3'      "$passes" 3 1 no
check test-failure                'echo "[  FAILED  ] A.B"; exit 1' "$passes" 1 1 no

# What the program writes reaches the caller unchanged, on the stream it
# was written to.
export CASE=$work/streams
mkdir -p "$CASE"
printf '%s\n' 'echo out-line; echo err-line >&2; exit 0' >"$CASE/1"
"$work/wine-test.sh" "$work/prefix" tests.exe >"$CASE/out" 2>"$CASE/err" </dev/null
if [ "$(cat "$CASE/out")" != out-line ] || [ "$(cat "$CASE/err")" != err-line ]; then
  echo "FAIL streams: out '$(cat "$CASE/out")' err '$(cat "$CASE/err")'" >&2
  failures=$((failures + 1))
else
  echo "ok   streams"
fi

[ "$failures" -eq 0 ]
