#!/usr/bin/env python3
"""The installers are the same bytes from the same sources (build_msi.py):
two packages made from copies of this build's package source and files, in
folders of different paths, at different times, with other file times, time
zones and umasks, are byte-identical; their summary information carries
the pinned time; and a package with one changed file is another product."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
EPOCH = 1700000000  # 2023-11-14 22:13:20 UTC


def build(work, name, tz, umask, touch, exe=None):
    folder = os.path.join(work, name)
    shutil.copytree(os.path.join(os.path.dirname(ARGS.wxs), "files"), os.path.join(folder, "files"))
    if exe is not None:
        with open(os.path.join(folder, "files", "TavrinSignHost.exe"), "ab") as f:
            f.write(exe)
    for root, _, files in os.walk(folder):
        for n in files:
            os.utime(os.path.join(root, n), (touch, touch))
    wxs = os.path.join(folder, os.path.basename(ARGS.wxs))
    shutil.copyfile(ARGS.wxs, wxs)
    out = os.path.join(folder, "package.msi")
    old = os.umask(umask)
    try:
        subprocess.run([sys.executable, ARGS.build_msi, "--wixl", ARGS.wixl, "--wxs", wxs,
                        "--files", os.path.join(folder, "files"), "--kind", ARGS.kind, "--version", ARGS.version,
                        "--epoch", str(EPOCH), "--out", out], check=True, env=dict(os.environ, TZ=tz),
                       cwd=folder)  # as the build runs it: beside the files and their own times
    finally:
        os.umask(old)
    return out


def msiinfo(*args):
    return subprocess.run(["msiinfo", *args], capture_output=True, text=True, check=True).stdout


class ReproducibleMsi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="reproducible-msi-")
        cls.first = build(cls.work, "a", "UTC", 0o022, time.time())
        cls.second = build(cls.work, "second/at/a/longer/path", "America/Sao_Paulo", 0o002, 1234567890)
        cls.changed = build(cls.work, "changed", "UTC", 0o022, time.time(), exe=b"\0")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_same_sources_same_bytes(self):
        with open(self.first, "rb") as a, open(self.second, "rb") as b:
            self.assertTrue(a.read() == b.read(), "two packages of the same sources differ")

    def test_summary_carries_the_pinned_time(self):
        info = msiinfo("suminfo", self.first)
        stamp = time.strftime("%a %b %d %H:%M:%S %Y", time.localtime(EPOCH))
        self.assertIn("Created: " + stamp, info)
        self.assertIn("Last saved: " + stamp, info)

    def test_changed_package_is_another_product_and_package(self):
        def codes(path):
            product = [line.split("\t")[1] for line in msiinfo("export", path, "Property").splitlines()
                       if line.startswith("ProductCode\t")]
            package = [line.split(": ")[1] for line in msiinfo("suminfo", path).splitlines()
                       if line.startswith("Revision number")]
            return product, package
        first, changed = codes(self.first), codes(self.changed)
        self.assertEqual(len(first[0]), 1)
        self.assertNotEqual(first[0], changed[0])
        self.assertNotEqual(first[1], changed[1])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-msi", required=True)
    parser.add_argument("--wixl", required=True)
    parser.add_argument("--wxs", required=True, help="a package source of the build, files/ beside it")
    parser.add_argument("--kind", required=True)
    parser.add_argument("--version", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
