#!/usr/bin/env bash
# Times one "pdf_render" request, from the frame on standard input to the
# answer on standard output (page drawn 1240 pixels wide, JPEG, base64),
# side by side with `pdftoppm -jpeg -scale-to-x 1240 -scale-to-y -1` on the
# same page, for a text page, a heavy vector page and a large-image page.
# Runs alternate between the two so that a change in the machine's load
# touches both alike; the table shows medians of wall time and peak memory.
#
# usage: bench/render_bench.sh [RUNS]           (default 5)
#   HOST=path/to/TavrinSignHost   default: build/bench, else build/default
#   WORK=folder                    default: a new temporary folder (kept)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
RUNS=${1:-5}

# shellcheck source=bench/common.sh
. "$ROOT/bench/common.sh"
find_host
require_tools python3 qpdf pdftoppm /usr/bin/time
# The text page is page 5 of a real document: running text in embedded fonts.
SOURCE=${SOURCE:-/usr/share/doc/libtasn1-doc/libtasn1.pdf}
[ -r "$SOURCE" ] || { echo "missing $SOURCE (package libtasn1-doc)" >&2; exit 1; }

WORK=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/render-bench.XXXXXX")}
IN=$WORK/in
mkdir -p "$IN" "$WORK/out"
echo "host: $HOST"
echo "work: $WORK"

[ -s "$IN/text.pdf" ] || qpdf --empty --pages "$SOURCE" 5 -- "$IN/text.pdf"
[ -s "$IN/vector.pdf" ] && [ -s "$IN/image.pdf" ] || python3 "$ROOT/bench/make_render_inputs.py" "$IN"
INPUTS=(text vector image)
for name in "${INPUTS[@]}"; do
  printf '%-8s %10s bytes\n' "$name" "$(stat -c%s "$IN/$name.pdf")"
  # The request exactly as the extension sends it.
  python3 - "$IN/$name.pdf" "$WORK/$name.frame" <<'PY'
import base64, json, struct, sys
pdf, out = sys.argv[1:3]
body = json.dumps({"operation": "pdf_render", "page": 0,
                   "pdf_base64": base64.b64encode(open(pdf, "rb").read()).decode("ascii")}).encode()
open(out, "wb").write(struct.pack("<I", len(body)) + body)
PY
done

RAW=$WORK/raw.tsv
: >"$RAW"
# Appends one row: input, renderer, run, wall seconds, peak resident KB.
record() {
  local rss
  rss=$(awk -F': ' '/Maximum resident set size/{print $2}' "$WORK/time.txt")
  printf "%s\t%s\t%d\t%s\t%s\n" "$1" "$2" "$3" "$4" "$rss" | tee -a "$RAW"
}

for name in "${INPUTS[@]}"; do
  for r in $(seq 1 "$RUNS"); do
    t0=$EPOCHREALTIME
    # The host's log goes to the work folder (no env process in between).
    HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" LOCALAPPDATA="$WORK/data" \
      /usr/bin/time -v -o "$WORK/time.txt" "$HOST" <"$WORK/$name.frame" >"$WORK/out/$name.answer"
    t1=$EPOCHREALTIME
    grep -q '"rendered":true' "$WORK/out/$name.answer" || { echo "host did not render $name" >&2; exit 1; }
    record "$name" host "$r" "$(elapsed "$t0" "$t1")"

    t0=$EPOCHREALTIME
    /usr/bin/time -v -o "$WORK/time.txt" pdftoppm -jpeg -scale-to-x 1240 -scale-to-y -1 -f 1 -l 1 \
      "$IN/$name.pdf" "$WORK/out/$name.pdftoppm"
    t1=$EPOCHREALTIME
    record "$name" pdftoppm "$r" "$(elapsed "$t0" "$t1")"
  done
done

echo
python3 - "$RAW" <<'PY' | tee "$WORK/table.md"
import collections, statistics, sys
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    name, who, run, wall, rss = line.rstrip("\n").split("\t")
    rows[(name, who)].append((float(wall), int(rss) / 1024))
print("| page | host | pdftoppm | host / pdftoppm |")
print("|---|---|---|---|")
for name in ("text", "vector", "image"):
    med = {}
    cells = []
    for who in ("host", "pdftoppm"):
        v = rows[(name, who)]
        med[who] = statistics.median(x[0] for x in v)
        cells.append(f"{med[who]:.3f} s / {statistics.median(x[1] for x in v):.0f} MB")
    print(f"| {name} | " + " | ".join(cells) + f" | {med['host'] / med['pdftoppm']:.2f} |")
PY
