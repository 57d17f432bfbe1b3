#!/usr/bin/env bash
# Times what a person paging through a document costs: one host session (one
# process, the frames one after the other, as the extension sends them over
# its open port) answering "pdf_render" for ten different pages of the same
# document, against ten `pdftoppm -jpeg -scale-to-x 1240` runs for the same
# pages. Also the first preview alone (a session of one frame), which must
# not get slower. Runs alternate between the commands; the tables show
# medians of wall time and of the paired per-run ratios.
#
# usage: bench/preview_session_bench.sh [RUNS]          (default 5)
#   HOST=path/to/TavrinSignHost   default: build/bench, else build/default
#   BASE=path/to/TavrinSignHost   another build timed alongside HOST (e.g.
#                                  the one before a change); default: none
#   WORK=folder                    default: a new temporary folder (kept)
#   DOCS="a.pdf b.pdf"             default: the 36-page libtasn1 manual
#                                  (libtasn1-doc) and the 17-page
#                                  shared-mime-info specification, both text
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-5}
DOCS=${DOCS:-/usr/share/doc/libtasn1-doc/libtasn1.pdf /usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf}

# shellcheck source=bench/common.sh
. "$ROOT/bench/common.sh"
find_host
require_tools python3 pdftoppm pdfinfo
if [ -n "${BASE:-}" ] && [ ! -x "$BASE" ]; then echo "BASE is not a program: $BASE" >&2; exit 1; fi
WORK=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/session-bench.XXXXXX")}
mkdir -p "$WORK/out"
echo "host: $HOST"
[ -n "${BASE:-}" ] && echo "base: $BASE"
echo "work: $WORK"

HOSTS=(host)
[ -n "${BASE:-}" ] && HOSTS+=(base)
program() { if [ "$1" = base ]; then echo "$BASE"; else echo "$HOST"; fi; }

# Ten pages spread over the document (from 1), and the frames asking for them.
declare -A PAGES PATHS
NAMES=()
for doc in $DOCS; do
  [ -r "$doc" ] || { echo "missing $doc" >&2; exit 1; }
  name=$(basename "$doc" .pdf)
  NAMES+=("$name")
  PATHS[$name]=$doc
  count=$(pdfinfo "$doc" | awk '/^Pages:/{print $2}')
  PAGES[$name]=$(python3 -c "n=$count; print(' '.join(str(1 + i * n // 10) for i in range(min(n, 10))))")
  printf '%-24s %3s pages, previews of pages %s\n' "$name" "$count" "${PAGES[$name]}"
  python3 - "$doc" "$WORK/$name" ${PAGES[$name]} <<'PY'
import base64, json, struct, sys
pdf, out, pages = sys.argv[1], sys.argv[2], [int(p) for p in sys.argv[3:]]
data = base64.b64encode(open(pdf, "rb").read()).decode("ascii")
def frame(page):
    body = json.dumps({"operation": "pdf_render", "page": page - 1, "pdf_base64": data}).encode()
    return struct.pack("<I", len(body)) + body
open(out + ".session", "wb").write(b"".join(frame(p) for p in pages))
open(out + ".first", "wb").write(frame(pages[0]))
PY
done

RAW=$WORK/raw.tsv
: >"$RAW"
record() { printf "%s\t%s\t%s\t%d\t%s\n" "$1" "$2" "$3" "$4" "$5" | tee -a "$RAW"; }

# Runs host $1 on the frames of file $2, expecting $3 pictures drawn.
run_host() {
  local prog drawn
  prog=$(program "$1")
  HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" LOCALAPPDATA="$WORK/data" \
    "$prog" <"$2" >"$WORK/out/answers"
  drawn=$(grep -ao '"rendered":true' "$WORK/out/answers" | wc -l)
  [ "$drawn" -eq "$3" ] || { echo "$1 drew $drawn of $3 pages of $2" >&2; exit 1; }
}

for r in $(seq 1 "$RUNS"); do
  for name in "${NAMES[@]}"; do
    doc=${PATHS[$name]}
    read -r -a pages <<<"${PAGES[$name]}"
    for h in "${HOSTS[@]}"; do
      t0=$EPOCHREALTIME; run_host "$h" "$WORK/$name.session" "${#pages[@]}"; t1=$EPOCHREALTIME
      record "$name" session "$h" "$r" "$(elapsed "$t0" "$t1")"
      t0=$EPOCHREALTIME; run_host "$h" "$WORK/$name.first" 1; t1=$EPOCHREALTIME
      record "$name" first "$h" "$r" "$(elapsed "$t0" "$t1")"
    done
    t0=$EPOCHREALTIME
    for p in "${pages[@]}"; do
      pdftoppm -jpeg -scale-to-x 1240 -scale-to-y -1 -f "$p" -l "$p" "$doc" "$WORK/out/pdftoppm"
    done
    t1=$EPOCHREALTIME
    record "$name" session pdftoppm "$r" "$(elapsed "$t0" "$t1")"
    t0=$EPOCHREALTIME
    pdftoppm -jpeg -scale-to-x 1240 -scale-to-y -1 -f "${pages[0]}" -l "${pages[0]}" "$doc" "$WORK/out/pdftoppm"
    t1=$EPOCHREALTIME
    record "$name" first pdftoppm "$r" "$(elapsed "$t0" "$t1")"
  done
done

echo
python3 - "$RAW" "${HOSTS[*]}" "${NAMES[*]}" <<'PY' | tee "$WORK/table.md"
import collections, statistics, sys
rows = collections.defaultdict(dict)
for line in open(sys.argv[1]):
    name, what, who, run, wall = line.rstrip("\n").split("\t")
    rows[(name, what, run)][who] = float(wall)
hosts, names = sys.argv[2].split(), sys.argv[3].split()
ms = lambda s: f"{s * 1000:.0f} ms"
print("| document | previews | " + " | ".join(hosts) + " | pdftoppm | " +
      " | ".join(f"{h} / pdftoppm" for h in hosts) + " |")
print("|---" * (3 + 2 * len(hosts)) + "|")
for name in names:
    for what, label in (("session", "ten, one session"), ("first", "the first alone")):
        runs = [v for k, v in rows.items() if k[0] == name and k[1] == what]
        med = {who: statistics.median(r[who] for r in runs) for who in hosts + ["pdftoppm"]}
        ratio = {h: statistics.median(r[h] / r["pdftoppm"] for r in runs) for h in hosts}
        print(f"| {name} | {label} | " + " | ".join(ms(med[h]) for h in hosts) + f" | {ms(med['pdftoppm'])} | " +
              " | ".join(f"{ratio[h]:.2f}x" for h in hosts) + " |")
print(f"\nmedians of {len(runs)} runs; the ratios are medians of the per-run ratios")
PY
