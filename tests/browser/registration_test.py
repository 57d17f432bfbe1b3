#!/usr/bin/env python3
"""The registration command: which files it writes for which browser, what it
refuses, and that unregistering removes exactly its own files."""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None

CHROMIUM_FAMILY = [
    "chromium/NativeMessagingHosts",
    "google-chrome/NativeMessagingHosts",
    "microsoft-edge/NativeMessagingHosts",
    "BraveSoftware/Brave-Browser/NativeMessagingHosts",
]


class Registration(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tavrin-register-")
        self.home = os.path.join(self.work, "home")
        os.makedirs(self.home)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        self.env["HOME"] = self.home
        self.name = ARGS.host_name + ".json"
        self.chromium = self.read(os.path.join(ARGS.manifests, "chromium", self.name))
        self.firefox = self.read(os.path.join(ARGS.manifests, "firefox", self.name))

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    @staticmethod
    def read(path):
        with open(path, encoding="utf-8") as f:
            return f.read()

    def register(self, *extra, manifests=None):
        args = [ARGS.register, *extra]
        if manifests is not False:
            args += ["--manifests", manifests or ARGS.manifests]
        return subprocess.run(args, env=self.env, capture_output=True, text=True)

    def places(self, config):
        chromium = [os.path.join(config, d, self.name) for d in CHROMIUM_FAMILY]
        return chromium, [os.path.join(self.home, ".mozilla/native-messaging-hosts", self.name)]

    def test_manifests_hold_what_browsers_read(self):
        chromium, firefox = json.loads(self.chromium), json.loads(self.firefox)
        self.assertEqual(sorted(chromium), ["allowed_origins", "description", "name", "path", "type"])
        self.assertEqual(sorted(firefox), ["allowed_extensions", "description", "name", "path", "type"])
        for m in (chromium, firefox):
            self.assertEqual(m["name"], ARGS.host_name)
            self.assertEqual(m["type"], "stdio")
            self.assertTrue(os.path.isabs(m["path"]) and os.access(m["path"], os.X_OK), m["path"])
        for origin in chromium["allowed_origins"]:
            self.assertRegex(origin, r"^chrome-extension://[a-p]{32}/$")
        self.assertTrue(chromium["allowed_origins"] and firefox["allowed_extensions"])

    def test_registers_for_the_five_browsers_and_unregisters(self):
        r = self.register()
        self.assertEqual(r.returncode, 0, r.stderr)
        chromium, firefox = self.places(os.path.join(self.home, ".config"))
        for path in chromium:
            self.assertEqual(self.read(path), self.chromium, path)
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o644)
        for path in firefox:
            self.assertEqual(self.read(path), self.firefox, path)
        self.assertEqual(r.stdout.count("registrado: "), 5, r.stdout)

        # Again: the files are replaced in place, no temporary file is left.
        self.assertEqual(self.register().returncode, 0)
        for path in chromium + firefox:
            self.assertEqual(os.listdir(os.path.dirname(path)), [self.name])

        # Another host's manifest in the same folder is not touched.
        other = os.path.join(os.path.dirname(chromium[0]), "org.example.other.json")
        with open(other, "w") as f:
            f.write("{}")
        r = self.register("--unregister")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.count("removido: "), 5, r.stdout)
        for path in chromium + firefox:
            self.assertFalse(os.path.exists(path), path)
        self.assertTrue(os.path.exists(other))

        # Nothing left to remove is not a failure.
        r = self.register("--remover")
        self.assertEqual((r.returncode, r.stdout), (0, ""))

    def test_chromium_family_follows_xdg_config_home(self):
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.work, "xdg")
        self.assertEqual(self.register().returncode, 0)
        chromium, firefox = self.places(self.env["XDG_CONFIG_HOME"])
        for path in chromium + firefox:
            self.assertTrue(os.path.isfile(path), path)
        self.assertFalse(os.path.exists(os.path.join(self.home, ".config")))

        # A relative XDG_CONFIG_HOME is not a valid one and is ignored.
        self.env["XDG_CONFIG_HOME"] = "relative/xdg"
        self.assertEqual(self.register().returncode, 0)
        chromium, _ = self.places(os.path.join(self.home, ".config"))
        self.assertTrue(all(os.path.isfile(p) for p in chromium))

    def test_refusals_write_nothing(self):
        broken = os.path.join(self.work, "broken")
        for kind, text in (("chromium", self.chromium), ("firefox", self.firefox)):
            os.makedirs(os.path.join(broken, kind))
            with open(os.path.join(broken, kind, self.name), "w") as f:
                f.write(text.replace(json.loads(text)["path"], "/nonexistent/TavrinSignHost"))
        cases = [
            ("host missing", [], broken, "/nonexistent/TavrinSignHost"),
            ("no manifests folder", [], os.path.join(self.work, "none"), "Pasta de manifestos"),
            ("unknown option", ["--everything"], None, "Uso:"),
        ]
        for label, extra, manifests, message in cases:
            with self.subTest(label):
                r = self.register(*extra, manifests=manifests)
                self.assertNotEqual(r.returncode, 0)
                self.assertIn(message, r.stderr)
                self.assertEqual(os.listdir(self.home), [])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--register", required=True)
    parser.add_argument("--manifests", required=True)
    parser.add_argument("--host-name", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
