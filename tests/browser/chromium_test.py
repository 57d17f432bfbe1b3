#!/usr/bin/env python3
"""The host in a real browser: headless Chromium loads a test extension that
sends the host the extension's messages, through chrome.runtime.sendNativeMessage
and over a chrome.runtime.connectNative port, and posts every answer back to a
server of this script on 127.0.0.1. The host is registered with the
registration command in a throw-away home folder, whose Chromium profile is the
one the browser runs with.

Exits 77 (a skipped test for CTest) when Chromium is not installed, or the
PDF (from the shared corpus beside the repository) is not there."""
import argparse
import base64
import hashlib
import http.server
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import zlib

from pdf_bytes import pdf_of

SKIP = 77
LIMIT = 1048576  # longest answer a browser accepts from a native-messaging host
PFX_PASSWORD = "senha-de-teste-7f3a"
PLACEMENT = {"page": 0, "x": 0.55, "y": 0.80, "w": 0.38, "h": 0.10}


class Failures:
    def __init__(self):
        self.items = []

    def check(self, condition, what):
        if not condition:
            self.items.append(what)
        return condition

    def equal(self, got, want, what):
        return self.check(got == want, "%s: got %r, want %r" % (what, shorten(got), shorten(want)))


def shorten(value):
    text = repr(value)
    return text if len(text) <= 300 else text[:300] + "..."


def find_chromium():
    for name in (os.environ.get("TAVRIN_CHROMIUM"), "chromium", "chromium-browser"):
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def extension_id(manifest_path):
    """Chromium's ID of an unpacked extension with a "key": the first 128 bits
    of the SHA-256 of the public key, written with the letters a to p."""
    with open(manifest_path) as f:
        key = base64.b64decode(json.load(f)["key"])
    return "".join(chr(ord("a") + int(c, 16)) for c in hashlib.sha256(key).hexdigest()[:32])


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def host_json(value):
    """The host's JSON text: compact, keys in order, non-ASCII as UTF-8."""
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"), sort_keys=True).encode("utf-8")


def noise_pdf():
    """One A4 page covered by a picture of random pixels: its preview is about
    as large a JPEG as any page gives."""
    width, height = 620, 877
    pixels = random.Random(20240611).randbytes(width * height * 3)
    image = zlib.compress(pixels, 1)
    content = b"q 595 0 0 842 0 0 cm /Im0 Do Q"
    bodies = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im0 4 0 R >> >>"
        b" /Contents 5 0 R >>",
        b"<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB /BitsPerComponent 8"
        b" /Filter /FlateDecode /Length %d >>\nstream\n" % (width, height, len(image)) + image + b"\nendstream",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ]
    return pdf_of(bodies)


def make_pki(folder):
    """A throw-away CA and an ICP-Brasil-like signer certificate in a PFX."""
    os.makedirs(folder)

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt", "-days", "30",
            "-subj", "/C=BR/O=ICP-Brasil/OU=Teste/CN=AC Teste do Navegador")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "user.key", "-out", "user.csr",
            "-subj", "/C=BR/O=ICP-Brasil/OU=Pessoa Fisica A1/CN=JOANA TESTE:11122233344")
    with open(os.path.join(folder, "ext.cnf"), "w") as f:
        f.write("keyUsage=critical,digitalSignature,nonRepudiation\n")
    openssl("x509", "-req", "-in", "user.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "user.crt", "-days", "30", "-extfile", "ext.cnf")
    openssl("pkcs12", "-export", "-inkey", "user.key", "-in", "user.crt", "-certfile", "ca.crt",
            "-out", "user.pfx", "-passout", "pass:" + PFX_PASSWORD)
    with open(os.path.join(folder, "user.pfx"), "rb") as f:
        return f.read()


def pdfsig_report(signed, ca_cert, folder):
    """pdfsig's verdict with the test CA trusted in a throw-away NSS database."""
    db = os.path.join(folder, "nssdb")
    os.makedirs(db)
    subprocess.run(["certutil", "-N", "-d", "sql:" + db, "--empty-password"], check=True, capture_output=True)
    subprocess.run(["certutil", "-A", "-d", "sql:" + db, "-n", "ca", "-t", "CT,C,C", "-i", ca_cert],
                   check=True, capture_output=True)
    r = run(["pdfsig", "-nssdir", "sql:" + db, signed])
    return r.stdout + r.stderr


def jpeg_size(data):
    """Width and height from the frame header of a baseline JPEG."""
    i = 2
    while i + 9 < len(data):
        if data[i] != 0xFF:
            return None
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if marker in (0xC0, 0xC1, 0xC2):
            height, width = struct.unpack(">HH", data[i + 5:i + 9])
            return width, height
        i += 2 + length
    return None


def pdfinfo_pages(path):
    out = run(["pdfinfo", "-f", "1", "-l", "1000", path]).stdout
    sizes = re.findall(r"^Page +\d+ size: +([\d.]+) x ([\d.]+) pts", out, re.M)
    rotations = re.findall(r"^Page +\d+ rot: +(\d+)", out, re.M)
    return [(float(w), float(h), int(r)) for (w, h), r in zip(sizes, rotations)]


class Server(http.server.ThreadingHTTPServer):
    """Hands the extension its job and keeps the first result it posts."""

    def __init__(self, job):
        super().__init__(("127.0.0.1", 0), Handler)
        self.job = json.dumps(job).encode("utf-8")
        self.result = None
        self.done = threading.Event()


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path != "/job":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(self.server.job)))
        self.end_headers()
        self.wfile.write(self.server.job)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/result" and not self.server.done.is_set():
            self.server.result = json.loads(body)
            self.server.done.set()
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


def pages_pdf(sizes):
    """A PDF whose pages have these (width, height) media boxes."""
    n = len(sizes)
    kids = b" ".join(b"%d 0 R" % (3 + i) for i in range(n))
    bodies = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [" + kids + b"] /Count %d >>" % n]
    bodies += [b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] >>" % wh for wh in sizes]
    return pdf_of(bodies)

def sized_page_list(answer_length):
    """A pdf_info request whose answer is answer_length bytes long: pages of
    1 by 1 point as long as they fit, the bytes left taken up by the digits
    of some pages' sizes (10 to 10000 points)."""
    def record(i, w, h):
        return {"index": i, "width": w, "height": h, "rotation": 0}
    def answer(sizes):
        return {"ok": True, "page_count": len(sizes), "pages": [record(i, w, h) for i, (w, h) in enumerate(sizes)]}
    sizes = []
    length = len(host_json(answer(sizes)))
    while True:
        # One more page: its record, a comma, and maybe a digit more in page_count.
        grown = length + len(host_json(record(len(sizes), 1, 1))) + (1 if sizes else 0)
        grown += len(str(len(sizes) + 1)) - len(str(len(sizes)))
        if grown > answer_length:
            break
        sizes.append((1, 1))
        length = grown
    missing = answer_length - length
    for i in range(len(sizes)):
        a, b = min(missing, 4), min(max(missing - 4, 0), 4)
        sizes[i] = (10 ** a, 10 ** b)
        missing -= a + b
        if missing == 0:
            break
    assert len(host_json(answer(sizes))) == answer_length
    return {"operation": "pdf_info", "pdf_base64": base64.b64encode(pages_pdf(sizes)).decode("ascii")}, answer(sizes)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--host-name", required=True)
    parser.add_argument("--register", required=True, help="the registration command")
    parser.add_argument("--manifests", required=True, help="manifests naming the test extension")
    parser.add_argument("--extension", required=True, help="source folder of the test extension")
    parser.add_argument("--extension-id", required=True, help="ID the manifests allow")
    parser.add_argument("--pdf", required=True, help="a real PDF to read, preview and sign")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()

    chromium = find_chromium()
    if not chromium:
        print("SKIPPED: Chromium is not installed (Debian package chromium; scripts/install-deps.sh installs it)")
        return SKIP
    if not os.path.isfile(args.pdf):
        # The corpus lives in the shared folder beside the repository, which
        # CI provides and a lone clone lacks.
        print("SKIPPED: needs %s (../shared is not beside the repository)" % args.pdf)
        return SKIP

    failures = Failures()
    work = tempfile.mkdtemp(prefix="tavrin-browser-")
    try:
        exercise(chromium, args, work, failures)
    finally:
        if args.keep:
            print("work folder:", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    for item in failures.items:
        print("FAILED:", item)
    print("%d failed" % len(failures.items) if failures.items else "all checks passed")
    return 1 if failures.items else 0


def exercise(chromium, args, work, failures):
    name = args.host_name
    home = os.path.join(work, "home")
    os.makedirs(home)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("XDG_") and k not in ("LOCALAPPDATA", "DBUS_SESSION_BUS_ADDRESS")}
    env["HOME"] = home
    # A sanitizer build of the host reports into files here rather than on a
    # standard error that Chromium keeps.
    asan_logs = os.path.join(work, "sanitizer")
    env["ASAN_OPTIONS"] = "log_path=%s:%s" % (asan_logs, os.environ.get("ASAN_OPTIONS", ""))
    env["UBSAN_OPTIONS"] = "log_path=%s:print_stacktrace=1:%s" % (asan_logs, os.environ.get("UBSAN_OPTIONS", ""))

    # The extension's ID follows from its key; the manifests must allow it.
    ext_id = extension_id(os.path.join(args.extension, "manifest.json"))
    if not failures.equal(ext_id, args.extension_id, "ID of the test extension"):
        return

    # Registered the way a user does it: the profile Chromium reads by default.
    r = run([args.register, "--manifests", args.manifests], env=env)
    if not failures.equal(r.returncode, 0, "registration exit code (%s)" % r.stderr.strip()):
        return
    profile = os.path.join(home, ".config", "chromium")
    with open(os.path.join(profile, "NativeMessagingHosts", name + ".json")) as f:
        manifest = json.load(f)
    failures.equal(manifest["allowed_origins"], ["chrome-extension://%s/" % ext_id], "allowed_origins")
    failures.equal(os.path.realpath(manifest["path"]), os.path.realpath(args.host), "host path in the manifest")

    with open(args.pdf, "rb") as f:
        real_pdf = f.read()
    noisy_pdf = noise_pdf()
    pfx = make_pki(os.path.join(work, "pki"))
    b64 = lambda data: base64.b64encode(data).decode("ascii")
    at_limit, at_limit_answer = sized_page_list(LIMIT)
    over_limit, _ = sized_page_list(LIMIT + 1)

    session = [
        {"operation": "pdf_render", "pdf_base64": b64(real_pdf), "page": 0},
        {"operation": "pdf_render", "pdf_base64": b64(noisy_pdf), "page": 0},
        {"operation": "sign_pdf_a1", "pdf_base64": b64(real_pdf), "pdf_name": "contrato.pdf",
         "pfx_base64": b64(pfx), "password": PFX_PASSWORD, "placement": PLACEMENT},
        {"operation": "sign_pdf_a1", "pdf_base64": b64(real_pdf), "pdf_name": "contrato.pdf",
         "pfx_base64": b64(pfx), "password": "senha errada"},
        {"operation": "pdf_info", "pdf_base64": "@@@@"},
        {"operation": "pdf_render", "pdf_base64": b64(real_pdf), "page": "0"},
        {"operation": "pdf_render", "pdf_base64": b64(real_pdf), "page": 7},
        at_limit,
        over_limit,
        {"operation": "ping"},
    ]
    job = {"host": name, "steps": [
        {"via": "send", "message": {"operation": "ping"}},
        {"via": "send", "message": {"operation": "pdf_info", "pdf_base64": b64(real_pdf)}},
        {"via": "port", "messages": session},
    ]}

    extension = os.path.join(work, "extension")
    shutil.copytree(args.extension, extension)
    server = Server(job)
    with open(os.path.join(extension, "config.json"), "w") as f:
        json.dump({"port": server.server_address[1]}, f)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    browser_log = os.path.join(work, "chromium.log")
    with open(browser_log, "wb") as log:
        browser = subprocess.Popen(
            [chromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-default-apps", "--user-data-dir=" + profile,
             "--load-extension=" + extension, "--disable-extensions-except=" + extension, "about:blank"],
            env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        try:
            finished = server.done.wait(180)
        finally:
            browser.terminate()
            try:
                browser.wait(15)
            except subprocess.TimeoutExpired:
                browser.kill()
                browser.wait()
            server.shutdown()
    if not failures.check(finished, "no result from the extension within 180 s; Chromium's log:\n"
                          + open(browser_log, errors="replace").read()[-3000:]):
        return

    result = server.result
    failures.equal(result["id"], ext_id, "ID of the running extension")
    results = result["results"]
    if not failures.equal(len(results), 3, "number of results (%s)" % shorten(results)):
        return
    ping, info, port = results

    # sendNativeMessage: a host process per message.
    failures.equal(ping.get("answer"), {"host_name": name, "host_version": "2.0.1", "ok": True}, "ping")
    want_pages = pdfinfo_pages(args.pdf)
    answer = info.get("answer") or {}
    failures.equal(answer.get("ok"), True, "pdf_info ok (%s)" % shorten(info))
    failures.equal(answer.get("page_count"), len(want_pages), "pdf_info page_count")
    got_pages = [(p["index"], p["width"], p["height"], p["rotation"]) for p in answer.get("pages") or []]
    failures.equal(got_pages, [(i, round(w, 2), round(h, 2), r) for i, (w, h, r) in enumerate(want_pages)],
                   "pdf_info pages")

    # connectNative: one host process answers the whole session in order.
    failures.equal(port["disconnected"], None, "port session ended by the host or the browser")
    answers = port["answers"]
    if not failures.equal(len(answers), len(session), "answers over the port"):
        return
    real_render, noisy_render, signed, wrong_password, bad_pdf, bad_type, no_page, at, over, last_ping = answers

    for label, render in (("real PDF", real_render), ("noise PDF", noisy_render)):
        failures.equal({k: render.get(k) for k in ("ok", "page", "rendered")},
                       {"ok": True, "page": 0, "rendered": True}, "pdf_render of the %s" % label)
        jpeg = base64.b64decode(render.get("image_base64", ""))
        failures.check(jpeg[:2] == b"\xff\xd8" and jpeg[-2:] == b"\xff\xd9", "%s preview is a JPEG" % label)
        failures.check(len(host_json(render)) <= LIMIT, "%s preview answer within the limit" % label)
    width, height = want_pages[0][0], want_pages[0][1]
    size = jpeg_size(base64.b64decode(real_render.get("image_base64", ""))) or (0, 0)
    failures.check(size[0] == 1240 and abs(size[1] - 1240 * height / width) <= 1,
                   "real PDF's preview is 1240 pixels wide, page-shaped: %r" % (size,))
    print("preview answers: %d bytes (real PDF), %d bytes (noise PDF)"
          % (len(host_json(real_render)), len(host_json(noisy_render))))
    # The noise page needs nearly the whole budget: a large answer that Chromium took.
    failures.check(len(host_json(noisy_render)) > LIMIT // 2,
                   "noise preview is large (%d bytes)" % len(host_json(noisy_render)))

    downloads = os.path.join(home, "Downloads", "TavrinSign")
    failures.equal(signed, {"file_name": "contrato_assinado.pdf", "ok": True, "output_directory": downloads,
                            "output_path": os.path.join(downloads, "contrato_assinado.pdf")}, "sign_pdf_a1")
    saved = os.path.join(downloads, "contrato_assinado.pdf")
    if failures.check(os.path.isfile(saved), "signed file saved"):
        with open(saved, "rb") as f:
            signed_bytes = f.read()
        failures.check(signed_bytes.startswith(real_pdf), "signed file keeps the original bytes")
        r = run(["qpdf", "--check", saved])
        failures.equal(r.returncode, 0, "qpdf --check of the signed file (%s)" % r.stdout[-500:])
        report = pdfsig_report(saved, os.path.join(work, "pki", "ca.crt"), work)
        failures.check("Signature is Valid." in report and "Total document signed" in report,
                       "pdfsig verdict: " + report)
        failures.check("JOANA TESTE" in report, "pdfsig names the signer")

    failures.equal(wrong_password, {"error": "Senha do PFX incorreta.", "ok": False}, "wrong PFX password")
    failures.equal(bad_pdf, {"error": "O PDF chegou corrompido ao Host.", "ok": False}, "damaged base64")
    failures.equal(bad_type, {"error": "Mensagem inválida recebida da extensão.", "ok": False}, "page as text")
    # Users count pages from 1.
    failures.equal(no_page, {"error": "A página 8 não existe neste PDF.", "ok": False}, "missing page")
    failures.check(at == at_limit_answer, "answer of exactly %d bytes reached the extension unchanged" % LIMIT)
    failures.equal(over, {"error": "A resposta do Host ficou grande demais para o navegador.", "ok": False},
                   "answer of %d bytes replaced" % (LIMIT + 1))
    failures.equal(last_ping, {"host_name": name, "host_version": "2.0.1", "ok": True}, "ping after all the rest")

    # The host logged every request in this home, and never the password.
    log_path = os.path.join(home, ".cache", "TavrinSign", "host.log")
    if failures.check(os.path.isfile(log_path), "host log at %s" % log_path):
        with open(log_path, encoding="utf-8", errors="replace") as f:
            log = f.read()
        failures.check(re.search(r"sign_pdf_a1: ok em \d+ ms", log) is not None, "signing logged")
        failures.check(PFX_PASSWORD not in log and "senha errada" not in log, "no password in the log")
    reports = [os.path.join(work, n) for n in os.listdir(work) if n.startswith("sanitizer.")]
    failures.check(not reports, "sanitizer reports of the host: "
                   + "".join(open(p, errors="replace").read()[:4000] for p in reports))

    # Unregistering removes the manifest Chromium read.
    r = run([args.register, "--unregister", "--manifests", args.manifests], env=env)
    failures.equal(r.returncode, 0, "unregistration exit code")
    failures.check(not os.path.exists(os.path.join(profile, "NativeMessagingHosts", name + ".json")),
                   "manifest removed")


if __name__ == "__main__":
    sys.exit(main())
