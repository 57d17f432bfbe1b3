#!/usr/bin/env bash
# Documents signed inside a signing session against "sign_pdf_a1" requests,
# both in a host that is already running: 100 one-page documents and ten
# 57 MB ones, each series timed from its first request to its last answer
# (the session's opening, a PFX import, is timed apart). The two ways
# alternate, round after round; the median of the rounds is reported.
#   bench/session_bench.sh [ROUNDS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PEERS=$(cd "$ROOT/../shared/peers" && pwd)
ROUNDS=${1:-5}

# shellcheck source=bench/common.sh
. "$ROOT/bench/common.sh"
find_host
require_tools python3 qpdf openssl certutil pk12util
WORK=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/session-bench.XXXXXX")}
export PEERS_DIR=$WORK/peers
IN=$PEERS_DIR/in
mkdir -p "$IN"
echo "host: $HOST"
echo "work: $WORK"
make_inputs "$IN"

python3 - "$HOST" "$PEERS_DIR/pki/rsa.pfx" "$WORK" "$ROUNDS" "$IN/small.pdf" "$IN/large-img.pdf" <<'PY'
import base64, json, os, shutil, statistics, struct, subprocess, sys, time

host, pfx_path, work, rounds, small, large = sys.argv[1:7]
rounds = int(rounds)
pfx = base64.b64encode(open(pfx_path, "rb").read()).decode("ascii")
series = [("1 page", small, 100), ("57 MB", large, 10)]

def frame(obj):
    body = json.dumps(obj).encode("utf-8")
    return struct.pack("<I", len(body)) + body

def answer(proc):
    n = struct.unpack("<I", proc.stdout.read(4))[0]
    return json.loads(proc.stdout.read(n))

def run(way, path, count):
    home = os.path.join(work, "home")
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    env = dict(os.environ, HOME=home, LOCALAPPDATA=os.path.join(work, "data"),
               XDG_CONFIG_HOME=os.path.join(work, "config"))
    proc = subprocess.Popen([host], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    pdf = base64.b64encode(open(path, "rb").read()).decode("ascii")
    placement = {"page": 0, "x": 0.55, "y": 0.8, "w": 0.4, "h": 0.12}
    opening = 0.0
    if way == "session":
        t = time.perf_counter()
        proc.stdin.write(frame({"operation": "signing_session_open", "pfx_base64": pfx, "password": "test"}))
        proc.stdin.flush()
        a = answer(proc)
        opening = time.perf_counter() - t
        assert a["ok"], a
        sid = a["session"]
        requests = [frame({"operation": "sign_pdf_session", "session": sid, "pdf_base64": pdf,
                           "pdf_name": "d%d.pdf" % i, "placement": placement}) for i in range(count)]
    else:
        requests = [frame({"operation": "sign_pdf_a1", "pdf_base64": pdf, "pdf_name": "d%d.pdf" % i,
                           "placement": placement, "pfx_base64": pfx, "password": "test"}) for i in range(count)]
    t = time.perf_counter()
    for r in requests:
        proc.stdin.write(r)
        proc.stdin.flush()
        a = answer(proc)
        assert a["ok"], a
    total = time.perf_counter() - t
    proc.stdin.close()
    proc.wait()
    shutil.rmtree(home, ignore_errors=True)
    return total / count, opening

print("series      | sign_pdf_a1 per doc | session per doc | session / a1 | session opening")
print("---|---|---|---|---")
for name, path, count in series:
    a1, sess, opens, ratios = [], [], [], []
    for r in range(rounds):
        ways = ["a1", "session"] if r % 2 == 0 else ["session", "a1"]
        got = {}
        for way in ways:
            got[way] = run(way, path, count)
        a1.append(got["a1"][0])
        sess.append(got["session"][0])
        opens.append(got["session"][1])
        ratios.append(got["session"][0] / got["a1"][0])
    print("%s (x%d) | %.1f ms | %.1f ms | %.2fx | %.1f ms" % (
        name, count, 1000 * statistics.median(a1), 1000 * statistics.median(sess),
        statistics.median(ratios), 1000 * statistics.median(opens)))
PY
