#!/usr/bin/python3
"""Packs the installed program folder into the one-file launcher's payload (the format is
described in payload.h), which the launcher's resource script includes as RCDATA:

    pack.py FOLDER PROGRAM OUTPUT

release/kestrune_release/payload.py reads the files back out of a launcher.

PROGRAM is the program's path in FOLDER ("VelquistCompatibilityCheck.exe"). The same folder always
gives the same bytes: entries sorted by path, no times, owners or modes, every file compressed
alone with zlib at level 9. Links, special files and empty folders are refused (the launcher
unpacks plain files only), and so is any name Windows would not create as it is, or would take as
the same as another's (files and folders alike, with their case folded as NTFS folds it).
"""
import os
import stat
import struct
import sys
import zlib

MAGIC = b"VQCPAYL1"
RESERVED = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"} | {
    prefix + digit for prefix in ("COM", "LPT") for digit in "0123456789\u00b9\u00b2\u00b3"}


class Refused(Exception):
    pass


def check_name(name, where):
    stem = name.split(".")[0].upper()
    if (name in (".", "..") or name.endswith((".", " ")) or stem in RESERVED or len(name.encode()) > 255
            or any(ord(c) < 0x20 or ord(c) == 0x7F or c in '<>:"/\\|?*' for c in name)):
        raise Refused("%s: the name %r is not one Windows creates as it is" % (where, name))


def files_of(folder):
    """The folder's files as (path with "/", path on this machine), sorted by the path's bytes."""
    found = []

    def walk(relative):
        here = os.path.join(folder, relative) if relative else folder
        entries = os.listdir(here)
        if not entries and relative:
            raise Refused("%s is an empty folder: the payload holds files only" % here)
        for name in entries:
            path = os.path.join(here, name)
            try:
                name.encode("utf-8")
            except UnicodeEncodeError:
                raise Refused("%r is not named in UTF-8" % path)
            check_name(name, path)
            inner = relative + "/" + name if relative else name
            mode = os.lstat(path).st_mode
            if stat.S_ISLNK(mode):
                raise Refused("%s is a link: the payload holds plain files only" % path)
            if stat.S_ISDIR(mode):
                walk(inner)
            elif stat.S_ISREG(mode):
                found.append((inner, path))
            else:
                raise Refused("%s is neither a file nor a folder" % path)

    walk("")
    found.sort(key=lambda item: item[0].encode("utf-8"))
    # Every file and every folder on the way to one, as Windows would take its name.
    seen = {}
    for inner, _ in found:
        parts = inner.split("/")
        for depth in range(1, len(parts) + 1):
            entry = "/".join(parts[:depth]) + ("/" if depth < len(parts) else "")
            key = windows_key(entry.rstrip("/"))
            if seen.setdefault(key, entry) != entry:
                raise Refused("%s and %s are the same name to Windows" % (seen[key], entry))
    return found


def windows_key(name):
    """name as NTFS compares names: each character of the Basic Multilingual Plane upper-cased by
    its one-to-one mapping ("ä" is "Ä", "σ" is "Σ"), every other character as it is ("ß" stays,
    not "SS")."""
    def upper(c):
        mapped = c.upper()
        return mapped if len(mapped) == 1 and ord(c) <= 0xFFFF else c
    return "".join(upper(c) for c in name)


def pack(folder, program, output):
    if not os.path.isdir(folder):
        raise Refused("%s is not a folder" % folder)
    files = files_of(folder)
    if program not in [inner for inner, _ in files]:
        raise Refused("%s has no program %s" % (folder, program))
    encoded = program.encode("utf-8")
    with open(output + ".part", "wb") as out:
        out.write(MAGIC + struct.pack("<IH", len(files), len(encoded)) + encoded)
        for inner, path in files:
            with open(path, "rb") as file:
                data = file.read()
            stored = zlib.compress(data, 9)
            name = inner.encode("utf-8")
            out.write(struct.pack("<H", len(name)) + name
                      + struct.pack("<QQI", len(data), len(stored), zlib.crc32(data)) + stored)
    os.replace(output + ".part", output)
    return len(files)


def main():
    if len(sys.argv) != 4:
        print("usage: pack.py FOLDER PROGRAM OUTPUT", file=sys.stderr)
        return 2
    try:
        count = pack(sys.argv[1], sys.argv[2], sys.argv[3])
    except (Refused, OSError) as problem:
        print("pack.py: %s" % problem, file=sys.stderr)
        return 1
    print("pack.py: %s: %d files, %d KiB" % (sys.argv[3], count, os.path.getsize(sys.argv[3]) // 1024))
    return 0


if __name__ == "__main__":
    sys.exit(main())
