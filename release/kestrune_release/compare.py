"""Compares two builds of a Windows download and names what differs inside them.

    compare PUBLISHED REBUILT

Both are ZIPs or both are one-file launchers (.exe). Prints one line with the SHA-256 of each and
whether they are the same, and succeeds only when they are byte for byte. When they differ, it
says where: for a ZIP, each entry whose contents or stored metadata (time, permissions, extra
fields, order) differ, and entries only one of them has; for a launcher, each file it carries
that differs (both payloads read back by payload.py), or else that the launcher itself differs
outside those files. For a differing .exe or .dll it also names the PE header fields that differ
(the time stamp, the checksum) or says that its contents do.
"""
import os
import sys
import zipfile

import pefile

from .common import sha256
from .payload import Refused, payload_files


def pe_headers(data):
    """The headers of a PE file (.exe, .dll), or None for bytes that are none."""
    try:
        return pefile.PE(data=data, fast_load=True)
    except pefile.PEFormatError:
        return None


def pe_fields(pe):
    """The PE header fields that builds commonly disagree on: {field: (offset in the file, value)}."""
    return {
        "the time stamp": (pe.FILE_HEADER.get_field_absolute_offset("TimeDateStamp"), pe.FILE_HEADER.TimeDateStamp),
        "the checksum": (pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum"), pe.OPTIONAL_HEADER.CheckSum),
    }


def signed(pe):
    """Whether a PE file carries an Authenticode signature: its certificate table has a size."""
    security = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    return len(directories) > security and directories[security].Size != 0


def describe(name, a, b):
    """Why two different versions of one file differ, in a few words."""
    pe_a, pe_b = pe_headers(a), pe_headers(b)
    if pe_a is not None and pe_b is not None and signed(pe_a) != signed(pe_b):
        return (f"{name}: signed in the {'published' if signed(pe_a) else 'rebuilt'} download only "
                "(the signatures folder, <Name>-<version>-signatures/, belongs beside a signed download)")
    if pe_a is None or pe_b is None or len(a) != len(b):
        return f"{name}: contents differ ({len(a)} bytes, rebuilt {len(b)})"
    fields_a, fields_b = pe_fields(pe_a), pe_fields(pe_b)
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


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: python3 -m kestrune_release compare PUBLISHED REBUILT")
    published, rebuilt = argv
    with open(published, "rb") as fa, open(rebuilt, "rb") as fb:
        da, db = fa.read(), fb.read()
    name = os.path.basename(published)
    if da == db:
        print(f"{name}: the same, SHA-256 {sha256(published)}")
        return 0
    print(f"{name}: DIFFERS, SHA-256 published {sha256(published)}, rebuilt {sha256(rebuilt)}")
    if published.lower().endswith(".zip"):
        differences = compare_zips(published, rebuilt)
    else:
        differences = compare_launchers(published, rebuilt)
    for difference in differences:
        print(f"  {difference}")
    return 1

