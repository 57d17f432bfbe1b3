#!/usr/bin/env bash
# The Windows host under Wine against the Linux host, in one run: a
# "sign_pdf_windows" request on the 57 MB PDF of images (the peers' RSA
# certificate in each host's CurrentUser store: planted in Wine's store, and
# imported into the NSS database the Linux host reads), and "pdf_info" on
# the 51 MB PDF of 7,200 pages. A trivial .exe started under Wine is the
# baseline that Wine itself costs. Runs alternate the three programs; the
# table shows medians, and (Windows - baseline) / Linux.
#
# usage: bench/windows_bench.sh [RUNS]          (default 7)
#   HOST=path/to/TavrinSignHost                 default: build/bench, else build/default
#   WINHOST=path/to/TavrinSignHost.exe          default: build/windows/src/TavrinSignHost.exe
#   WORK=folder                                 default: a new temporary folder (kept)
#
# Builds nothing: build the default (or bench) and windows presets first.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
PEERS=$(cd "$ROOT/../shared/peers" && pwd)
RUNS=${1:-7}

# shellcheck source=bench/common.sh
. "$ROOT/bench/common.sh"
find_host
WINHOST=${WINHOST:-$ROOT/build/windows/src/TavrinSignHost.exe}
PLANT=${PLANT:-$ROOT/build/windows/tests/plant_cert.exe}
for f in "$WINHOST" "$PLANT"; do
  [ -f "$f" ] || { echo "missing $f: cmake --build --preset windows" >&2; exit 1; }
done
require_tools python3 qpdf certutil pk12util openssl x86_64-w64-mingw32-gcc-posix
WINE_RUN=$ROOT/scripts/wine-run.sh

WORK=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/windows-bench.XXXXXX")}
export PEERS_DIR=$WORK/peers
IN=$PEERS_DIR/in
mkdir -p "$IN" "$WORK/frames"
echo "linux host:   $HOST"
echo "windows host: $WINHOST"
echo "work: $WORK"
make_inputs "$IN"
PKI=$PEERS_DIR/pki
THUMB=$(openssl x509 -in "$PKI/rsa.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')

# --- each host's CurrentUser store holds the signer --------------------------------
# The test PKI is made anew on every run, so a WORK folder used again gets
# a new database (and Wine's store the new certificate) each time.
LHOME=$WORK/linux-home
rm -rf "$LHOME/.pki/nssdb"
mkdir -p "$LHOME/.pki/nssdb"
certutil -N -d "sql:$LHOME/.pki/nssdb" --empty-password
pk12util -i "$PKI/rsa.pfx" -d "sql:$LHOME/.pki/nssdb" -W test >/dev/null
PREFIX=$WORK/wine/prefix
export TAVRIN_WINE_HOME=$WORK/wine/home
"$WINE_RUN" "$PREFIX" reg add 'HKCU\Software\Microsoft\SystemCertificates\MY' /f >/dev/null
openssl x509 -in "$PKI/ca.pem" -outform DER -out "$WORK/ca.der"
"$WINE_RUN" "$PREFIX" "$PLANT" "$PKI/rsa.pfx" test "$WORK/ca.der" >/dev/null

# The baseline: a Windows program that starts and ends.
printf 'int main(void){return 0;}\n' >"$WORK/trivial.c"
x86_64-w64-mingw32-gcc-posix -O2 -o "$WORK/trivial.exe" "$WORK/trivial.c"

python3 - "$IN/large-img.pdf" "$IN/large-pages.pdf" "$THUMB" "$WORK/frames" <<'PY'
import base64, json, struct, sys
img, pages, thumb, out = sys.argv[1:5]
def frame(name, req):
    body = json.dumps(req).encode("utf-8")
    open(f"{out}/{name}.frame", "wb").write(struct.pack("<I", len(body)) + body)
frame("sign", {"operation": "sign_pdf_windows", "store": "CurrentUser", "thumbprint": thumb,
               "pdf_base64": base64.b64encode(open(img, "rb").read()).decode("ascii"), "pdf_name": "large-img.pdf",
               "placement": {"page": 0, "x": 0.55, "y": 0.8, "w": 0.4, "h": 0.12}})
frame("info", {"operation": "pdf_info", "pdf_base64": base64.b64encode(open(pages, "rb").read()).decode("ascii")})
PY

# --- the runs -------------------------------------------------------------------------
RAW=$WORK/raw.tsv
: >"$RAW"
LINUX_ENV=(HOME="$LHOME" XDG_CONFIG_HOME="$LHOME/.config" LOCALAPPDATA="$WORK/linux-data")
run() {  # case program-label command...
  local name=$1 label=$2 t0 t1 rc
  shift 2
  t0=$EPOCHREALTIME
  "$@" >"$WORK/answer" 2>/dev/null && rc=0 || rc=$?
  t1=$EPOCHREALTIME
  if [ "$label" != baseline ] && ! grep -q '"ok":true' "$WORK/answer"; then rc=99; head -c 300 "$WORK/answer" >&2; fi
  printf '%s\t%s\t%s\t%s\n' "$name" "$label" "$(elapsed "$t0" "$t1")" "$rc" | tee -a "$RAW"
}
# The prefix's wineserver stays up between runs, as it does for a browser
# that starts the host again and again. Debian's wineserver script passes
# -p0: the prefix's services then stop as soon as the last program ends,
# and the next program (host or baseline alike) waits about a second for
# them to start again. Made persistent here, so that no run pays for that.
WINEPREFIX=$PREFIX /usr/lib/wine/wineserver -k 2>/dev/null || true
# Started apart from this script's output, which it would otherwise hold
# open (a pipe reading it would never end), and ended with the script.
WINEPREFIX=$PREFIX /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
trap 'WINEPREFIX=$PREFIX /usr/lib/wine/wineserver -k 2>/dev/null || true' EXIT
"$WINE_RUN" "$PREFIX" "$WORK/trivial.exe"
for r in $(seq 1 "$RUNS"); do
  for name in sign info; do
    rm -rf "$LHOME/Downloads" "$WORK/wine/home/Downloads" "$WORK/wine/home/TavrinSign"
    run "$name" linux env "${LINUX_ENV[@]}" "$HOST" <"$WORK/frames/$name.frame"
    run "$name" windows "$WINE_RUN" "$PREFIX" "$WINHOST" <"$WORK/frames/$name.frame"
    run "$name" baseline "$WINE_RUN" "$PREFIX" "$WORK/trivial.exe" </dev/null
  done
done

echo
python3 - "$RAW" <<'PY' | tee "$WORK/table.md"
import collections, statistics, sys
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    name, label, wall, rc = line.rstrip("\n").split("\t")
    if rc == "0":
        rows[(name, label)].append(float(wall))
print("| request | Linux host | Windows host (Wine) | trivial .exe (Wine) | (Windows - trivial) / Linux |")
print("|---|---|---|---|---|")
for name, title in (("sign", "sign_pdf_windows, 57 MB"), ("info", "pdf_info, 7,200 pages")):
    med = {k: statistics.median(rows[(name, k)]) for k in ("linux", "windows", "baseline") if rows[(name, k)]}
    if len(med) < 3:
        print(f"| {title} | failed runs: see {sys.argv[1]} |")
        continue
    ratio = (med["windows"] - med["baseline"]) / med["linux"]
    print(f"| {title} | {med['linux']:.3f} s | {med['windows']:.3f} s | {med['baseline']:.3f} s | {ratio:.2f}x |")
PY
