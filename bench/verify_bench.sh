#!/usr/bin/env bash
# Checking signatures: `TavrinSignHost --verificar` beside `sha256sum` (one
# pass over the bytes, the floor) and poppler's `pdfsig` on the same files:
# the 57 MB image document signed once, and the 7,200-page document signed
# twice (by the host, through the protocol, with the peers' test PFX).
# Runs alternate between the programs; medians of wall time.
#   bench/verify_bench.sh [RUNS]
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
PEERS=$(cd "$ROOT/../shared/peers" && pwd)
RUNS=${1:-7}
SOURCE36=${SOURCE36:-/usr/share/doc/libtasn1-doc/libtasn1.pdf}

. "$ROOT/bench/common.sh"
find_host
require_tools python3 qpdf openssl sha256sum pdfsig
WORK=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/verify-bench.XXXXXX")}
IN=$WORK/in
mkdir -p "$IN" "$WORK/links" "$WORK/home"
echo "host: $HOST"
echo "work: $WORK"

[ -s "$WORK/pki/rsa.pfx" ] || bash "$PEERS/make_pki.sh" "$WORK/pki" >"$WORK/make_pki.log" 2>&1
[ -s "$IN/large-img.pdf" ] || python3 "$PEERS/make_inputs.py" "$IN" >/dev/null
if [ ! -s "$IN/pages7200.pdf" ]; then
  copies=()
  for i in $(seq 1 200); do
    ln -sf "$SOURCE36" "$WORK/links/c$i.pdf"
    copies+=("$WORK/links/c$i.pdf")
  done
  qpdf --empty --object-streams=generate --pages "${copies[@]}" -- "$IN/pages7200.pdf"
fi

# Signs IN with the host through one protocol frame; prints the saved path.
sign() {
  python3 - "$HOST" "$1" "$WORK/pki/rsa.pfx" "$WORK/home" <<'PY'
import base64, json, os, struct, subprocess, sys
host, pdf, pfx, home = sys.argv[1:5]
req = json.dumps({"operation": "sign_pdf_a1", "pdf_name": os.path.basename(pdf),
                  "pdf_base64": base64.b64encode(open(pdf, "rb").read()).decode(),
                  "pfx_base64": base64.b64encode(open(pfx, "rb").read()).decode(), "password": "test"}).encode()
env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config")
out = subprocess.run([host], input=struct.pack("<I", len(req)) + req, capture_output=True, env=env).stdout
answer = json.loads(out[4:])
if not answer.get("ok"): sys.exit("sign failed: %s" % answer)
print(answer["output_path"])
PY
}
[ -s "$IN/img-signed1.pdf" ] || cp "$(sign "$IN/large-img.pdf")" "$IN/img-signed1.pdf"
if [ ! -s "$IN/pages-signed2.pdf" ]; then
  cp "$(sign "$IN/pages7200.pdf")" "$IN/pages-signed1.pdf"
  cp "$(sign "$IN/pages-signed1.pdf")" "$IN/pages-signed2.pdf"
fi

python3 - "$HOST" "$RUNS" "$IN/img-signed1.pdf" "$IN/pages-signed2.pdf" <<'PY'
import os, statistics, subprocess, sys, time
host, runs, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
programs = {
    "host": lambda f: [host, "--verificar", f],
    "sha256sum": lambda f: ["sha256sum", f],
    "pdfsig": lambda f: ["pdfsig", "-nocert", f],
}
print("| input | bytes | host --verificar | sha256sum | pdfsig | host / sha256sum (median of per-run ratios) |")
print("|---|---|---|---|---|---|")
for f in files:
    times = {name: [] for name in programs}
    for _ in range(runs):
        for name, argv in programs.items():
            start = time.perf_counter()
            subprocess.run(argv(f), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            times[name].append(time.perf_counter() - start)
    ratio = statistics.median(h / s for h, s in zip(times["host"], times["sha256sum"]))
    med = {n: statistics.median(t) for n, t in times.items()}
    print(f"| {os.path.basename(f)} | {os.path.getsize(f)} | {med['host']:.3f} s | {med['sha256sum']:.3f} s | "
          f"{med['pdfsig']:.3f} s | {ratio:.2f} |")
PY
