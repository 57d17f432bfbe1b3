#!/usr/bin/env python3
"""Makes the extension's store packages from extension/: a zip for the
Chrome Web Store and one for Firefox Add-ons, each with the manifest its
store and its browsers accept, and the version the project declares.

extension/manifest.json is the development form, loaded unpacked by both
browser families: it names both background forms and the Chromium "key"
(which fixes the development ID), so only Chromium 121+ and Firefox 121+
start it. Each package keeps the one background form its browser runs, which
lets it declare an older minimum, and drops what its store refuses or
ignores ("key"; the other browser's settings).

The zips are byte-identical from one build to the next: members sorted,
one timestamp (--epoch, else SOURCE_DATE_EPOCH, else 1980-01-01), fixed
permissions.

Usage: package-extension.py --source extension --version 2.0.1 --out DIR [--epoch SECONDS]
Writes DIR/chrome/, DIR/firefox/ (the unpacked packages, for linting and
loading) and DIR/tavrin-sign-<version>-{chrome,firefox}.zip."""
import argparse
import json
import os
import shutil
import sys
import time
import zipfile

# The oldest browsers each package runs in; tests/browser/extension_manifest_test.py
# checks them against what the manifest and the scripts use.
CHROME_MINIMUM = "102"
FIREFOX_MINIMUM = "115.0"

# Files of the extension folder that are not part of the extension.
EXCLUDED = {".eslintrc.json", "README.md"}


def chrome_manifest(manifest):
    m = dict(manifest)
    m.pop("key", None)  # the Web Store refuses it; the store's ID takes its place
    m.pop("browser_specific_settings", None)
    m["minimum_chrome_version"] = CHROME_MINIMUM
    m["background"] = {"service_worker": manifest["background"]["service_worker"]}
    return m


def firefox_manifest(manifest):
    m = dict(manifest)
    m.pop("key", None)  # Firefox has no use for it
    m.pop("minimum_chrome_version", None)
    gecko = dict(manifest["browser_specific_settings"]["gecko"])
    gecko["strict_min_version"] = FIREFOX_MINIMUM
    m["browser_specific_settings"] = {"gecko": gecko}
    m["background"] = {"scripts": list(manifest["background"]["scripts"])}
    return m


def extension_files(source):
    """Paths of the extension's files relative to its folder, sorted."""
    found = []
    for folder, dirs, files in os.walk(source):
        dirs.sort()
        for name in files:
            if name in EXCLUDED or name.startswith("."):
                continue
            found.append(os.path.relpath(os.path.join(folder, name), source).replace(os.sep, "/"))
    return sorted(found)


ZIP_FIRST_DAY = 315532800  # 1980-01-01


def zip_timestamp(epoch):
    if epoch is None:
        epoch = int(os.environ.get("SOURCE_DATE_EPOCH", ZIP_FIRST_DAY))
    t = time.gmtime(max(epoch, ZIP_FIRST_DAY))
    return (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)


def write_package(source, manifest, folder, zip_path, epoch):
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    manifest_text = (json.dumps(manifest, indent=2, ensure_ascii=False) + "\n").encode("utf-8")
    members = {}
    for name in extension_files(source):
        if name == "manifest.json":
            continue
        with open(os.path.join(source, name), "rb") as f:
            members[name] = f.read()
    members["manifest.json"] = manifest_text
    stamp = zip_timestamp(epoch)
    partial = zip_path + ".part"
    with zipfile.ZipFile(partial, "w") as z:
        for name in sorted(members):
            target = os.path.join(folder, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(members[name])
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.external_attr = 0o100644 << 16
            info.create_system = 3  # Unix, whatever system builds it
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, members[name], compresslevel=9)
    os.replace(partial, zip_path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the extension folder")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--out", required=True)
    parser.add_argument("--epoch", type=int, help="the members' time, in seconds since 1970")
    args = parser.parse_args()

    with open(os.path.join(args.source, "manifest.json"), encoding="utf-8") as f:
        manifest = json.load(f)
    if manifest.get("version") != args.version:
        sys.exit("extension/manifest.json has version %r, the project %r: they must agree"
                 % (manifest.get("version"), args.version))
    os.makedirs(args.out, exist_ok=True)
    for store, make in (("chrome", chrome_manifest), ("firefox", firefox_manifest)):
        write_package(args.source, make(manifest), os.path.join(args.out, store),
                      os.path.join(args.out, "tavrin-sign-%s-%s.zip" % (args.version, store)), args.epoch)


if __name__ == "__main__":
    main()
