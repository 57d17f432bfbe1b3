#!/usr/bin/env python3
"""The Windows installer in a throw-away Wine prefix: a silent install (for the
machine or for one user), the registry keys browsers read and the manifests
they name, the installed host answering ping, a rebuilt package of the same
version replacing the installed one, an upgrade in place by a newer package
built from the same source, a refused downgrade, and a removal that leaves
nothing of ours behind.

Where Wine differs from Windows, and why that is expected:
- Wine runs every program with administrator rights, so that the per-user
  package asks for none is checked in the package itself (no ALLUSERS, word
  count bit 8), not by a refused elevation.
- Wine keeps the Windows Installer's own records (the cached package and its
  registration keys) as Windows does; those are msiexec's, not ours, and are
  left out of the comparison before and after, as is Wine's own record of the
  session's display settings, which any program with a window may write.
"""
import argparse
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
WINESERVER = "/usr/lib/wine/wineserver"
HOST_KEYS = {  # registry key below the install root -> manifest kind
    r"Software\Google\Chrome\NativeMessagingHosts": "chromium",
    r"Software\Chromium\NativeMessagingHosts": "chromium",
    r"Software\Microsoft\Edge\NativeMessagingHosts": "chromium",
    r"Software\Mozilla\NativeMessagingHosts": "firefox",
}
INSTALLED_FILES = {"TavrinSignHost.exe", "LICENSE.txt", "THIRD-PARTY-NOTICES.txt"}
# Not ours: must survive the installation and the removal untouched.
OTHER_HOST = "com.example.otherhost"


class Wine:
    def __init__(self, work):
        self.prefix = os.path.join(work, "prefix")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, HOME=self.prefix + ".home",
                        LANG="C.UTF-8", WINEDEBUG="-all")
        self.env.pop("TAVRIN_WINE_HOME", None)

    def run(self, *args, stdin=b"", check=True):
        # Output through files, not pipes: Wine's background services, started
        # by whichever program comes first, inherit its standard handles and
        # live as long as the server.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            code = subprocess.run([ARGS.wine_run, self.prefix, *args], input=stdin, stdout=out, stderr=err,
                                  env=self.env, timeout=300).returncode
            out.seek(0)
            err.seek(0)
            r = subprocess.CompletedProcess(args, code, out.read(), err.read())
        if check and r.returncode != 0:
            raise AssertionError("%s failed (%d): %s" % (args, r.returncode, r.stderr.decode(errors="replace")))
        return r

    def start(self):
        # A prefix that came out unusable (seen once on a fresh machine) is
        # made again from nothing, once.
        if self.run("cmd", "/c", "exit", check=False).returncode != 0:
            self.stop()
            shutil.rmtree(self.prefix, ignore_errors=True)
            self.run("cmd", "/c", "exit")
        # One server for the whole test, instead of one per program.
        subprocess.run([WINESERVER, "-p"], env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, capture_output=True)

    def unix_path(self, windows_path):
        drive, rest = windows_path.split(":", 1)
        path = os.path.join(self.prefix, "drive_" + drive.lower(), *[p for p in rest.split("\\") if p])
        # Wine's folders are case-insensitive: find each part as it is stored.
        parts = os.path.relpath(path, self.prefix).split(os.sep)
        found = self.prefix
        for part in parts:
            match = [n for n in os.listdir(found) if n.lower() == part.lower()] if os.path.isdir(found) else []
            found = os.path.join(found, match[0] if match else part)
        return found

    def windows_path(self, unix_path):
        return "Z:" + os.path.abspath(unix_path).replace("/", "\\")

    def reg_default(self, key):
        """The default value of a key, or None when the key is missing."""
        r = self.run("reg", "query", key, "/ve", check=False)
        if r.returncode != 0:
            return None
        for line in r.stdout.decode(errors="replace").splitlines():
            m = re.match(r"\s+\(Default\)\s+REG_SZ\s+(.*)$", line)
            if m:
                return m.group(1).rstrip("\r")
        return ""

    def reg_keys(self, root):
        """Every key below root (with its values), for before/after comparisons."""
        r = self.run("reg", "query", root, "/s", check=False)
        return [l.rstrip("\r") for l in r.stdout.decode(errors="replace").splitlines() if l.strip()]

    def msiexec(self, *args):
        log = os.path.join(ARGS.work, "msiexec-%d.log" % len(os.listdir(ARGS.work)))
        r = self.run("msiexec", *args, "/qn", "/l*v", self.windows_path(log), check=False)
        return r.returncode


def frame(message):
    body = json.dumps(message).encode()
    return struct.pack("<I", len(body)) + body


def read_frames(data):
    out = []
    while len(data) >= 4:
        (n,) = struct.unpack("<I", data[:4])
        out.append(json.loads(data[4:4 + n]))
        data = data[4 + n:]
    return out


def next_version(version):
    major, minor, patch = (int(x) for x in version.split("."))
    return "%d.%d.%d" % (major, minor, patch + 1)


def build_msi(version, name, changed=False):
    """A package of the version made as the build makes its packages, from
    the same source and files, or from a copy of the files with one changed."""
    path = os.path.join(ARGS.work, name)
    files = os.path.join(os.path.dirname(ARGS.wxs), "files")
    if changed:
        copy = os.path.join(ARGS.work, name + ".files")
        shutil.copytree(files, copy)
        with open(os.path.join(copy, "THIRD-PARTY-NOTICES.txt"), "a") as f:
            f.write("\n")
        files = copy
    r = subprocess.run([sys.executable, ARGS.build_msi, "--wixl", ARGS.wixl, "--wxs", ARGS.wxs,
                        "--files", files, "--kind", ARGS.kind, "--version", version,
                        "--epoch", "1700000000", "--out", path],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError(r.stderr)
    return path


def product_code(msi):
    r = subprocess.run(["msiinfo", "export", msi, "Property"], capture_output=True, text=True, check=True)
    return dict(l.split("\t", 1) for l in r.stdout.splitlines()[3:])["ProductCode"]


def files_under(root):
    found = set()
    for folder, dirs, names in os.walk(root):
        for n in names + dirs:
            found.add(os.path.relpath(os.path.join(folder, n), root))
    return found


class Installer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(ARGS.work, ignore_errors=True)
        os.makedirs(ARGS.work)
        cls.next = next_version(ARGS.version)
        cls.next_msi = build_msi(cls.next, "next.msi")
        # The same version built again from changed files: another package,
        # whose ProductCode (derived from the contents) is another one.
        cls.rebuilt_msi = build_msi(ARGS.version, "rebuilt.msi", changed=True)
        cls.wine = Wine(ARGS.work)
        cls.wine.start()

    @classmethod
    def tearDownClass(cls):
        cls.wine.stop()

    # --- what the package says about itself ------------------------------
    def msiinfo(self, *args):
        r = subprocess.run(["msiinfo", *args], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_package_tables(self):
        files = self.msiinfo("export", ARGS.msi, "File")
        for name in INSTALLED_FILES | {ARGS.host_name + ".chromium.json", ARGS.host_name + ".firefox.json"}:
            self.assertIn("\t%s\t" % name, files)
        props = dict(l.split("\t", 1) for l in self.msiinfo("export", ARGS.msi, "Property").splitlines()[3:])
        self.assertEqual(props["Manufacturer"], "Tavrin")
        self.assertEqual(props["ProductVersion"], ARGS.version)
        suminfo = self.msiinfo("suminfo", ARGS.msi)
        word_count = int(re.search(r"^Source: (\d+)", suminfo, re.M).group(1))
        if ARGS.kind == "machine":
            self.assertEqual(props.get("ALLUSERS"), "1")
            self.assertFalse(word_count & 8)
        else:
            # Installs without administrator rights: no ALLUSERS, and the
            # summary's "elevation not needed" bit.
            self.assertNotIn("ALLUSERS", props)
            self.assertTrue(word_count & 8)
        registry = self.msiinfo("export", ARGS.msi, "Registry")
        root = "2" if ARGS.kind == "machine" else "1"  # HKLM, HKCU
        rows = [l.split("\t") for l in registry.splitlines()[3:]]
        self.assertTrue(rows)
        self.assertEqual({r[1] for r in rows}, {root})

    # --- install, upgrade, downgrade, remove, on one prefix ---------------
    def root(self):
        return "HKLM" if ARGS.kind == "machine" else "HKCU"

    def base_folder(self):
        if ARGS.kind == "machine":
            return "C:\\Program Files"
        r = self.wine.run("cmd", "/c", "echo %LOCALAPPDATA%")
        return r.stdout.decode().strip() + "\\Programs"

    def check_installed(self, version, msi=None):
        folder = self.base_folder() + "\\Tavrin\\Sign Host"
        exe = folder + "\\TavrinSignHost.exe"
        unix_folder = self.wine.unix_path(folder)
        self.assertEqual(set(os.listdir(unix_folder)),
                         INSTALLED_FILES | {ARGS.host_name + ".chromium.json", ARGS.host_name + ".firefox.json"})
        with open(os.path.join(unix_folder, "THIRD-PARTY-NOTICES.txt"), encoding="utf-8") as f:
            notices = f.read()
        for owner in ("Jean-loup Gailly and Mark Adler", "the mingw-w64 project", "GCC RUNTIME LIBRARY EXCEPTION"):
            self.assertIn(owner, notices)
        with open(os.path.join(unix_folder, "LICENSE.txt"), encoding="utf-8") as f:
            self.assertIn("Apache License\n                           Version 2.0", f.read())

        values = {}
        origins = ["chrome-extension://%s/" % i for i in ARGS.chromium_ids]
        extensions = [ARGS.firefox_id] if ARGS.firefox_id else []
        for key, kind in HOST_KEYS.items():
            full = "%s\\%s\\%s" % (self.root(), key, ARGS.host_name)
            manifest_path = self.wine.reg_default(full)
            self.assertTrue(manifest_path, full)
            values[full] = manifest_path
            with open(self.wine.unix_path(manifest_path), encoding="utf-8") as f:
                manifest = json.load(f)
            allowed = ("allowed_origins", origins) if kind == "chromium" else ("allowed_extensions", extensions)
            self.assertEqual({k: v for k, v in manifest.items() if k != "path"},
                             {"name": ARGS.host_name, "description": "Tavrin Sign Host", "type": "stdio",
                              allowed[0]: allowed[1]}, full)
            # Browsers take a relative path from the manifest's folder.
            path = manifest["path"]
            if not re.match(r"^[A-Za-z]:\\", path):
                path = manifest_path.rsplit("\\", 1)[0] + "\\" + path
            self.assertEqual(path.lower(), exe.lower(), full)
        # The host, started from where the manifests say, answers ping.
        r = self.wine.run(exe, "chrome-extension://%s/" % (ARGS.chromium_ids or ["a" * 32])[0],
                          stdin=frame({"operation": "ping"}))
        self.assertEqual(read_frames(r.stdout),
                         [{"host_name": ARGS.host_name, "host_version": ARGS.version, "ok": True}])

        # One entry in "Apps & features", Tavrin's, of this version (and of
        # this very package).
        entries = self.uninstall_entries()
        self.assertEqual(len(entries), 1, entries)
        self.assertEqual(entries[0].get("Publisher"), "Tavrin")
        self.assertEqual(entries[0].get("DisplayVersion"), version)
        if msi:
            self.assertEqual(entries[0]["key"].rsplit("\\", 1)[-1].upper(), product_code(msi).upper())
        return values

    def uninstall_entries(self):
        entries = []
        for root in ("HKLM", "HKCU"):
            current = None
            for line in self.wine.reg_keys(root + r"\Software\Microsoft\Windows\CurrentVersion\Uninstall"):
                if not line.startswith(" "):
                    current = {"key": line.strip()}
                    entries.append(current)
                    continue
                m = re.match(r"\s+(\S+)\s+REG_\w+\s*(.*)$", line)
                if m and current is not None:
                    current[m.group(1)] = m.group(2)
        return [e for e in entries if e.get("DisplayName") == "Tavrin Sign Host"]

    def snapshot(self):
        files = files_under(os.path.join(self.wine.prefix, "drive_c"))
        keys = set(self.wine.reg_keys(self.root() + r"\Software"))
        # The Windows Installer's own records of the product (its cached
        # package, its registration): msiexec's, not ours.
        files = {f for f in files if not f.lower().startswith("windows/installer")}
        # The host's log, written by running it (ping above): the user's data,
        # which removing the program leaves alone, as on Windows.
        files = {f for f in files if not re.match(r"users/[^/]+/AppData/Local/TavrinSign(/|$)", f)}
        keys = {k for k in keys if not re.search(r"\\(Installer|Uninstall)(\\|$)", k)}
        # Wine's record of the session's display settings.
        keys = {k for k in keys if "\\Wine\\Temporary System Parameters" not in k}
        return files, keys

    def test_install_upgrade_remove(self):
        wine = self.wine
        other = r"%s\Software\Google\Chrome\NativeMessagingHosts\%s" % (self.root(), OTHER_HOST)
        wine.run("reg", "add", other, "/ve", "/d", r"C:\other\host.json", "/f")
        os.makedirs(wine.unix_path(self.base_folder() + "\\Other"), exist_ok=True)
        before = self.snapshot()

        self.assertEqual(wine.msiexec("/i", wine.windows_path(ARGS.msi)), 0)
        first = self.check_installed(ARGS.version, ARGS.msi)

        # A rebuilt package of the same version replaces it in place, and
        # installing that same package again leaves it as it is.
        self.assertNotEqual(product_code(self.rebuilt_msi), product_code(ARGS.msi))
        self.assertEqual(wine.msiexec("/i", wine.windows_path(self.rebuilt_msi)), 0)
        self.assertEqual(self.check_installed(ARGS.version, self.rebuilt_msi), first)
        self.assertEqual(wine.msiexec("/i", wine.windows_path(self.rebuilt_msi)), 0)
        entries = self.uninstall_entries()
        self.assertEqual(len(entries), 1, entries)
        self.assertTrue(entries[0]["key"].upper().endswith(product_code(self.rebuilt_msi).upper()), entries)

        # The newer package replaces the older in place.
        self.assertEqual(wine.msiexec("/i", wine.windows_path(self.next_msi)), 0)
        self.assertEqual(self.check_installed(self.next, self.next_msi), first)

        # The older one refuses to install over it (the newer stays).
        self.assertNotEqual(wine.msiexec("/i", wine.windows_path(ARGS.msi)), 0)
        self.check_installed(self.next)

        self.assertEqual(wine.msiexec("/x", wine.windows_path(self.next_msi)), 0)
        for key in first:
            self.assertIsNone(wine.reg_default(key), key)
        self.assertEqual(wine.reg_default(other), r"C:\other\host.json")
        self.assertEqual(self.uninstall_entries(), [])
        after = self.snapshot()
        self.assertEqual(sorted(after[0] ^ before[0]), [], "files")
        self.assertEqual(sorted(after[1] ^ before[1]), [], "keys")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--kind", choices=["machine", "user"], required=True)
    parser.add_argument("--msi", required=True)
    parser.add_argument("--wxs", required=True, help="the package's source, for a newer version")
    parser.add_argument("--wixl", default="wixl")
    parser.add_argument("--build-msi", required=True, help="packaging/windows/build_msi.py")
    parser.add_argument("--version", required=True)
    parser.add_argument("--host-name", required=True)
    parser.add_argument("--chromium-ids", default="", help="comma-separated")
    parser.add_argument("--firefox-id", default="")
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--work", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.chromium_ids = [i for i in ARGS.chromium_ids.split(",") if i]
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
