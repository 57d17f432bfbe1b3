#!/usr/bin/env bash
# What a time-stamp adds to a signature: "sign_pdf_a1" requests of a
# one-page document with and without "timestamp", against the tests' own
# authority on 127.0.0.1 (openssl ts -reply behind Python's HTTP server),
# in one running host. The two ways alternate request by request; the
# report is the median of each and the median of the paired differences.
# That authority starts an openssl process per answer, which costs far
# more than the host's part: a bare POST of a query to it is timed in the
# same rounds, and the host's own cost is the difference minus that.
#   bench/timestamp_bench.sh [PAIRS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PAIRS=${1:-40}

# shellcheck source=bench/common.sh
. "$ROOT/bench/common.sh"
find_host
require_tools python3 openssl qpdf
WORK=$(mktemp -d "${TMPDIR:-/tmp}/timestamp-bench.XXXXXX")
trap 'kill "$TSA_PID" 2>/dev/null; rm -rf "$WORK"' EXIT
echo "host: $HOST"

mkdir -p "$WORK/tsa"
python3 "$ROOT/tests/support/tsa_server.py" "$WORK/tsa" >"$WORK/tsa.port" &
TSA_PID=$!
for _ in $(seq 1 100); do grep -q PORT "$WORK/tsa.port" 2>/dev/null && break; sleep 0.1; done
PORT=$(awk '{print $2}' "$WORK/tsa.port")

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$WORK/k.pem" -out "$WORK/c.pem" -days 2 \
  -subj "/CN=Bench" 2>/dev/null
openssl pkcs12 -export -inkey "$WORK/k.pem" -in "$WORK/c.pem" -out "$WORK/a.pfx" -passout pass:bench
qpdf --empty --pages "$ROOT/samples/contrato.pdf" 1 -- "$WORK/one.pdf" 2>/dev/null ||
  cp "$ROOT/samples/contrato.pdf" "$WORK/one.pdf"

python3 - "$HOST" "$WORK" "$PAIRS" "http://127.0.0.1:$PORT/ok" <<'PY'
import base64, hashlib, http.client, json, os, statistics, struct, subprocess, sys, time, urllib.parse

host, work, pairs, url = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
pfx = base64.b64encode(open(os.path.join(work, "a.pfx"), "rb").read()).decode()
pdf = base64.b64encode(open(os.path.join(work, "one.pdf"), "rb").read()).decode()
home = os.path.join(work, "home")
os.makedirs(home, exist_ok=True)
env = dict(os.environ, HOME=home, LOCALAPPDATA=os.path.join(work, "data"),
           XDG_CONFIG_HOME=os.path.join(work, "config"))
env.pop("http_proxy", None)
proc = subprocess.Popen([host], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)

def ask(stamped):
    req = {"operation": "sign_pdf_a1", "pdf_base64": pdf, "pdf_name": "b.pdf", "pfx_base64": pfx,
           "password": "bench", "signature_profile": "pades-b"}
    if stamped:
        req["timestamp"] = {"url": url}
    body = json.dumps(req).encode()
    t = time.perf_counter()
    proc.stdin.write(struct.pack("<I", len(body)) + body)
    proc.stdin.flush()
    n = struct.unpack("<I", proc.stdout.read(4))[0]
    answer = json.loads(proc.stdout.read(n))
    elapsed = time.perf_counter() - t
    assert answer["ok"], answer
    return elapsed

query = subprocess.run(["openssl", "ts", "-query", "-digest", hashlib.sha256(b"x").hexdigest(), "-sha256",
                        "-cert"], capture_output=True, check=True).stdout
where = urllib.parse.urlsplit(url)

def bare():
    t = time.perf_counter()
    c = http.client.HTTPConnection(where.hostname, where.port)
    c.request("POST", where.path, query, {"Content-Type": "application/timestamp-query"})
    c.getresponse().read()
    c.close()
    return time.perf_counter() - t

ask(False); ask(True)  # warm: the PFX provider, libcurl, the authority's first answer
plain, stamped, diffs, own = [], [], [], []
for i in range(pairs):
    order = (False, True) if i % 2 == 0 else (True, False)
    t = {s: ask(s) for s in order}
    authority = bare()
    plain.append(t[False]); stamped.append(t[True]); diffs.append(t[True] - t[False])
    own.append(t[True] - t[False] - authority)
proc.stdin.close(); proc.wait()
ms = lambda v: "%.1f ms" % (v * 1000)
print("without timestamp: median", ms(statistics.median(plain)))
print("with timestamp:    median", ms(statistics.median(stamped)))
print("added (paired):    median", ms(statistics.median(diffs)), " over", pairs, "pairs")
print("added minus the authority's bare answer: median", ms(statistics.median(own)))
PY
