#!/usr/bin/env python3
"""Compares two builds of a Windows download and names what differs inside them.

    compare_downloads.py PUBLISHED REBUILT

Both are ZIPs or both are one-file launchers (.exe). Prints one line with the SHA-256 of each and
whether they are the same, and succeeds only when they are byte for byte. When they differ, it
says where: for a ZIP, each entry whose contents or stored metadata (time, permissions, extra
fields, order) differ, and entries only one of them has; for a launcher, each file it carries
that differs (both payloads read with packaging/launcher/pack.py), or else that the launcher itself
differs outside those files. For a differing .exe or .dll it also names the PE header fields that differ (the time
stamp, the checksum) or says that its contents do.
"""
import hashlib
import os
import struct
import sys
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "packaging", "launcher"))
from pack import Refused, payload_files  # noqa: E402


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def pe_fields(data):
    """The PE header fields that builds commonly disagree on, or None for no PE file."""
    if len(data) < 0x40 or data[:2] != b"MZ":
        return None
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if len(data) < header + 0x5C or data[header:header + 4] != b"PE\0\0":
        return None
    return {
        "the time stamp": (header + 8, struct.unpack_from("<I", data, header + 8)[0]),
        "the checksum": (header + 0x58, struct.unpack_from("<I", data, header + 0x58)[0]),
    }


def signed(data):
    """Whether a PE file (64-bit) carries an Authenticode signature: its certificate table's size."""
    header = struct.unpack_from("<I", data, 0x3C)[0]
    entry = header + 24 + 112 + 4 * 8  # data directory 4 of the PE32+ optional header
    return len(data) >= entry + 8 and struct.unpack_from("<I", data, entry + 4)[0] != 0


def describe(name, a, b):
    """Why two different versions of one file differ, in a few words."""
    fields_a, fields_b = pe_fields(a), pe_fields(b)
    if fields_a is not None and fields_b is not None and signed(a) != signed(b):
        return (f"{name}: signed in the {'published' if signed(a) else 'rebuilt'} download only "
                "(the signatures folder, <Name>-<version>-signatures/, belongs beside a signed download)")
    if fields_a is None or fields_b is None or len(a) != len(b):
        return f"{name}: contents differ ({len(a)} bytes, rebuilt {len(b)})"
    differing = [field for field in fields_a if fields_a[field][1] != fields_b[field][1]]
    masked_a, masked_b = bytearray(a), bytearray(b)
    for field in fields_a:
        offset = fields_a[field][0]
        masked_a[offset:offset + 4] = masked_b[offset:offset + 4] = b"\0\0\0\0"
    parts = [f"{field} ({fields_a[field][1]:#010x}, rebuilt {fields_b[field][1]:#010x})" for field in differing]
    if masked_a != masked_b:
        count = sum(1 for x, y in zip(masked_a, masked_b) if x != y)
        parts.append(f"{count} bytes elsewhere")
    return f"{name}: PE file, differs in " + ", ".join(parts)


# What a ZIP stores of each entry besides its contents, shown readably.
STORED_FIELDS = {
    "time": lambda i: "%04d-%02d-%02d %02d:%02d:%02d" % i.date_time,
    "permissions": lambda i: f"{i.external_attr >> 16:o}, attributes {i.external_attr & 0xFFFF:#x}",
    "system": lambda i: str(i.create_system),
    "compression": lambda i: str(i.compress_type),
    "extra fields": lambda i: f"{len(i.extra)} bytes {i.extra.hex()}" if i.extra else "none",
    "comment": lambda i: repr(i.comment),
}


def compare_zips(a, b):
    differences = []
    with zipfile.ZipFile(a) as za, zipfile.ZipFile(b) as zb:
        names_a, names_b = za.namelist(), zb.namelist()
        for name in sorted(set(names_a) - set(names_b)):
            differences.append(f"{name}: only in the published ZIP")
        for name in sorted(set(names_b) - set(names_a)):
            differences.append(f"{name}: only in the rebuilt ZIP")
        in_a, in_b = set(names_a), set(names_b)
        common = [name for name in names_a if name in in_b]
        if common != [name for name in names_b if name in in_a]:
            differences.append("the entries are stored in another order")
        for name in common:
            ia, ib = za.getinfo(name), zb.getinfo(name)
            da, db = za.read(name), zb.read(name)
            if da != db:
                differences.append(describe(name, da, db))
            for field, show in STORED_FIELDS.items():
                if show(ia) != show(ib):
                    differences.append(f"{name}: {field} stored: {show(ia)} (published), {show(ib)} (rebuilt)")
        if not differences:
            differences.append("the same entries and contents, but the archives' bytes differ "
                               "(compression or archive layout)")
    return differences


def compare_launchers(a, b):
    try:
        program_a, listed_a = payload_files(a)
        program_b, listed_b = payload_files(b)
    except Refused as error:
        return [str(error)]
    files_a, files_b = dict(listed_a), dict(listed_b)
    differences = [f"{name}: only in the published launcher" for name in sorted(set(files_a) - set(files_b))]
    differences += [f"{name}: only in the rebuilt launcher" for name in sorted(set(files_b) - set(files_a))]
    if program_a != program_b:
        differences.append(f"the program started: {program_a} (published), {program_b} (rebuilt)")
    for name in sorted(set(files_a) & set(files_b)):
        if files_a[name] != files_b[name]:
            differences.append(describe(name, files_a[name], files_b[name]))
    if not differences:
        with open(a, "rb") as fa, open(b, "rb") as fb:
            differences.append(describe("the launcher itself (the files it carries are the same)",
                                        fa.read(), fb.read()))
    return differences


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: compare_downloads.py PUBLISHED REBUILT")
    published, rebuilt = sys.argv[1:]
    with open(published, "rb") as fa, open(rebuilt, "rb") as fb:
        da, db = fa.read(), fb.read()
    name = os.path.basename(published)
    if da == db:
        print(f"{name}: the same, SHA-256 {sha256(da)}")
        return 0
    print(f"{name}: DIFFERS, SHA-256 published {sha256(da)}, rebuilt {sha256(db)}")
    if published.lower().endswith(".zip"):
        differences = compare_zips(published, rebuilt)
    else:
        differences = compare_launchers(published, rebuilt)
    for difference in differences:
        print(f"  {difference}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
