#!/usr/bin/env python3
"""Installation: `cmake --install` lays out the host, the registration command
and the manifests naming the installed host; the Debian package made by CPack
carries the same files, and dpkg installs and removes it cleanly (in a
throw-away root)."""
import argparse
import base64
import glob
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

ARGS = None
HOST = "/usr/bin/TavrinSignHost"
SYSTEM_CHROMIUM = ["etc/chromium/native-messaging-hosts", "etc/opt/chrome/native-messaging-hosts",
                   "etc/opt/edge/native-messaging-hosts"]
SYSTEM_FIREFOX = ["usr/lib/mozilla/native-messaging-hosts"]


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def expected_files():
    """Every file installed under the prefix /usr, relative to the root."""
    name = ARGS.host_name + ".json"
    files = {"usr/bin/TavrinSignHost", "usr/bin/tavrin-sign-host-register",
             "usr/lib/tavrin-sign-host/modules/tavrin-render-poppler.so",
             "usr/share/tavrin-sign-host/manifests/chromium/" + name,
             "usr/share/tavrin-sign-host/manifests/firefox/" + name,
             "usr/share/doc/tavrin-sign-host/copyright"}
    if ARGS.system_manifests:
        files |= {d + "/" + name for d in SYSTEM_CHROMIUM + SYSTEM_FIREFOX}
    # The extension's folder, as it is in the source tree.
    if ARGS.extension_dir:
        files |= {"usr/share/tavrin-sign-host/extension/" + f for f in files_under(ARGS.extension_dir)}
    return files


def files_under(root):
    found = set()
    for folder, _, names in os.walk(root):
        for n in names:
            found.add(os.path.relpath(os.path.join(folder, n), root))
    return found


class Installation(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tavrin-install-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def check_manifests(self, root):
        name = ARGS.host_name + ".json"
        chromium_dirs = ["usr/share/tavrin-sign-host/manifests/chromium"]
        firefox_dirs = ["usr/share/tavrin-sign-host/manifests/firefox"]
        if ARGS.system_manifests:
            chromium_dirs += SYSTEM_CHROMIUM
            firefox_dirs += SYSTEM_FIREFOX
        origins = ["chrome-extension://%s/" % i for i in ARGS.chromium_ids]
        extensions = [ARGS.firefox_id] if ARGS.firefox_id else []
        for folder, key, allowed in [(d, "allowed_origins", origins) for d in chromium_dirs] + \
                                    [(d, "allowed_extensions", extensions) for d in firefox_dirs]:
            with open(os.path.join(root, folder, name)) as f:
                manifest = json.load(f)
            self.assertEqual(manifest, {"name": ARGS.host_name, "description": "Tavrin Sign Host",
                                        "path": HOST, "type": "stdio", key: allowed}, folder)

    def check_copyright(self, root):
        """The licences of the program and of every library it links, in
        Debian's machine-readable form."""
        with open(os.path.join(root, "usr/share/doc/tavrin-sign-host/copyright"), encoding="utf-8") as f:
            text = f.read()
        self.assertTrue(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        stanzas = [dict(re.findall(r"^([A-Za-z-]+):[ ]?(.*)$", s, re.M)) for s in text.split("\n\n")]
        licences = {s["Files"]: s["License"] for s in stanzas if "Files" in s}
        self.assertEqual(licences["*"], "Apache-2.0")
        for library, licence in [("openssl", "Apache-2.0"), ("zlib", "Zlib"), ("libjpeg-turbo", "IJG"),
                                 ("libpng", "Libpng"), ("poppler", "GPL-2 or GPL-3"),
                                 ("p11-kit", "BSD-3-clause"), ("nss", "MPL-2.0")]:
            self.assertIn(licence, licences.get("linked/" + library, ""), library)
        # Every licence named has its text (or the pointer to it).
        defined = {s["License"] for s in stanzas if "Files" not in s and "License" in s}
        for named in licences.values():
            for part in re.split(r" (?:and|or) ", named):
                self.assertIn(part, defined)
        self.assertIn("GPL-3.0", text)

    def test_cmake_install(self):
        stage = os.path.join(self.work, "stage")
        env = dict(os.environ, DESTDIR=stage)
        r = run(["cmake", "--install", ARGS.build_dir, "--prefix", "/usr"], env=env)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(files_under(stage), expected_files())
        self.check_manifests(stage)
        r = run([stage + HOST, "--version"])
        self.assertEqual((r.returncode, r.stdout), (0, "Tavrin Sign Host 2.0.1\n"))

        # The installed host finds its drawing module and draws a page.
        sample = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../samples/contrato.pdf")
        with open(sample, "rb") as f:
            pdf = f.read()
        body = json.dumps({"operation": "pdf_render", "page": 0,
                           "pdf_base64": base64.b64encode(pdf).decode()}).encode()
        drawn = subprocess.run([stage + HOST], input=struct.pack("<I", len(body)) + body, capture_output=True,
                               env=dict(os.environ, LOCALAPPDATA=self.work))
        self.assertEqual(drawn.returncode, 0, drawn.stderr)
        self.assertIn(b'"rendered":true', drawn.stdout)

        # The installed command finds the installed manifests by itself; they
        # name /usr/bin/TavrinSignHost, which it must find before registering.
        home = os.path.join(self.work, "home")
        os.makedirs(home)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env["HOME"] = home
        r = run([stage + "/usr/bin/tavrin-sign-host-register"], env=env)
        if os.access(HOST, os.X_OK):
            self.assertEqual(r.returncode, 0, r.stderr)
        else:
            self.assertEqual(r.returncode, 1)
            self.assertIn(HOST, r.stderr)
            self.assertEqual(os.listdir(home), [])

    def test_debian_package_installs_and_removes_cleanly(self):
        out = os.path.join(self.work, "package")
        r = run(["cpack", "-G", "DEB", "--config", os.path.join(ARGS.build_dir, "CPackConfig.cmake"), "-B", out])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        debs = glob.glob(os.path.join(out, "*.deb"))
        self.assertEqual(len(debs), 1, os.listdir(out))
        deb = debs[0]

        fields = run(["dpkg-deb", "-f", deb, "Package", "Version", "Architecture", "Depends"]).stdout
        self.assertIn("Package: tavrin-sign-host\n", fields)
        self.assertIn("Version: 2.0.1\n", fields)
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        self.assertIn("Architecture: %s\n" % arch, fields)
        for library in (r"libpoppler126", r"libssl3", r"libp11-kit0"):
            self.assertRegex(fields, r"Depends:.*\b%s\b" % library)

        # Installed into an empty root with its own dpkg database.
        root = os.path.join(self.work, "root")
        admin = os.path.join(root, "var/lib/dpkg")
        for d in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, d))
        open(os.path.join(admin, "status"), "w").close()
        dpkg = ["dpkg", "--root=" + root, "--force-depends", "--force-not-root", "--force-bad-path"]
        r = run(dpkg + ["-i", deb])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        installed = {f for f in files_under(root) if not f.startswith("var/lib/dpkg/")}
        self.assertEqual(installed, expected_files())
        self.check_manifests(root)
        self.check_copyright(root)
        listed = run(dpkg + ["-L", "tavrin-sign-host"]).stdout.split()
        self.assertTrue(expected_files() <= {p.lstrip("/") for p in listed})

        r = run(dpkg + ["--purge", "tavrin-sign-host"])
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        left = {f for f in files_under(root) if not f.startswith("var/lib/dpkg/")}
        self.assertEqual(left, set())
        status = run(dpkg + ["-s", "tavrin-sign-host"])
        self.assertNotEqual(status.returncode, 0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--host-name", required=True)
    parser.add_argument("--chromium-ids", default="", help="comma-separated")
    parser.add_argument("--firefox-id", default="")
    parser.add_argument("--system-manifests", default="ON")
    parser.add_argument("--extension-dir", default="", help="source folder of the extension the package carries")
    ARGS, rest = parser.parse_known_args()
    ARGS.chromium_ids = [i for i in ARGS.chromium_ids.split(",") if i]
    ARGS.system_manifests = ARGS.system_manifests.upper() in ("ON", "1", "TRUE", "YES", "Y")
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
