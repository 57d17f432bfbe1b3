#!/usr/bin/env bash
# What the Windows host pays under Wine that the Linux host does not, each
# cost alone: the same probe (wine_costs_probe.cpp) built for Windows and
# run under Wine, and built natively, alternating, medians of the runs.
#   SHA-256 of the 57 MB PDF in one call: Wine's BCrypt against OpenSSL
#   the 76 MB signing frame read from a file into fresh memory: Wine's
#     ReadFile against read(2) into 4 KiB pages, and into the huge pages the
#     Linux host uses (minor page faults from /usr/bin/time)
#   the system's trusted roots opened once in a process: Wine's ROOT store
#     against OpenSSL loading the CA bundle the Linux host reads
#
# usage: bench/wine_costs.sh [RUNS]    (default 7)
#   WORK=folder   a windows_bench.sh work folder (its inputs, frames and prefix)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-7}
WORK=${WORK:?"WORK: the work folder of a bench/windows_bench.sh run"}
PDF=$WORK/peers/in/large-img.pdf
FRAME=$WORK/frames/sign.frame
PREFIX=$WORK/wine/prefix
export TAVRIN_WINE_HOME=$WORK/wine/home
for f in "$PDF" "$FRAME" "$PREFIX/system.reg"; do
  [ -e "$f" ] || { echo "missing $f: run bench/windows_bench.sh with WORK=$WORK first" >&2; exit 1; }
done

x86_64-w64-mingw32-g++-posix -O2 -static -o "$WORK/probe.exe" "$ROOT/bench/wine_costs_probe.cpp" -lbcrypt -lcrypt32
g++ -O2 -o "$WORK/probe" "$ROOT/bench/wine_costs_probe.cpp" -lcrypto
WINE_RUN=$ROOT/scripts/wine-run.sh
WINEPREFIX=$PREFIX /usr/lib/wine/wineserver -k 2>/dev/null || true
# Started apart from this script's output, which it would otherwise hold
# open (a pipe reading it would never end), and ended with the script.
WINEPREFIX=$PREFIX /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
trap 'WINEPREFIX=$PREFIX /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
"$WINE_RUN" "$PREFIX" "$WORK/trivial.exe"

BYTES=$(stat -c%s "$FRAME")
RAW=$WORK/costs.tsv
: >"$RAW"
probe() {  # label case command...
  local label=$1 name=$2 out
  shift 2
  out=$(/usr/bin/time -f '%R' -o "$WORK/faults" "$@" | tr -d '\r')
  printf '%s\t%s\t%s\t%s\n' "$name" "$label" "$out" "$(cat "$WORK/faults")" >>"$RAW"
}
for r in $(seq 1 "$RUNS"); do
  probe wine hash "$WINE_RUN" "$PREFIX" "$WORK/probe.exe" hash "$PDF"
  probe native hash "$WORK/probe" hash "$PDF"
  probe wine read "$WINE_RUN" "$PREFIX" "$WORK/probe.exe" read "$BYTES" <"$FRAME"
  probe native read "$WORK/probe" read "$BYTES" <"$FRAME"
  probe native-huge read "$WORK/probe" read "$BYTES" huge <"$FRAME"
  probe wine roots "$WINE_RUN" "$PREFIX" "$WORK/probe.exe" roots
  probe native roots "$WORK/probe" roots
done

python3 - "$RAW" <<'PY'
import collections, statistics, sys
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    name, label, secs, faults = line.split()
    rows[(name, label)].append((float(secs), int(faults)))
titles = {"hash": "SHA-256, 57 MB, one call", "read": "76 MB frame read into fresh memory",
          "roots": "trusted roots opened"}
print("| cost | Wine | native | Wine - native | minor faults, Wine / native (whole process) |")
print("|---|---|---|---|---|")
for name, title in titles.items():
    w = statistics.median(s for s, _ in rows[(name, "wine")])
    n = statistics.median(s for s, _ in rows[(name, "native")])
    fw = statistics.median(f for _, f in rows[(name, "wine")])
    fn = statistics.median(f for _, f in rows[(name, "native")])
    print(f"| {title} | {w:.3f} s | {n:.3f} s | {w - n:+.3f} s | {fw:.0f} / {fn:.0f} |")
    if rows[(name, "native-huge")]:
        h = statistics.median(s for s, _ in rows[(name, "native-huge")])
        fh = statistics.median(f for _, f in rows[(name, "native-huge")])
        print(f"| {title}, natively in 2 MiB pages (as the Linux host) | {w:.3f} s | {h:.3f} s | {w - h:+.3f} s | {fw:.0f} / {fh:.0f} |")
PY
