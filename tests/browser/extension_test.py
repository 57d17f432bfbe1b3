#!/usr/bin/env python3
"""The extension as people and stores get it: the development manifest
(extension/) and the two store packages the build makes.

- Each manifest declares, for every browser family it is loaded in, a
  minimum version no older than what its keys and the scripts' calls need
  (the table below), and carries the project's version.
- The icons the manifest names exist at their sizes, and are the project's
  SVG as scripts/make-icons.sh renders it.
- The store zips hold exactly their package folders, and the packager makes
  byte-identical zips twice over.
- web-ext lint (npm, cached like the Firefox test's) finds no error in the
  development folder nor in the Firefox package, and no warning but the
  ones explained in LINT_WARNINGS_ALLOWED."""
import argparse
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import zipfile

from firefox_sign_test import web_ext
from signing_page import Failures

NEVER = None  # the browser does not run an extension with this
# What each manifest key, and each extension API the scripts call, needs:
# (key or API, test on the manifest, first Chromium, first Firefox).
MANIFEST_NEEDS = [
    ("manifest_version 3", lambda m: m.get("manifest_version") == 3, 88, 109),
    ("background.service_worker alone",
     lambda m: set(m.get("background", {})) == {"service_worker"}, 88, NEVER),
    ("background.scripts alone", lambda m: set(m.get("background", {})) == {"scripts"}, NEVER, 109),
    # Each browser ignores the other's form only from 121 on; before, Chromium
    # refuses the manifest and Firefox starts no background script.
    ("background.service_worker with background.scripts",
     lambda m: set(m.get("background", {})) == {"service_worker", "scripts"}, 121, 121),
    ("action", lambda m: "action" in m, 88, 109),
    ("content_security_policy.extension_pages",
     lambda m: "extension_pages" in m.get("content_security_policy", {}), 88, 109),
    ("host_permissions", lambda m: "host_permissions" in m, 88, 109),
    ("permission nativeMessaging", lambda m: "nativeMessaging" in m.get("permissions", []), 29, 50),
]
# Keys every supported version accepts (or, for the other family's keys,
# ignores).
MANIFEST_KEYS_ANY_VERSION = {
    "manifest_version", "name", "description", "version", "key", "icons", "permissions",
    "background", "action", "content_security_policy", "host_permissions",
    "minimum_chrome_version", "browser_specific_settings",
}
SCRIPT_NEEDS = [
    ("storage.session", re.compile(r"\.storage\.session\b"), 102, 115),
    ("action.openPopup", re.compile(r"\.action\.openPopup\b"), 127, 127),
    ("runtime.getContexts", re.compile(r"\.runtime\.getContexts\b"), 116, 133),
]
# Lint warnings that say nothing wrong: Firefox ignores the Chromium
# background form of the development manifest, and Firefox before 140 ignores
# the data collection declaration that the add-on store requires.
LINT_WARNINGS_ALLOWED = [
    ("BACKGROUND_SERVICE_WORKER_IGNORED", ""),
    ("KEY_FIREFOX_UNSUPPORTED_BY_MIN_VERSION", "data_collection_permissions"),
    ("KEY_FIREFOX_ANDROID_UNSUPPORTED_BY_MIN_VERSION", "data_collection_permissions"),
]
ICON_SIZES = (16, 32, 48, 128)


def version_tuple(text):
    return tuple(int(part) for part in str(text).split("."))


def needs(manifest, folder, failures, label):
    """The oldest Chromium and Firefox (None: none) that run this package."""
    chromium, firefox, why = 0, 0, {}
    for key in manifest:
        failures.check(key in MANIFEST_KEYS_ANY_VERSION,
                       "%s: manifest key %r is in no table of this test" % (label, key))
    scripts = ""
    for name in sorted(os.listdir(folder)):
        if name.endswith(".js"):
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                scripts += f.read()
    used = [(what, c, f) for what, test, c, f in MANIFEST_NEEDS if test(manifest)]
    used += [(what, c, f) for what, pattern, c, f in SCRIPT_NEEDS if pattern.search(scripts)]
    for what, c, f in used:
        if chromium is not None:
            chromium = None if c is NEVER else max(chromium, c)
        if firefox is not None:
            firefox = None if f is NEVER else max(firefox, f)
        why[what] = (c, f)
    return chromium, firefox, why


def check_minimums(manifest, folder, families, failures, label):
    chromium, firefox, why = needs(manifest, folder, failures, label)
    detail = "; ".join("%s: Chromium %s, Firefox %s" % (k, c, f) for k, (c, f) in why.items())
    if "chromium" in families:
        declared = manifest.get("minimum_chrome_version")
        if failures.check(chromium is not None, "%s: no Chromium runs it (%s)" % (label, detail)) and \
                failures.check(declared is not None, "%s: no minimum_chrome_version" % label):
            failures.check(version_tuple(declared) >= (chromium,),
                           "%s: minimum_chrome_version %s, but it needs Chromium %d (%s)"
                           % (label, declared, chromium, detail))
    if "firefox" in families:
        declared = manifest.get("browser_specific_settings", {}).get("gecko", {}).get("strict_min_version")
        if failures.check(firefox is not None, "%s: no Firefox runs it (%s)" % (label, detail)) and \
                failures.check(declared is not None, "%s: no gecko strict_min_version" % label):
            failures.check(version_tuple(declared) >= (firefox,),
                           "%s: strict_min_version %s, but it needs Firefox %d (%s)"
                           % (label, declared, firefox, detail))


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def check_icons(manifest, extension, svg, failures):
    icons = manifest.get("icons", {})
    failures.equal(sorted(int(k) for k in icons), list(ICON_SIZES), "sizes in \"icons\"")
    toolbar = manifest.get("action", {}).get("default_icon", {})
    failures.check(toolbar, "the toolbar button (action.default_icon) names icons")
    with tempfile.TemporaryDirectory() as rendered:
        for size, path in list(icons.items()) + list(toolbar.items()):
            file = os.path.join(extension, path)
            if not failures.check(os.path.isfile(file), "icon %s is missing" % path):
                continue
            failures.equal(png_size(file), (int(size), int(size)), "size of %s" % path)
            again = os.path.join(rendered, "%s.png" % size)
            subprocess.run(["rsvg-convert", "--width", size, "--height", size, svg, "--output", again],
                           check=True)
            with open(file, "rb") as a, open(again, "rb") as b:
                failures.check(a.read() == b.read(),
                               "%s is not the SVG rendered at %s px: run scripts/make-icons.sh" % (path, size))


def zip_members(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename: z.read(i) for i in z.infolist()}


def folder_members(folder):
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            full = os.path.join(root, name)
            with open(full, "rb") as f:
                found[os.path.relpath(full, folder).replace(os.sep, "/")] = f.read()
    return found


def lint(folder, failures, label):
    r = subprocess.run([web_ext(), "lint", "--source-dir", folder, "--output", "json", "--no-config-discovery"],
                       capture_output=True, text=True)
    try:
        report = json.loads(r.stdout)
    except ValueError:
        failures.check(False, "%s: web-ext lint printed no report (%s)" % (label, (r.stdout + r.stderr)[-800:]))
        return
    for e in report["errors"]:
        failures.check(False, "%s: web-ext lint error %s: %s" % (label, e["code"], e.get("description")))
    for w in report["warnings"]:
        allowed = any(w["code"] == code and needle in (w.get("description") or "")
                      for code, needle in LINT_WARNINGS_ALLOWED)
        failures.check(allowed, "%s: web-ext lint warning %s: %s" % (label, w["code"], w.get("description")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--extension", required=True)
    parser.add_argument("--svg", required=True)
    parser.add_argument("--packager", required=True)
    parser.add_argument("--packages", required=True, help="the build's store packages")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--no-lint", action="store_true")
    args = parser.parse_args()
    failures = Failures()

    with open(os.path.join(args.extension, "manifest.json"), encoding="utf-8") as f:
        development = json.load(f)
    failures.equal(development.get("version"), args.version, "version of extension/manifest.json")
    check_minimums(development, args.extension, ("chromium", "firefox"), failures, "extension/manifest.json")
    check_icons(development, args.extension, args.svg, failures)

    stores = {"chrome": ("chromium",), "firefox": ("firefox",)}
    with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
        for out in (a, b):
            subprocess.run([sys.executable, args.packager, "--source", args.extension,
                            "--version", args.version, "--out", out], check=True)
        for store, families in stores.items():
            name = "tavrin-sign-%s-%s.zip" % (args.version, store)
            built = os.path.join(args.packages, name)
            with open(os.path.join(a, name), "rb") as x, open(os.path.join(b, name), "rb") as y:
                failures.check(x.read() == y.read(), "%s differs from one packaging to the next" % name)
            if not failures.check(os.path.isfile(built), "the build made no %s" % built):
                continue
            members = zip_members(built)
            failures.equal(sorted(members), sorted(zip_members(os.path.join(a, name))),
                           "%s: members against a fresh packaging" % name)
            failures.check(members == folder_members(os.path.join(args.packages, store)),
                           "%s holds exactly the folder %s/" % (name, store))
            manifest = json.loads(members.get("manifest.json", b"{}"))
            failures.equal(manifest.get("version"), args.version, "%s: version" % name)
            failures.check("key" not in manifest, "%s: no \"key\" (the store refuses it)" % name)
            check_minimums(manifest, os.path.join(args.packages, store), families, failures, name)
            other = "browser_specific_settings" if store == "chrome" else "minimum_chrome_version"
            failures.check(other not in manifest, "%s: no %s" % (name, other))
        gecko = json.loads(zip_members(os.path.join(a, "tavrin-sign-%s-firefox.zip" % args.version))
                           ["manifest.json"])["browser_specific_settings"]["gecko"]
        failures.equal(gecko.get("id"), development["browser_specific_settings"]["gecko"]["id"],
                       "the Firefox package's add-on ID")

    if not args.no_lint:
        lint(args.extension, failures, "extension/")
        lint(os.path.join(args.packages, "firefox"), failures, "Firefox package")

    print("%d failed" % len(failures.items) if failures.items else "all checks passed")
    return 1 if failures.items else 0


if __name__ == "__main__":
    sys.exit(main())
