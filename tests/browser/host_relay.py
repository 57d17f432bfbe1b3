"""A pass-through in front of the real host, registered in its place by the
page tests: it hands every frame on unchanged and, as the file named by
--control says at each request, holds the answers to signing requests back
for some seconds ({"delay_sign": 3}) or ends, host and all, when one
arrives ({"exit_on_sign": true}), as a host that crashes mid-signature.
Each request's operation is added to a line of <control>.log, so that tests
see which requests the page sent."""
import argparse
import json
import os
import struct
import subprocess
import sys
import time

SIGNING = ("sign_pdf_a1", "sign_pdf_windows", "sign_pdf_session")


def read_frame(stream):
    head = stream.read(4)
    if len(head) < 4:
        return None
    (n,) = struct.unpack("<I", head)
    body = stream.read(n)
    return head + body if len(body) == n else None


def control(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--control", required=True)
    args, rest = parser.parse_known_args()
    host = subprocess.Popen([args.host, *rest], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    stdin, stdout = sys.stdin.buffer, sys.stdout.buffer
    while True:
        frame = read_frame(stdin)
        if frame is None:
            break
        operation = json.loads(frame[4:]).get("operation")
        with open(args.control + ".log", "a") as log:
            log.write("%s\n" % operation)
        rules = control(args.control) if operation in SIGNING else {}
        if rules.get("exit_on_sign"):
            host.kill()
            os._exit(3)
        host.stdin.write(frame)
        host.stdin.flush()
        answer = read_frame(host.stdout)
        if answer is None:
            break
        time.sleep(float(rules.get("delay_sign", 0)))
        stdout.write(answer)
        stdout.flush()
    host.stdin.close()
    host.wait()


if __name__ == "__main__":
    main()
