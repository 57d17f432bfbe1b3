#!/usr/bin/env bash
# What checking signatures costs on files made to make it cost much: peak
# memory and wall time of `TavrinSignHost --verificar` beside poppler's
# `pdfsig` on the same files (bench/make_hostile_verify_inputs.py), runs
# alternating between the two. The goal for the host: peak memory at most
# twice the file plus 100 MB, and well under 300 MB and 2 s on both files.
#   bench/verify_cost_bench.sh [RUNS]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-5}
. "$ROOT/bench/common.sh"
find_host
require_tools python3 pdfsig
WORK=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/verify-cost.XXXXXX")}
echo "host: $HOST"
echo "work: $WORK"
python3 "$ROOT/bench/make_hostile_verify_inputs.py" "$WORK"

python3 - "$HOST" "$RUNS" "$WORK/bomb.pdf" "$WORK/shared.pdf" <<'PY'
import os, resource, statistics, subprocess, sys, time
host, runs, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
programs = {"host": lambda f: [host, "--verificar", f], "pdfsig": lambda f: ["pdfsig", "-nocert", f]}

def measure(argv):
    """Wall seconds and peak resident memory (MB) of one run."""
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, 1)
        os.dup2(fd, 2)
        os.execvp(argv[0], argv)
    _, _, usage = os.wait4(pid, 0)
    return time.perf_counter() - start, usage.ru_maxrss / 1024

print("| input | bytes | host peak MB | host s | pdfsig peak MB | pdfsig s | goal MB (2x file + 100) | host/pdfsig time (median ratio) |")
print("|---|---|---|---|---|---|---|---|")
for f in files:
    runs_of = {n: [] for n in programs}
    for _ in range(runs):
        for name, argv in programs.items():
            runs_of[name].append(measure(argv(f)))
    med = {n: (statistics.median(t for t, _ in r), statistics.median(m for _, m in r)) for n, r in runs_of.items()}
    ratio = statistics.median(h[0] / p[0] for h, p in zip(runs_of["host"], runs_of["pdfsig"]))
    size = os.path.getsize(f)
    print(f"| {os.path.basename(f)} | {size} | {med['host'][1]:.0f} | {med['host'][0]:.2f} | {med['pdfsig'][1]:.0f} | "
          f"{med['pdfsig'][0]:.2f} | {2 * size / 1e6 + 100:.0f} | {ratio:.2f} |")
PY
