#!/usr/bin/env python3
"""Builds one Windows installer with wixl, so that the same sources give the
same bytes on every build, and optionally signs it (codesign.py).

wixl stamps each package with the current time, a random package code and
the times of the files it packs, and Product Id="*" would draw a random
product code. Here:
- the product code is derived from the install kind and everything that goes
  into the package (a changed package is a new product, as with "*"; the
  same sources give the same code);
- the packed files get the time SOURCE_DATE_EPOCH (--epoch), written into
  the cabinet as a UTC time;
- the summary information's creation and save times are set to that time,
  and its package code (revision number) is derived from the package's own
  bytes, written in place in the finished file.

Usage: build_msi.py --wixl WIXL --wxs FILE --files DIR --kind KIND
                    --version X.Y.Z --epoch SECONDS --out FILE.msi
                    [codesign options, see codesign.py]"""
import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import uuid

import codesign

# Name-based UUIDs of this project's installers live under this namespace
# (the same one packaging/windows/CMakeLists.txt uses for component GUIDs).
NAMESPACE = uuid.UUID("8d2f6a41-93c5-4b7e-a1d0-5f3e2c9b7a60")
FILETIME_AT_UNIX_EPOCH = 11644473600  # seconds from 1601-01-01 to 1970-01-01
SUMMARY_STREAM = "\x05SummaryInformation"
PID_REVISION_NUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM = 9, 12, 13
VT_LPSTR, VT_FILETIME = 0x1E, 0x40


def packed_files(folder):
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            yield os.path.join(root, name)


def version_bound(version):
    """The first product version after this one (fields at most
    255.255.65535): the exclusive upper end of the same-version upgrade row."""
    major, minor, build = (int(f) for f in version.split(".")[:3])
    build += 1
    if build > 65535:
        build, minor = 0, minor + 1
    if minor > 255:
        minor, major = 0, major + 1
    return "%d.%d.%d" % (major, minor, build)


def product_code(kind, version, wxs, files):
    digest = hashlib.sha256()
    for part in (kind, version):
        digest.update(part.encode() + b"\0")
    for path in [wxs] + list(packed_files(files)):
        with open(path, "rb") as f:
            digest.update(os.path.relpath(path, files).encode() + b"\0" + hashlib.sha256(f.read()).digest())
    return "{%s}" % str(uuid.uuid5(NAMESPACE, "product/" + digest.hexdigest())).upper()


class CompoundFile:
    """Just enough of the compound file format (an MSI's container) to find
    where a stream's bytes lie in the file: sectors, the FAT, the mini FAT
    and the directory."""

    ENDOFCHAIN = 0xFFFFFFFE

    def __init__(self, data):
        if data[:8] != bytes.fromhex("d0cf11e0a1b11ae1"):
            raise ValueError("not a compound file")
        self.data = data
        self.sector_size = 1 << struct.unpack_from("<H", data, 0x1E)[0]
        self.mini_size = 1 << struct.unpack_from("<H", data, 0x20)[0]
        first_dir, = struct.unpack_from("<I", data, 0x30)
        self.cutoff, first_minifat, _, first_difat, difat_count = struct.unpack_from("<IIIII", data, 0x38)
        fat_sectors = list(struct.unpack_from("<109I", data, 0x4C))
        sector = first_difat
        for _ in range(difat_count):
            entries = struct.unpack_from("<%dI" % (self.sector_size // 4), data, self.offset(sector))
            fat_sectors += entries[:-1]
            sector = entries[-1]
        self.fat = []
        for s in fat_sectors:
            if s < 0xFFFFFFFA:
                self.fat += struct.unpack_from("<%dI" % (self.sector_size // 4), data, self.offset(s))
        self.minifat = []
        for s in self.chain(first_minifat):
            self.minifat += struct.unpack_from("<%dI" % (self.sector_size // 4), data, self.offset(s))
        self.entries = []
        for s in self.chain(first_dir):
            for i in range(self.sector_size // 128):
                at = self.offset(s) + 128 * i
                length, = struct.unpack_from("<H", data, at + 64)
                name = data[at:at + max(length - 2, 0)].decode("utf-16-le")
                start, size = struct.unpack_from("<IQ", data, at + 116)
                self.entries.append((name, start, size))
        root_start = self.entries[0][1]
        self.root_sectors = list(self.chain(root_start))

    def offset(self, sector):
        return (sector + 1) * self.sector_size

    def chain(self, sector, table=None):
        table = self.fat if table is None else table
        seen = 0
        while sector != self.ENDOFCHAIN and sector < len(table) and seen <= len(table):
            yield sector
            sector = table[sector]
            seen += 1

    def stream_offsets(self, name):
        """The file offset of every byte of the named stream, in order."""
        for entry_name, start, size in self.entries:
            if entry_name != name:
                continue
            offsets = []
            if size < self.cutoff:
                per_sector = self.sector_size // self.mini_size
                for mini in self.chain(start, self.minifat):
                    base = self.offset(self.root_sectors[mini // per_sector]) + (mini % per_sector) * self.mini_size
                    offsets += range(base, base + self.mini_size)
            else:
                for s in self.chain(start):
                    offsets += range(self.offset(s), self.offset(s) + self.sector_size)
            return offsets[:size]
        raise ValueError("no stream %r" % name)


def summary_properties(stream):
    """{property id: (type, offset of its value)} of the first section of
    a property set stream."""
    section, = struct.unpack_from("<I", stream, 28 + 16)
    _, count = struct.unpack_from("<II", stream, section)
    found = {}
    for i in range(count):
        pid, at = struct.unpack_from("<II", stream, section + 8 + 8 * i)
        kind, = struct.unpack_from("<I", stream, section + at)
        found[pid] = (kind, section + at + 4)
    return found


def pin_summary(path, epoch):
    with open(path, "rb") as f:
        data = bytearray(f.read())
    where = CompoundFile(bytes(data)).stream_offsets(SUMMARY_STREAM)
    stream = bytearray(data[i] for i in where)
    properties = summary_properties(stream)
    filetime = struct.pack("<Q", (epoch + FILETIME_AT_UNIX_EPOCH) * 10_000_000)
    for pid in (PID_CREATE_DTM, PID_LASTSAVE_DTM):
        kind, at = properties[pid]
        if kind != VT_FILETIME:
            raise ValueError("summary property %d is not a time" % pid)
        stream[at:at + 8] = filetime
    kind, at = properties[PID_REVISION_NUMBER]
    length, = struct.unpack_from("<I", stream, at)
    if kind != VT_LPSTR or length < 39:
        raise ValueError("summary property %d is not a package code" % PID_REVISION_NUMBER)
    # The package code follows from the package itself, its old code blanked.
    stream[at + 4:at + 4 + 38] = b"{" + b"0" * 36 + b"}"
    for i, b in zip(where, stream):
        data[i] = b
    code = "{%s}" % str(uuid.uuid5(NAMESPACE, "package/" + hashlib.sha256(data).hexdigest())).upper()
    stream[at + 4:at + 4 + 38] = code.encode("ascii")
    for i, b in zip(where, stream):
        data[i] = b
    with open(path, "wb") as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--wixl", required=True)
    parser.add_argument("--wxs", required=True)
    parser.add_argument("--files", required=True, help="the folder the package's files come from")
    parser.add_argument("--kind", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--out", required=True)
    codesign.add_arguments(parser)
    args = parser.parse_args()

    # wixl packs the files with their times: a copy of them, with the wxs
    # that names them relative to itself, gets the pinned time. wixl looks
    # for them from its working folder first, hence the stage as that too.
    stage = args.out + ".stage"
    shutil.rmtree(stage, ignore_errors=True)
    shutil.copytree(args.files, os.path.join(stage, "files"))
    wxs = os.path.join(stage, os.path.basename(args.wxs))
    shutil.copyfile(args.wxs, wxs)
    for path in packed_files(os.path.join(stage, "files")):
        os.utime(path, (args.epoch, args.epoch))
    unsigned = args.out + ".unsigned"
    # The cabinet holds the files' times as local times: the same whatever
    # the builder's time zone.
    subprocess.run([args.wixl, "-a", "x64", "-D", "Version=" + args.version,
                    "-D", "VersionBound=" + version_bound(args.version),
                    "-D", "ProductCode=" + product_code(args.kind, args.version, args.wxs, args.files),
                    "-o", os.path.abspath(unsigned), os.path.basename(wxs)],
                   check=True, env=dict(os.environ, TZ="UTC"), cwd=stage)
    shutil.rmtree(stage)
    pin_summary(unsigned, args.epoch)
    if codesign.wanted(args):
        codesign.sign(args, unsigned, args.out)
        os.remove(unsigned)
    else:
        os.replace(unsigned, args.out)


if __name__ == "__main__":
    sys.exit(main())
