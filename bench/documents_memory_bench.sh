#!/usr/bin/env bash
# The host's peak memory with the largest documents kept open: four 64 MiB
# PDFs (64 MiB each, incompressible content) opened with "document_open",
# each then read by id (pdf_info, pdf_signatures, the first page drawn), a
# fifth opened (the first is forgotten) and the kept ones closed. The same
# host and the same documents sent as "pdf_base64" to pdf_info, one after
# the other, give the figure to compare with. Each way runs in a host of its
# own under /usr/bin/time -v, alternating, round after round; the medians of
# the maximum resident set sizes are reported.
#   bench/documents_memory_bench.sh [ROUNDS]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ROUNDS=${1:-3}

# shellcheck source=bench/common.sh
. "$ROOT/bench/common.sh"
find_host
require_tools python3
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (package time)" >&2; exit 1; }
WORK=${WORK:-$(mktemp -d "${TMPDIR:-/tmp}/documents-bench.XXXXXX")}
mkdir -p "$WORK"
echo "host: $HOST"
echo "work: $WORK"

python3 - "$HOST" "$WORK" "$ROUNDS" <<'PY'
import base64, json, os, re, statistics, struct, subprocess, sys

host, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
MAX_PDF = 64 << 20

def pdf_of(seed):
    """A one-page PDF of exactly 64 MiB: a page that draws nothing and an
    unreferenced stream of random bytes filling the rest."""
    head = b"%PDF-1.7\n"
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
            b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>"]
    def build(fill):
        out, offsets = bytearray(head), []
        for i, o in enumerate(objs, 1):
            offsets.append(len(out))
            out += b"%d 0 obj\n" % i + o + b"\nendobj\n"
        offsets.append(len(out))
        out += b"4 0 obj\n<< /Length %d >>\nstream\n" % len(fill) + fill + b"\nendstream\nendobj\n"
        xref = len(out)
        out += b"xref\n0 5\n0000000000 65535 f\r\n"
        for off in offsets:
            out += b"%010d 00000 n\r\n" % off
        out += b"trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
        return bytes(out)
    overhead = len(build(b"x" * 10_000_000)) - 10_000_000
    rng = __import__("random").Random(seed)
    fill = rng.randbytes(MAX_PDF - overhead)
    pdf = build(fill)
    assert len(pdf) == MAX_PDF, len(pdf)
    return pdf

def frame(obj):
    body = json.dumps(obj).encode("ascii")
    return struct.pack("<I", len(body)) + body

docs = []
for seed in range(5):
    path = os.path.join(work, "doc%d.pdf" % seed)
    if not os.path.exists(path) or os.path.getsize(path) != MAX_PDF:
        with open(path, "wb") as f:
            f.write(pdf_of(seed))
    docs.append(base64.b64encode(open(path, "rb").read()).decode("ascii"))

def run(way):
    env = dict(os.environ, HOME=os.path.join(work, "home"), LOCALAPPDATA=os.path.join(work, "data"))
    os.makedirs(env["HOME"], exist_ok=True)
    p = subprocess.Popen(["/usr/bin/time", "-v", host], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=env)
    def ask(obj):
        p.stdin.write(frame(obj))
        p.stdin.flush()
        n = struct.unpack("<I", p.stdout.read(4))[0]
        a = json.loads(p.stdout.read(n))
        if not a.get("ok"):
            raise SystemExit("host failed: %s" % a)
        return a
    if way == "ids":
        ids = [ask({"operation": "document_open", "pdf_base64": d, "pdf_name": "d.pdf"})["document_id"]
               for d in docs[:4]]
        for i in ids:
            ask({"operation": "pdf_info", "document_id": i})
            ask({"operation": "pdf_signatures", "document_id": i})
            ask({"operation": "pdf_render", "document_id": i, "page": 0})
        ids.append(ask({"operation": "document_open", "pdf_base64": docs[4]})["document_id"])
        for i in ids[1:]:
            ask({"operation": "document_close", "document_id": i})
    else:
        for d in docs:
            ask({"operation": "pdf_info", "pdf_base64": d})
    p.stdin.close()
    p.stdout.read()
    err = p.stderr.read().decode()
    if p.wait() != 0:
        raise SystemExit("host exit %d: %s" % (p.returncode, err[-2000:]))
    return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", err).group(1)) / 1024

peaks = {"ids": [], "pdf_base64": []}
for r in range(rounds):
    for way in (("ids", "pdf_base64") if r % 2 == 0 else ("pdf_base64", "ids")):
        peaks[way].append(run(way))
        print("round %d %-10s %7.1f MiB" % (r + 1, way, peaks[way][-1]), flush=True)
print()
print("peak resident memory, median of %d rounds:" % rounds)
print("  four 64 MiB documents kept, read by id, a fifth opened: %7.1f MiB" % statistics.median(peaks["ids"]))
print("  five 64 MiB documents sent one by one to pdf_info:       %7.1f MiB" % statistics.median(peaks["pdf_base64"]))
PY
