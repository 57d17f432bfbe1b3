#!/usr/bin/env python3
"""A time-stamp authority for tests, on 127.0.0.1 only.

Usage: tsa_server.py WORKDIR
Makes a test CA and a time-stamping certificate (critical timeStamping
extended key usage, ESSCertIDv2 with SHA-256) in WORKDIR, listens on a free
port of 127.0.0.1 and prints "PORT <n>" once ready. Each request is answered
by `openssl ts -reply`; the path chooses how:
  /ok        a good answer              /reject   status rejection, badRequest
  /nonce     a token for another nonce  /imprint  a token for other data
  /garbage   a body that is no token    /slow     the answer after 3 s
  /500       HTTP 500                   /type     the right body, wrong type
  /big       a good token whose chain makes it larger than 8 KiB
  /auth      a good answer only with Basic credentials user:secret
Each request adds a byte to WORKDIR/count-<mode>.
"""
import base64
import hashlib
import http.server
import os
import subprocess
import sys
import time

WORK = sys.argv[1]


def run(*args, data=None):
    return subprocess.run(args, input=data, check=True, capture_output=True).stdout


def path(name):
    return os.path.join(WORK, name)


def make_pki():
    with open(path("tsa.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=critical,timeStamping\n")
    with open(path("ca.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("ca.key"),
        "-out", path("ca.pem"), "-days", "30", "-subj", "/CN=AC Raiz de Carimbo de Teste",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", path("tsa.key"),
        "-out", path("tsa.csr"), "-subj", "/CN=Carimbadora de Teste")
    run("openssl", "x509", "-req", "-in", path("tsa.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
        "-CAcreateserial", "-days", "30", "-extfile", path("tsa.ext"), "-out", path("tsa.pem"))
    with open(path("ts.cnf"), "w") as f:
        f.write("""[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = %s
crypto_device = builtin
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
""" % path("serial"))
    with open(path("serial"), "w") as f:
        f.write("01\n")


def make_big_chain():
    """Unrelated CA certificates that only make the token's chain long."""
    if os.path.exists(path("big-chain.pem")):
        return
    run("openssl", "genrsa", "-out", path("filler.key"), "2048")
    with open(path("big-chain.tmp"), "w") as chain:
        chain.write(open(path("ca.pem")).read())
        for i in range(20):
            run("openssl", "req", "-x509", "-key", path("filler.key"), "-out", path("filler.pem"),
                "-days", "30", "-subj", "/CN=Enchimento %d" % i)
            chain.write(open(path("filler.pem")).read())
    os.rename(path("big-chain.tmp"), path("big-chain.pem"))


def reply(query, chain="ca.pem"):
    with open(path("q.der"), "wb") as f:
        f.write(query)
    return run("openssl", "ts", "-reply", "-config", path("ts.cnf"), "-queryfile", path("q.der"),
               "-signer", path("tsa.pem"), "-inkey", path("tsa.key"), "-chain", path(chain))


def imprint_of(query):
    at = query.index(b"\x04\x20")
    return query[at + 2:at + 34]


def query_for(digest):
    return run("openssl", "ts", "-query", "-digest", digest.hex(), "-sha256", "-cert")


def der(tag, content):
    n = len(content)
    if n < 128:
        return bytes([tag, n]) + content
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(b)]) + b + content


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, kind="application/timestamp-reply"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with open(path("last-query.der"), "wb") as f:
            f.write(query)
        with open(path("last-headers.txt"), "w") as f:
            f.write(str(self.headers))
        mode = self.path.strip("/")
        with open(path("count-" + mode), "a") as f:
            f.write("x")
        if self.headers.get("Content-Type") != "application/timestamp-query":
            return self.answer(415, b"", "text/plain")
        if mode == "ok":
            return self.answer(200, reply(query))
        if mode == "big":
            make_big_chain()
            return self.answer(200, reply(query, "big-chain.pem"))
        if mode == "auth":
            expected = "Basic " + base64.b64encode(b"user:secret").decode()
            if self.headers.get("Authorization") != expected:
                return self.answer(401, b"", "text/plain")
            return self.answer(200, reply(query))
        if mode == "reject":
            status = der(0x30, der(0x02, b"\x02") + der(0x30, der(0x0C, b"recusado")) + der(0x03, b"\x05\x20"))
            return self.answer(200, der(0x30, status))
        if mode == "nonce":
            return self.answer(200, reply(query_for(imprint_of(query))))
        if mode == "imprint":
            return self.answer(200, reply(query_for(hashlib.sha256(b"outro").digest())))
        if mode == "garbage":
            return self.answer(200, b"<html>nada aqui</html>")
        if mode == "type":
            return self.answer(200, reply(query), "text/html")
        if mode == "slow":
            time.sleep(3)
            return self.answer(200, reply(query))
        return self.answer(500, b"erro", "text/plain")


make_pki()
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
