"""A pass-through in front of the real host, registered in its place by the
page tests: it hands every frame on unchanged and, as the file named by
--control says at each request, holds the answers to signing requests back
for some seconds ({"delay_sign": 3}) or ends, host and all, when one
arrives ({"exit_on_sign": true}), as a host that crashes mid-signature,
holds page drawings back ({"delay_render": 0.4}) as for a large scan,
adds text boxes to drawings asked with them where the host gives none
({"text_boxes": [...]}, as a drawing module that reports them would);
with {"forget_documents": true} it first makes the host forget the
document the next request names (a document_close of its own, whose
answer it keeps), as a host that holds too many would. Each request is added as a
line of <control>.log, its operation, then for a page drawing "page=N",
and "id" or "bytes" for how it named the document, and for a time-stamp
"timestamp=<url>" with "user" and "password" only where they were sent
(never their values), so that tests see what the page sent."""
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
        request = json.loads(frame[4:])
        operation = request.get("operation")
        words = [str(operation)]
        if "page" in request:
            words.append("page=%s" % request["page"])
        if "revision" in request:
            words.append("revision=%s" % request["revision"])
        if "document_id" in request:
            words.append("id")
        if "pdf_base64" in request:
            words.append("bytes")
        stamp = request.get("timestamp")
        if isinstance(stamp, dict):
            words.append("timestamp=%s" % stamp.get("url"))
            words.extend(word for word, member in (("user", "username"), ("password", "password")) if member in stamp)
        with open(args.control + ".log", "a") as log:
            log.write("%s\n" % " ".join(words))
        rules = control(args.control)
        if "document_id" in request and rules.get("forget_documents"):
            # Once: the page's next request names the document it opened again.
            rules["forget_documents"] = False
            with open(args.control, "w") as f:
                json.dump(rules, f)
            forget = json.dumps({"operation": "document_close", "document_id": request["document_id"]}).encode()
            host.stdin.write(struct.pack("<I", len(forget)) + forget)
            host.stdin.flush()
            read_frame(host.stdout)
        delay = float(rules.get("delay_render", 0)) if operation == "pdf_render" else 0
        boxes = rules.get("text_boxes") if operation == "pdf_render" and request.get("with_text_boxes") else None
        rules = control(args.control) if operation in SIGNING else {}
        if rules.get("exit_on_sign"):
            host.kill()
            os._exit(3)
        host.stdin.write(frame)
        host.stdin.flush()
        answer = read_frame(host.stdout)
        if answer is None:
            break
        if boxes is not None:
            body = json.loads(answer[4:])
            if body.get("ok") and "text_boxes" not in body:
                body["text_boxes"] = boxes
                data = json.dumps(body).encode()
                answer = struct.pack("<I", len(data)) + data
        time.sleep(float(rules.get("delay_sign", 0)) + delay)
        stdout.write(answer)
        stdout.flush()
    host.stdin.close()
    host.wait()


if __name__ == "__main__":
    main()
