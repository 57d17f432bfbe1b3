#!/usr/bin/env python3
"""Keeps the README's "Protocol" section true: every example request in it
is sent to the host, in the order written, and the host's answer is checked
against the example answer that follows it.

How the section is read (the README says the same to its readers):
- An operation is documented under a heading "### `name`". Every operation
  the host routes (src/host/handlers.cpp) must have one, and every such
  heading must have at least one example request naming its operation.
- An example request is a ```json request block; the ```json answer block
  after it is its answer.
- In requests, "<pdf>", "<pfx>", "<password>" and "<thumbprint>" stand for
  the test's fixtures (a two-page PDF, a PFX with its password, the
  thumbprint of a certificate with a key in the user's store); any other
  "<name>" stands for the member "name" of an earlier answer. A placeholder
  that is neither fails the test.
- In answers, the members must be the same (no more, no fewer) and each
  value of the same JSON type. Numbers are examples of their kind; strings
  and booleans must be equal, except that a string holding "…" matches any
  string with the same text before the first and after the last "…". An
  answer list has as many elements as the example's, unless the example's
  last element is "…", which then stands for any further elements."""
import argparse
import base64
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

import signing_page

FIXTURES = ("pdf", "pfx", "password", "thumbprint")
ELLIPSIS = "…"


def protocol_section(readme):
    match = re.search(r"^## Protocol\n(.*?)(?=^## |\Z)", readme, re.S | re.M)
    if not match:
        raise SystemExit("README.md has no \"## Protocol\" section")
    return match.group(1)


def examples(section):
    """[(heading operation or None, request text, answer text or None)] in order,
    and the operations named by headings."""
    found, operations, current = [], [], None
    pending = None
    pattern = re.compile(r"^### ([^\n]*)$|^```json (request|answer)\n(.*?)^```$", re.S | re.M)
    for m in pattern.finditer(section):
        if m.group(1) is not None:
            named = re.fullmatch(r"`([a-z0-9_]+)`", m.group(1).strip())
            current = named.group(1) if named else None
            if current:
                operations.append(current)
            continue
        kind, text = m.group(2), m.group(3)
        if kind == "request":
            if pending:
                found.append(pending + (None,))
            pending = (current, text)
        else:
            found.append((pending + (text,)) if pending else (current, None, text))
            pending = None
    if pending:
        found.append(pending + (None,))
    return found, operations


def routed_operations(handlers_source):
    with open(handlers_source, encoding="utf-8") as f:
        return set(re.findall(r'\{"([a-z0-9_]+)",\s*handle\w+\}', f.read()))


def fill(value, fixtures, answers, where, failures):
    if isinstance(value, dict):
        return {k: fill(v, fixtures, answers, where, failures) for k, v in value.items()}
    if isinstance(value, list):
        return [fill(v, fixtures, answers, where, failures) for v in value]
    if isinstance(value, str):
        m = re.fullmatch(r"<([a-z0-9_]+)>", value)
        if m:
            name = m.group(1)
            if name in fixtures:
                return fixtures[name]
            for answer in reversed(answers):
                if name in answer:
                    return answer[name]
            failures.check(False, "%s: placeholder %s is no fixture and no member of an earlier answer"
                           % (where, value))
    return value


def matches(got, want, path, problems):
    if isinstance(want, str) and ELLIPSIS in want:
        head, _, tail = want.partition(ELLIPSIS)
        tail = tail.split(ELLIPSIS)[-1]
        if not (isinstance(got, str) and got.startswith(head) and got.endswith(tail)
                and len(got) >= len(head) + len(tail)):
            problems.append("%s: %r does not match %r" % (path, shorten(got), want))
        return
    number = (int, float)
    if isinstance(want, number) and not isinstance(want, bool):
        if not isinstance(got, number) or isinstance(got, bool):
            problems.append("%s: %r where the example has a number" % (path, shorten(got)))
        return
    if type(got) is not type(want):
        problems.append("%s: %s where the example has %s" % (path, type(got).__name__, type(want).__name__))
        return
    if isinstance(want, dict):
        if set(got) != set(want):
            problems.append("%s: members %s, the example %s" % (path, sorted(got), sorted(want)))
        for key in want:
            if key in got:
                matches(got[key], want[key], "%s.%s" % (path, key), problems)
    elif isinstance(want, list):
        open_ended = bool(want) and want[-1] == ELLIPSIS
        fixed = want[:-1] if open_ended else want
        if len(got) < len(fixed) or (not open_ended and len(got) != len(fixed)):
            problems.append("%s: %d elements, the example %d%s" % (path, len(got), len(fixed),
                                                                   " or more" if open_ended else ""))
        for i, (g, w) in enumerate(zip(got, fixed)):
            matches(g, w, "%s[%d]" % (path, i), problems)
    elif got != want:
        problems.append("%s: %r, the example %r" % (path, shorten(got), want))


def shorten(value):
    text = repr(value)
    return text if len(text) <= 200 else text[:200] + "..."


class Host:
    def __init__(self, binary, env):
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)

    def ask(self, message):
        body = json.dumps(message).encode("utf-8")
        self.process.stdin.write(struct.pack("<I", len(body)) + body)
        self.process.stdin.flush()
        head = self.process.stdout.read(4)
        if len(head) < 4:
            raise RuntimeError("the host closed its output")
        n, = struct.unpack("<I", head)
        return json.loads(self.process.stdout.read(n))

    def close(self):
        self.process.stdin.close()
        return self.process.wait(timeout=60)


def thumbprint_of(pem_path):
    r = subprocess.run(["openssl", "x509", "-in", pem_path, "-noout", "-fingerprint", "-sha1"],
                       capture_output=True, text=True, check=True)
    return r.stdout.strip().split("=", 1)[1].replace(":", "").upper()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--readme", required=True)
    parser.add_argument("--handlers", required=True, help="src/host/handlers.cpp, whose table names the operations")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    failures = signing_page.Failures()

    with open(args.readme, encoding="utf-8") as f:
        found, operations = examples(protocol_section(f.read()))
    routed = routed_operations(args.handlers)
    failures.check(routed, "no operation found in the host's routing table")
    for op in sorted(routed - set(operations)):
        failures.check(False, "operation %s is not documented under \"### `%s`\" in README.md" % (op, op))
    for op in sorted(set(operations) - routed):
        failures.check(False, "README.md documents %s, which the host does not route" % op)

    work = tempfile.mkdtemp(prefix="protocol-doc-")
    try:
        home = os.path.join(work, "home")
        os.makedirs(home)
        pki = signing_page.make_pki(os.path.join(work, "pki"))
        signing_page.make_user_store(home, pki)
        pdf_path = os.path.join(work, "doc.pdf")
        signing_page.two_page_pdf(pdf_path)
        with open(pdf_path, "rb") as f:
            pdf = f.read()
        with open(pki["pfx"], "rb") as f:
            pfx = f.read()
        subprocess.run(["openssl", "pkcs12", "-in", pki["pfx"], "-nokeys", "-clcerts", "-out",
                        os.path.join(work, "user.pem"), "-passin", "pass:" + signing_page.PFX_PASSWORD],
                       check=True, capture_output=True)
        fixtures = {"pdf": base64.b64encode(pdf).decode(), "pfx": base64.b64encode(pfx).decode(),
                    "password": signing_page.PFX_PASSWORD,
                    "thumbprint": thumbprint_of(os.path.join(work, "user.pem"))}
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("XDG_") and k not in ("LOCALAPPDATA", "SOFTHSM2_CONF")}
        env["HOME"] = home
        # open_saved starts xdg-open: a stand-in that opens nothing.
        stand_in = os.path.join(work, "bin")
        os.makedirs(stand_in)
        with open(os.path.join(stand_in, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(stand_in, "xdg-open"), 0o755)
        env["PATH"] = stand_in + os.pathsep + env.get("PATH", "")

        exercised = set()
        answers = []
        host = Host(args.host, env)
        for number, (heading, request_text, answer_text) in enumerate(found, 1):
            where = "example %d (under %s)" % (number, heading or "no operation heading")
            if not failures.check(request_text is not None, "%s: an answer with no request before it" % where):
                continue
            if not failures.check(answer_text is not None, "%s: a request with no answer after it" % where):
                continue
            try:
                request, want = json.loads(request_text), json.loads(answer_text)
            except ValueError as e:
                failures.check(False, "%s: not JSON: %s" % (where, e))
                continue
            op = request.get("operation")
            where = "example %d (%s)" % (number, op)
            exercised.add(op)
            got = host.ask(fill(request, fixtures, answers, where, failures))
            answers.append(got)
            problems = []
            matches(got, want, "answer", problems)
            for p in problems:
                failures.check(False, "%s: %s" % (where, p))
        failures.equal(host.close(), 0, "host exit code")
        for op in operations:
            failures.check(op in exercised, "### `%s` has no example request naming it" % op)
        print("%d examples, %d operations exercised" % (len(found), len(exercised & set(operations))))
    finally:
        if args.keep:
            print("work folder:", work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("%d failed" % len(failures.items) if failures.items else "all checks passed")
    return 1 if failures.items else 0


if __name__ == "__main__":
    sys.exit(main())
