#!/usr/bin/env python3
"""Speaks to the host as a browser extension does: length-prefixed JSON
frames on its standard input, answers read back from its standard output."""
import base64
import io
import json
import os
import shutil
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST = os.path.join(ROOT, "build", "default", "src", "TavrinSignHost")
SAMPLE = os.path.join(ROOT, "samples", "contrato.pdf")
# Everything the demo makes stays here: keys, the log, the signed file.
WORK = os.path.join(ROOT, "build", "demo")
PFX_PASSWORD = "demo-1234"


def make_pfx():
    """A throw-away CA and signer certificate, packed as an A1 PFX file."""
    pki = os.path.join(WORK, "pki")
    os.makedirs(pki, exist_ok=True)

    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=pki, check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt",
            "-days", "30", "-subj", "/C=BR/O=ICP-Brasil/OU=Demo/CN=AC Demonstracao")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "user.key", "-out", "user.csr",
            "-subj", "/C=BR/O=ICP-Brasil/OU=Pessoa Fisica A1/CN=MARIA DA SILVA:12345678900")
    with open(os.path.join(pki, "ext.cnf"), "w") as f:
        f.write("keyUsage=critical,digitalSignature,nonRepudiation\n")
    openssl("x509", "-req", "-in", "user.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "user.crt", "-days", "30", "-extfile", "ext.cnf")
    openssl("pkcs12", "-export", "-inkey", "user.key", "-in", "user.crt", "-certfile", "ca.crt",
            "-out", "user.pfx", "-passout", "pass:" + PFX_PASSWORD)
    with open(os.path.join(pki, "user.pfx"), "rb") as f:
        return f.read()


def private_environment():
    """Sends the host's log and Downloads folder into the demo folder."""
    config = os.path.join(WORK, "config")
    downloads = os.path.join(WORK, "Downloads")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="%s"\n' % downloads)
    env = dict(os.environ)
    env["XDG_CONFIG_HOME"] = config
    env["LOCALAPPDATA"] = os.path.join(WORK, "data")
    return env


def frame(message):
    body = json.dumps(message).encode("utf-8")
    return struct.pack("<I", len(body)) + body


def read_answers(stream):
    answers = []
    while True:
        header = stream.read(4)
        if len(header) < 4:
            return answers
        (length,) = struct.unpack("<I", header)
        answers.append(json.loads(stream.read(length).decode("utf-8")))


def shorten(answer):
    text = json.dumps(answer, ensure_ascii=False)
    return text if len(text) <= 300 else text[:300] + "…"


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    with open(SAMPLE, "rb") as f:
        pdf = base64.b64encode(f.read()).decode("ascii")
    pfx = base64.b64encode(make_pfx()).decode("ascii")
    requests = [
        {"operation": "ping"},
        {"operation": "pdf_info", "pdf_base64": pdf},
        {"operation": "sign_pdf_a1", "pdf_base64": pdf, "pdf_name": "contrato.pdf",
         "pfx_base64": pfx, "password": PFX_PASSWORD,
         "placement": {"page": 0, "x": 0.55, "y": 0.80, "w": 0.38, "h": 0.10}},
        {"operation": "sign_pdf_a1", "pdf_base64": pdf, "pdf_name": "contrato.pdf",
         "pfx_base64": pfx, "password": "senha errada"},
    ]
    proc = subprocess.Popen([HOST, "chrome-extension://demo/"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            env=private_environment())
    out, _ = proc.communicate(b"".join(frame(r) for r in requests))
    answers = read_answers(io.BytesIO(out))
    for request, answer in zip(requests, answers):
        print("->", request["operation"])
        print("<-", shorten(answer))
    print("host exit code:", proc.returncode)
    signed = answers[2] if len(answers) > 2 else {}
    if signed.get("ok"):
        print("signed file:", signed["output_path"])
    return 0 if proc.returncode == 0 and signed.get("ok") else 1


if __name__ == "__main__":
    sys.exit(main())
