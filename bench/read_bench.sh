#!/usr/bin/env bash
# Times how the host reads large documents, through the host program itself:
#  (a) a "pdf_info" request on a 7,200-page PDF, against a "ping" request
#      padded to the same frame size (what reading the frame costs) and
#      `qpdf --show-npages` on the same file; the parse time is info - ping;
#  (b) a "sign_pdf_a1" request for page 0 of a 36-page PDF and of 7,200- and
#      72,000-page PDFs made by qpdf from it, against the floor (sha256sum
#      plus cp of the same file): signing one page must not cost more as the
#      page count grows.
# The commands alternate within each run, so that a change in the machine's
# load touches them alike; the tables show medians of wall time.
#
# usage: bench/read_bench.sh [RUNS]            (default 5)
#   HOST=path/to/TavrinSignHost   default: build/bench, else build/default
#   BASE=path/to/TavrinSignHost   another build timed alongside HOST (e.g.
#                                  the one before a change); default: none
#   WORK=folder                    default: a new temporary folder (kept;
#                                  the inputs in it are reused)
#   SOURCE36=a 36-page PDF         default: libtasn1.pdf of libtasn1-doc
#
# Builds nothing: configure and build a preset first, e.g.
#   cmake --preset default && cmake --build --preset default
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
PEERS=$(cd "$ROOT/../shared/peers" && pwd)
RUNS=${1:-5}
SOURCE36=${SOURCE36:-/usr/share/doc/libtasn1-doc/libtasn1.pdf}

# shellcheck source=bench/common.sh
. "$ROOT/bench/common.sh"
find_host
require_tools python3 qpdf openssl sha256sum
[ -r "$SOURCE36" ] || { echo "missing $SOURCE36 (package libtasn1-doc)" >&2; exit 1; }
if [ -n "${BASE:-}" ] && [ ! -x "$BASE" ]; then echo "BASE is not a program: $BASE" >&2; exit 1; fi
WORK=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/read-bench.XXXXXX")}
IN=$WORK/in
mkdir -p "$IN" "$WORK/frames" "$WORK/out" "$WORK/links"
echo "host: $HOST"
[ -n "${BASE:-}" ] && echo "base: $BASE"
echo "work: $WORK"

# --- inputs -------------------------------------------------------------------
[ -s "$WORK/pki/rsa.pfx" ] || bash "$PEERS/make_pki.sh" "$WORK/pki" >"$WORK/make_pki.log" 2>&1
[ -s "$IN/pages36.pdf" ] || cp "$SOURCE36" "$IN/pages36.pdf"
# 200 copies under distinct names, so that qpdf shares nothing between them
# (as bench/common.sh makes large-pages.pdf).
if [ ! -s "$IN/pages7200.pdf" ]; then
  copies=()
  for i in $(seq 1 200); do
    ln -sf "$IN/pages36.pdf" "$WORK/links/c$i.pdf"
    copies+=("$WORK/links/c$i.pdf")
  done
  qpdf --empty --object-streams=generate --pages "${copies[@]}" -- "$IN/pages7200.pdf"
fi
# Ten times the 7,200 pages: page dictionaries of their own, contents shared.
if [ ! -s "$IN/pages72000.pdf" ]; then
  copies=()
  for i in $(seq 1 10); do copies+=("$IN/pages7200.pdf"); done
  qpdf --empty --object-streams=generate --pages "${copies[@]}" -- "$IN/pages72000.pdf"
fi
SIGN_INPUTS=(pages36 pages7200 pages72000)
for name in "${SIGN_INPUTS[@]}"; do
  printf '%-11s %6s pages %10s bytes\n' "$name" "$(qpdf --show-npages "$IN/$name.pdf")" "$(stat -L -c%s "$IN/$name.pdf")"
done

# The frames: each request as the extension sends it, and a ping of the same
# size as the pdf_info frame (the padding is JSON whitespace).
python3 - "$IN" "$WORK/frames" "$WORK/pki/rsa.pfx" "${SIGN_INPUTS[@]}" <<'PY'
import base64, json, struct, sys
indir, outdir, pfx = sys.argv[1:4]
names = sys.argv[4:]
def write(path, body):
    open(path, "wb").write(struct.pack("<I", len(body)) + body)
def b64(path):
    return base64.b64encode(open(path, "rb").read()).decode("ascii")
info = json.dumps({"operation": "pdf_info", "pdf_base64": b64(f"{indir}/pages7200.pdf")}).encode()
write(f"{outdir}/info.frame", info)
ping = json.dumps({"operation": "ping", "pdf_base64": b64(f"{indir}/pages7200.pdf")}).encode()
ping = ping[:1] + b" " * (len(info) - len(ping)) + ping[1:]
assert len(ping) == len(info)
write(f"{outdir}/ping.frame", ping)
for name in names:
    req = {
        "operation": "sign_pdf_a1",
        "pdf_base64": b64(f"{indir}/{name}.pdf"),
        "pdf_name": f"{name}.pdf",
        "placement": {"page": 0, "x": 0.55, "y": 0.8, "w": 0.4, "h": 0.12},
        "pfx_base64": b64(pfx),
        "password": "test",
    }
    write(f"{outdir}/{name}.frame", json.dumps(req).encode())
PY

RAW=$WORK/raw.tsv
: >"$RAW"
# Appends one row: part, input, command, run, wall seconds.
record() { printf "%s\t%s\t%s\t%d\t%s\n" "$1" "$2" "$3" "$4" "$5" | tee -a "$RAW"; }

HOSTS=(host)
[ -n "${BASE:-}" ] && HOSTS+=(base)
program() { if [ "$1" = base ]; then echo "$BASE"; else echo "$HOST"; fi; }

# Runs host $1 on frame $2; the answer must hold want $3.
run_host() {
  local prog
  prog=$(program "$1")
  HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" LOCALAPPDATA="$WORK/data" \
    "$prog" <"$WORK/frames/$2.frame" >"$WORK/out/answer" 2>"$WORK/out/stderr"
  grep -q "$3" "$WORK/out/answer" || { echo "$1 failed on $2:" >&2; head -c 600 "$WORK/out/answer" >&2; exit 1; }
}

# --- (a) pdf_info -------------------------------------------------------------
for r in $(seq 1 "$RUNS"); do
  for h in "${HOSTS[@]}"; do
    t0=$EPOCHREALTIME; run_host "$h" info '"page_count":7200'; t1=$EPOCHREALTIME
    record info pages7200 "$h" "$r" "$(elapsed "$t0" "$t1")"
    t0=$EPOCHREALTIME; run_host "$h" ping '"ok":true'; t1=$EPOCHREALTIME
    record info pages7200 "$h-ping" "$r" "$(elapsed "$t0" "$t1")"
  done
  t0=$EPOCHREALTIME; qpdf --show-npages "$IN/pages7200.pdf" >/dev/null; t1=$EPOCHREALTIME
  record info pages7200 qpdf "$r" "$(elapsed "$t0" "$t1")"
done

# --- (b) signing page 0 ---------------------------------------------------------
SAVED=$WORK/home/Downloads/TavrinSign
for r in $(seq 1 "$RUNS"); do
  for name in "${SIGN_INPUTS[@]}"; do
    for h in "${HOSTS[@]}"; do
      rm -f "$SAVED/${name}_assinado.pdf"
      t0=$EPOCHREALTIME; run_host "$h" "$name" '"ok":true'; t1=$EPOCHREALTIME
      record sign "$name" "$h" "$r" "$(elapsed "$t0" "$t1")"
    done
    rm -f "$WORK/out/floor.pdf"
    t0=$EPOCHREALTIME
    sha256sum "$IN/$name.pdf" >/dev/null && cp "$IN/$name.pdf" "$WORK/out/floor.pdf"
    t1=$EPOCHREALTIME
    record sign "$name" floor "$r" "$(elapsed "$t0" "$t1")"
  done
done

# The last signed files must be whole PDFs, or their times mean nothing.
for name in "${SIGN_INPUTS[@]}"; do
  qpdf --check "$SAVED/${name}_assinado.pdf" >/dev/null 2>&1 || [ $? -eq 3 ] ||
    { echo "qpdf --check fails on the signed $name" >&2; exit 1; }
done

echo
python3 - "$RAW" "${HOSTS[*]}" "${SIGN_INPUTS[*]}" <<'PY' | tee "$WORK/table.md"
import collections, statistics, sys
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    part, name, who, run, wall = line.rstrip("\n").split("\t")
    rows[(part, name, who)].append(float(wall))
hosts, inputs = sys.argv[2].split(), sys.argv[3].split()
med = {k: statistics.median(v) for k, v in rows.items()}
ms = lambda s: f"{s * 1000:.0f} ms"

print("pdf_info, 7,200 pages (parse = info - ping of the same frame size)")
print("| host | info | ping | parse | qpdf --show-npages | parse / qpdf |")
print("|---|---|---|---|---|---|")
q = med[("info", "pages7200", "qpdf")]
for h in hosts:
    i, p = med[("info", "pages7200", h)], med[("info", "pages7200", h + "-ping")]
    print(f"| {h} | {ms(i)} | {ms(p)} | {ms(i - p)} | {ms(q)} | {(i - p) / q:.2f}x |")

print()
print("sign_pdf_a1, page 0 (floor = sha256sum + cp of the same file)")
print("| input | " + " | ".join(hosts) + " | floor | " + " | ".join(f"{h} / floor | {h} - floor" for h in hosts) + " |")
print("|---" * (2 + 3 * len(hosts)) + "|")
for name in inputs:
    f = med[("sign", name, "floor")]
    cells = [ms(med[("sign", name, h)]) for h in hosts] + [ms(f)]
    for h in hosts:
        s = med[("sign", name, h)]
        cells += [f"{s / f:.2f}x", ms(s - f)]
    print(f"| {name} | " + " | ".join(cells) + " |")

# Paired ratios: run by run, each against the other command of the same run.
runs = collections.defaultdict(dict)
for line in open(sys.argv[1]):
    part, name, who, run, wall = line.rstrip("\n").split("\t")
    runs[(part, name, run)][who] = float(wall)
print()
print("medians of the per-run ratios")
for h in hosts:
    r = [v[h] - v[h + "-ping"] for k, v in runs.items() if k[0] == "info"]
    qr = [(v[h] - v[h + "-ping"]) / v["qpdf"] for k, v in runs.items() if k[0] == "info"]
    print(f"  {h}: parse {ms(statistics.median(r))}, parse / qpdf {statistics.median(qr):.2f}x")
    for name in inputs:
        sr = [v[h] / v["floor"] for k, v in runs.items() if k[0] == "sign" and k[1] == name]
        print(f"  {h}: sign {name} / floor {statistics.median(sr):.2f}x")
PY
