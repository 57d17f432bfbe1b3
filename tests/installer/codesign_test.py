#!/usr/bin/env python3
"""Authenticode signing of the Windows program and installers, as the
windows build does it when given a code-signing PFX.

A throw-away PKI is made with openssl (a root CA, an issuing CA, and a
code-signing certificate whose PFX holds the issuing CA too). The
installers' build (packaging/windows, built on its own around the
TavrinSignHost.exe of this build tree) is configured with that PFX and its
password file, and then:
- osslsigncode verify accepts the .exe and both MSIs against the root CA
  alone (so the chain is in the signatures), and refuses the unsigned .exe;
- the .exe inside each MSI (msiextract) is the signed one;
- the password is nowhere in the configure and build output, nor in any
  file of the build tree (command lines included);
- the signed .exe still answers ping under Wine;
- the MSIs of this build tree, configured without signing, carry no
  signature."""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None
PASSWORD = "codesign-test-Qx7!pass"


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def make_pki(folder):
    def openssl(*args):
        r = run(["openssl", *args], cwd=folder)
        if r.returncode != 0:
            raise AssertionError("openssl %s: %s" % (args[0], r.stderr))

    with open(os.path.join(folder, "ca.cnf"), "w") as f:
        f.write("basicConstraints=critical,CA:true\nkeyUsage=critical,keyCertSign,cRLSign\n")
    with open(os.path.join(folder, "signer.cnf"), "w") as f:
        f.write("basicConstraints=critical,CA:false\nkeyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=codeSigning\n")
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem",
            "-days", "2", "-subj", "/CN=Tavrin Test Root CA", "-addext", "basicConstraints=critical,CA:true",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name, cn, issuer, ext in (("issuing", "Tavrin Test Code Signing CA", "root", "ca.cnf"),
                                  ("signer", "Tavrin Test Publisher", "issuing", "signer.cnf")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=" + cn)
        openssl("x509", "-req", "-in", name + ".csr", "-CA", issuer + ".pem", "-CAkey", issuer + ".key",
                "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile", ext)
    openssl("pkcs12", "-export", "-inkey", "signer.key", "-in", "signer.pem", "-certfile", "issuing.pem",
            "-out", "signer.pfx", "-passout", "pass:" + PASSWORD)
    # As "echo password > file" writes it.
    with open(os.path.join(folder, "password.txt"), "w") as f:
        f.write(PASSWORD + "\n")


def ping_frame():
    body = b'{"operation":"ping"}'
    return struct.pack("<I", len(body)) + body


class Codesign(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="codesign-test-")
        cls.pki = os.path.join(cls.work, "pki")
        os.makedirs(cls.pki)
        make_pki(cls.pki)
        cls.build = os.path.join(cls.work, "build")
        configure = run(["cmake", "-S", ARGS.installer_source, "-B", cls.build, "-G", "Ninja",
                         "-DTAVRIN_HOST_EXE=" + os.path.abspath(ARGS.exe), "-DTAVRIN_VERSION=" + ARGS.version,
                         "-DTAVRIN_CODESIGN_PFX=" + os.path.join(cls.pki, "signer.pfx"),
                         "-DTAVRIN_CODESIGN_PASSWORD_FILE=" + os.path.join(cls.pki, "password.txt")])
        build = run(["cmake", "--build", cls.build, "--verbose"])
        cls.output = configure.stdout + configure.stderr + build.stdout + build.stderr
        if configure.returncode != 0 or build.returncode != 0:
            raise AssertionError("the signing build failed:\n" + cls.output[-4000:])
        cls.signed_exe = os.path.join(cls.build, "files", "TavrinSignHost.exe")
        cls.msis = [os.path.join(cls.build, "TavrinSignHost-%s-%s.msi" % (ARGS.version, kind))
                    for kind in ("machine", "user")]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def verify(self, path):
        return run(["osslsigncode", "verify", "-CAfile", os.path.join(self.pki, "root.pem"), "-in", path])

    def test_signatures_verify_against_the_root_alone(self):
        for path in [self.signed_exe] + self.msis:
            r = self.verify(path)
            self.assertEqual(r.returncode, 0, "%s:\n%s%s" % (path, r.stdout, r.stderr))
            self.assertIn("Tavrin Test Publisher", r.stdout)
            self.assertIn("Tavrin Test Code Signing CA", r.stdout)
            self.assertIn("sha256", r.stdout.lower())

    def test_unsigned_program_is_refused(self):
        self.assertNotEqual(self.verify(ARGS.exe).returncode, 0)

    def test_installers_hold_the_signed_program(self):
        with open(self.signed_exe, "rb") as f:
            signed = f.read()
        for msi in self.msis:
            out = os.path.join(self.work, "extract-" + os.path.basename(msi))
            r = run(["msiextract", "-C", out, msi])
            self.assertEqual(r.returncode, 0, r.stderr)
            found = [os.path.join(d, n) for d, _, names in os.walk(out) for n in names if n == "TavrinSignHost.exe"]
            self.assertEqual(len(found), 1, found)
            with open(found[0], "rb") as f:
                self.assertTrue(f.read() == signed, "%s holds another TavrinSignHost.exe" % msi)

    def test_password_is_in_no_output_and_no_file(self):
        self.assertNotIn(PASSWORD, self.output)
        needle = PASSWORD.encode()
        for folder, _, names in os.walk(self.build):
            for name in names:
                with open(os.path.join(folder, name), "rb") as f:
                    self.assertNotIn(needle, f.read(), os.path.join(folder, name))

    def test_signed_program_runs(self):
        r = subprocess.run([ARGS.wine_run, os.path.abspath(ARGS.wine_prefix), self.signed_exe], input=ping_frame(),
                           capture_output=True, timeout=240)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        n, = struct.unpack("<I", r.stdout[:4])
        self.assertIn(b'"host_version":"%s"' % ARGS.version.encode(), r.stdout[4:4 + n])

    def test_build_without_settings_signs_nothing(self):
        for msi in ARGS.unsigned_msi:
            r = self.verify(msi)
            self.assertNotEqual(r.returncode, 0, msi)
            self.assertIn("no signature", (r.stdout + r.stderr).lower())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--installer-source", required=True, help="packaging/windows")
    parser.add_argument("--exe", required=True, help="the unsigned TavrinSignHost.exe of the build")
    parser.add_argument("--version", required=True)
    parser.add_argument("--unsigned-msi", action="append", default=[], help="a package of the build, unsigned")
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--wine-prefix", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
