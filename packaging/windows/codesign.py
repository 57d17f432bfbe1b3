#!/usr/bin/env python3
"""Authenticode signing of the Windows program and installers with
osslsigncode: SHA-256, the signer's certificate with the chain its PFX holds,
and an RFC 3161 timestamp when a timestamp server is named.

The PFX password is read by osslsigncode from its file (-readpass): it is
never on a command line, in the environment or in a log.

Usage: codesign.py --osslsigncode PATH --pfx FILE --password-file FILE
                   [--timestamp-url URL] IN OUT"""
import argparse
import os
import subprocess
import sys

DESCRIPTION = "Tavrin Sign Host"


def add_arguments(parser):
    parser.add_argument("--osslsigncode")
    parser.add_argument("--pfx", help="the code-signing certificate and key")
    parser.add_argument("--password-file", help="a file holding the PFX password")
    parser.add_argument("--timestamp-url", default="")


def wanted(args):
    return bool(args.pfx)


def sign(args, source, target):
    """Signs source into target (written whole, or not at all)."""
    if not (args.osslsigncode and args.password_file):
        sys.exit("codesign: a PFX needs --osslsigncode and --password-file")
    command = [args.osslsigncode, "sign", "-pkcs12", args.pfx, "-readpass", args.password_file,
               "-h", "sha256", "-n", DESCRIPTION]
    if args.timestamp_url:
        command += ["-ts", args.timestamp_url]
    partial = target + ".signing"
    if os.path.exists(partial):
        os.remove(partial)
    r = subprocess.run(command + ["-in", source, "-out", partial], capture_output=True, text=True)
    if r.returncode != 0:
        if os.path.exists(partial):
            os.remove(partial)
        sys.exit("codesign: osslsigncode could not sign %s:\n%s%s" % (source, r.stdout, r.stderr))
    os.replace(partial, target)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    add_arguments(parser)
    parser.add_argument("source")
    parser.add_argument("target")
    args = parser.parse_args()
    if not wanted(args):
        sys.exit("codesign: no --pfx")
    sign(args, args.source, args.target)


if __name__ == "__main__":
    main()
