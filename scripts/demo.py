#!/usr/bin/env python3
"""Speaks to the host as a browser extension does: length-prefixed JSON
frames on its standard input, answers read back from its standard output."""
import base64
import io
import json
import os
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HOST = os.path.join(ROOT, "build", "default", "src", "TavrinSignHost")
SAMPLE = os.path.join(ROOT, "samples", "contrato.pdf")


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
    with open(SAMPLE, "rb") as f:
        pdf = base64.b64encode(f.read()).decode("ascii")
    requests = [
        {"operation": "ping"},
        {"operation": "pdf_info", "pdf_base64": pdf},
        {"operation": "PING"},
    ]
    proc = subprocess.Popen([HOST, "chrome-extension://demo/"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out, _ = proc.communicate(b"".join(frame(r) for r in requests))
    answers = read_answers(io.BytesIO(out))
    for request, answer in zip(requests, answers):
        print("->", request["operation"])
        print("<-", shorten(answer))
    print("host exit code:", proc.returncode)
    return 0 if proc.returncode == 0 and len(answers) == len(requests) else 1


if __name__ == "__main__":
    sys.exit(main())
