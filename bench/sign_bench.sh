#!/usr/bin/env bash
# Times one "sign_pdf_a1" request, from the frame on standard input to the
# saved file, against peer signers and the floor (sha256sum plus cp of the
# same file), on a 1-page PDF, a 57 MB PDF of images and a 51 MB PDF of
# 7,200 pages. Wall time and peak memory come from /usr/bin/time -v; the
# table shows medians.
#
# usage: bench/sign_bench.sh [RUNS]            (default 5)
#   HOST=path/to/TavrinSignHost   default: build/bench, else build/default
#   WORK=folder                    default: a new temporary folder (kept)
#   PEERS_LIST="mutool+field podofo pdfsig"
#   HOST_ENV="NAME=value ..."      extra environment for the host only, e.g.
#                                  GLIBC_TUNABLES=glibc.malloc.hugetlb=1
#
# Builds nothing: configure and build a preset first, e.g.
#   cmake --preset default && cmake --build --preset default
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
PEERS=$(cd "$ROOT/../shared/peers" && pwd)
RUNS=${1:-5}
PEERS_LIST=${PEERS_LIST:-"mutool+field podofo pdfsig"}

# shellcheck source=bench/common.sh
. "$ROOT/bench/common.sh"
find_host
require_tools python3 qpdf mutool podofosign pdfsig certutil pk12util openssl sha256sum /usr/bin/time
WORK=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/sign-bench.XXXXXX")}
export PEERS_DIR=$WORK/peers
IN=$PEERS_DIR/in
mkdir -p "$IN" "$PEERS_DIR/out" "$PEERS_DIR/bench" "$WORK/host"
echo "host: $HOST"
echo "work: $WORK"

# --- inputs, keys -------------------------------------------------------------
make_inputs "$IN"
INPUTS=("$IN/small.pdf" "$IN/large-img.pdf" "$IN/large-pages.pdf")

# One frame per input: the request exactly as the extension sends it.
for f in "${INPUTS[@]}"; do
  python3 - "$f" "$PEERS_DIR/pki/rsa.pfx" "$WORK/host/$(basename "${f%.pdf}").frame" <<'PY'
import base64, json, struct, sys
pdf, pfx, out = sys.argv[1:4]
req = {
    "operation": "sign_pdf_a1",
    "pdf_base64": base64.b64encode(open(pdf, "rb").read()).decode("ascii"),
    "pdf_name": pdf.rsplit("/", 1)[-1],
    "placement": {"page": 0, "x": 0.55, "y": 0.8, "w": 0.4, "h": 0.12},
    "pfx_base64": base64.b64encode(open(pfx, "rb").read()).decode("ascii"),
    "password": "test",
}
body = json.dumps(req).encode("utf-8")
open(out, "wb").write(struct.pack("<I", len(body)) + body)
PY
done

RAW=$PEERS_DIR/bench/raw.tsv
: >"$RAW"

# Appends one row in the peers' format: input peer key run wall rss rc delta.
record() {
  local name=$1 peer=$2 run=$3 wall=$4 rc=$5 out=$6 in=$7
  local rss sz
  rss=$(awk -F': ' '/Maximum resident set size/{print $2}' "$WORK/time.txt")
  sz=$(( $(stat -c%s "$out" 2>/dev/null || echo 0) - $(stat -c%s "$in") ))
  printf "%s\t%s\t%s\t%d\t%s\t%s\t%s\t%s\n" "$name" "$peer" rsa "$run" "$wall" "$rss" "$rc" "$sz" | tee -a "$RAW"
}


# --- the runs, interleaved so that a change in the machine's load touches
# every signer alike -------------------------------------------------------------
HOSTENV=(HOME="$WORK/host/home" XDG_CONFIG_HOME="$WORK/host/config" LOCALAPPDATA="$WORK/host/data")
read -r -a extra <<<"${HOST_ENV:-}"
HOSTENV+=("${extra[@]}")
pk=""
for p in $PEERS_LIST; do pk="$pk $p:rsa"; done
for f in "${INPUTS[@]}"; do
  name=$(basename "${f%.pdf}")
  saved=$WORK/host/home/Downloads/TavrinSign/${name}_assinado.pdf
  for r in $(seq 1 "$RUNS"); do
    # Our host: one frame in, one answer out, the file saved.
    rm -f "$saved"
    t0=$EPOCHREALTIME
    /usr/bin/time -v -o "$WORK/time.txt" env "${HOSTENV[@]}" "$HOST" <"$WORK/host/$name.frame" >"$WORK/host/answer" 2>"$WORK/host/stderr" && rc=0 || rc=$?
    t1=$EPOCHREALTIME
    if ! grep -q '"ok":true' "$WORK/host/answer"; then rc=99; cat "$WORK/host/answer" >&2; fi
    record "$name" tavrin "$r" "$(elapsed "$t0" "$t1")" "$rc" "$saved" "$f"

    # The floor: read the file once for its digest, and copy it.
    out=$PEERS_DIR/out/$name.floor.pdf
    rm -f "$out"
    t0=$EPOCHREALTIME
    /usr/bin/time -v -o "$WORK/time.txt" sh -c 'sha256sum "$1" >/dev/null && cp "$1" "$2"' sh "$f" "$out" && rc=0 || rc=$?
    t1=$EPOCHREALTIME
    record "$name" floor "$r" "$(elapsed "$t0" "$t1")" "$rc" "$out" "$f"

    # The peers, one run each.
    bash "$PEERS/bench.sh" 1 "$pk" "$f"
  done
done

# --- every signed file must be valid, or its time means nothing -------------------
echo
echo "validation of the last signed file of each signer:"
bash "$PEERS/validate.sh" "$WORK"/host/home/Downloads/TavrinSign/*_assinado.pdf \
  $(for p in $PEERS_LIST; do for f in "${INPUTS[@]}"; do
      o=$PEERS_DIR/out/$(basename "${f%.pdf}").$p-rsa.pdf; [ -s "$o" ] && echo "$o"; done; done)

echo
python3 "$PEERS/bench_summary.py" "$RAW" | tee "$WORK/summary.txt"

# The same medians side by side, as in bench/README.md.
echo
python3 - "$RAW" "tavrin floor $PEERS_LIST" <<'PY' | tee "$WORK/table.md"
import collections, statistics, sys
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    name, peer, key, run, wall, rss, rc, sz = line.rstrip("\n").split("\t")
    if rc == "0":
        rows[(name, peer)].append((float(wall), int(rss) / 1024))
peers = sys.argv[2].split()
print("| input | " + " | ".join(peers) + " | host / floor |")
print("|---" * (len(peers) + 2) + "|")
for name in ("small", "large-img", "large-pages"):
    cells, med = [], {}
    for p in peers:
        v = rows.get((name, p))
        if not v:
            cells.append("fails")
            continue
        med[p] = statistics.median(x[0] for x in v)
        cells.append(f"{med[p]:.3f} s / {statistics.median(x[1] for x in v):.0f} MB")
    ratio = f"{med['tavrin'] / med['floor']:.1f}x" if "tavrin" in med and med.get("floor") else "-"
    print(f"| {name} | " + " | ".join(cells) + f" | {ratio} |")
PY
