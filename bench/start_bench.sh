#!/usr/bin/env bash
# Times a "ping" request, the host's start included, against the start and
# exit of a trivial C program: browsers start a new host for every one-shot
# message, so what the host does before its first answer is paid on each.
# Runs alternate between the two; the table shows medians, and the minor
# page faults and shared libraries of one run of each.
#
# usage: bench/start_bench.sh [RUNS]            (default 200)
#   HOST=path/to/TavrinSignHost   default: build/bench, else build/default
#   WORK=folder                    default: a new temporary folder (kept)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-200}

# shellcheck source=bench/common.sh
. "$ROOT/bench/common.sh"
find_host
require_tools python3 cc /usr/bin/time
WORK=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/start-bench.XXXXXX")}
mkdir -p "$WORK"
echo "host: $HOST"
echo "work: $WORK"

printf 'int main(void) { return 0; }\n' >"$WORK/trivial.c"
cc -O2 -o "$WORK/trivial" "$WORK/trivial.c"
python3 -c 'import struct, sys; b = b"{\"operation\":\"ping\"}"; sys.stdout.buffer.write(struct.pack("<I", len(b)) + b)' \
  >"$WORK/ping.frame"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" LOCALAPPDATA="$WORK/data"
"$HOST" <"$WORK/ping.frame" | grep -q '"ok":true' || { echo "the host did not answer the ping" >&2; exit 1; }

RAW=$WORK/raw.tsv
: >"$RAW"
for r in $(seq 1 "$RUNS"); do
  t0=$EPOCHREALTIME
  "$HOST" <"$WORK/ping.frame" >/dev/null
  t1=$EPOCHREALTIME
  "$WORK/trivial" <"$WORK/ping.frame" >/dev/null
  t2=$EPOCHREALTIME
  printf '%s\t%s\n' "$t0 $t1" "$t1 $t2" >>"$RAW"
done

faults() { /usr/bin/time -f %R "$@" <"$WORK/ping.frame" 2>&1 >/dev/null | tail -1; }
libraries() { ldd "$1" 2>/dev/null | grep -c '=>' || true; }
python3 - "$RAW" "$(faults "$HOST")" "$(faults "$WORK/trivial")" "$(libraries "$HOST")" \
  "$(libraries "$WORK/trivial")" <<'PY' | tee "$WORK/table.md"
import statistics, sys
raw, host_faults, trivial_faults, host_libs, trivial_libs = sys.argv[1:6]
host, trivial = [], []
for line in open(raw):
    h, t = line.rstrip("\n").split("\t")
    a, b = map(float, h.split()); host.append((b - a) * 1000)
    a, b = map(float, t.split()); trivial.append((b - a) * 1000)
h, t = statistics.median(host), statistics.median(trivial)
print(f"Median of {len(host)} runs, alternating.\n")
print("| program | wall | minor faults | shared libraries |")
print("|---|---|---|---|")
print(f"| host, ping answered | {h:.2f} ms | {host_faults} | {host_libs} |")
print(f"| trivial C program | {t:.2f} ms | {trivial_faults} | {trivial_libs} |")
print(f"\nhost - trivial: {h - t:.2f} ms (median of the paired differences: "
      f"{statistics.median(a - b for a, b in zip(host, trivial)):.2f} ms)")
PY
