#!/usr/bin/env python3
"""Packs a folder into a ZIP whose bytes depend only on the folder's names and contents.

    zip_folder.py FOLDER ARCHIVE.zip --top NAME

Every entry sits under the top folder NAME/. The entries are the folders and files of FOLDER in
the order of their paths (compared as UTF-8 bytes, folders before what they hold), each stored
with the same time, SOURCE_DATE_EPOCH from the environment (required) in UTC, and with fixed
permissions: 0755 for folders and for files their owner may run, 0644 for other files. Nothing
else of the file system goes in: no owner, no access or change times, no extra fields. Symbolic
links and other special files are refused rather than followed. What the build machine's clock,
time zone, locale, umask or user were, or in which order its file system lists a folder, does
not show in the archive.
"""
import argparse
import os
import stat
import sys
import time
import zipfile

# DOS dates in a ZIP begin in 1980.
EARLIEST = 315532800
FOLDER_ATTRIBUTE = 0x10  # MS-DOS directory attribute


def entries(folder):
    """(relative path, full path, is a folder) for everything under folder, in a fixed order."""
    found = []
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            full = os.path.join(parent, name)
            mode = os.lstat(full).st_mode
            relative = os.path.relpath(full, folder).replace(os.sep, "/")
            if stat.S_ISLNK(mode) or not (stat.S_ISDIR(mode) or stat.S_ISREG(mode)):
                raise SystemExit(f"zip_folder: {full} is not a plain file or folder")
            found.append((relative, full, stat.S_ISDIR(mode)))
    # A folder's name followed by "/" sorts before anything inside it.
    return sorted(found, key=lambda entry: (entry[0] + ("/" if entry[2] else "")).encode())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("archive")
    parser.add_argument("--top", required=True, help="the top folder's name inside the archive")
    args = parser.parse_args()

    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not epoch.isdigit():
        sys.exit("zip_folder: SOURCE_DATE_EPOCH must be set to a time in seconds since 1970")
    date_time = time.gmtime(max(int(epoch), EARLIEST))[:6]
    if not os.path.isdir(args.folder):
        sys.exit(f"zip_folder: {args.folder} is not a folder")

    def info(name, mode, folder):
        entry = zipfile.ZipInfo(name, date_time)
        entry.create_system = 3  # the permissions below are Unix ones
        entry.external_attr = (mode << 16) | (FOLDER_ATTRIBUTE if folder else 0)
        if not folder:
            entry.compress_type = zipfile.ZIP_DEFLATED
        return entry

    temporary = args.archive + ".part"
    try:
        with zipfile.ZipFile(temporary, "w", compresslevel=9) as archive:
            archive.writestr(info(args.top + "/", stat.S_IFDIR | 0o755, True), b"")
            for relative, full, folder in entries(args.folder):
                name = f"{args.top}/{relative}"
                if folder:
                    archive.writestr(info(name + "/", stat.S_IFDIR | 0o755, True), b"")
                    continue
                runnable = os.stat(full).st_mode & stat.S_IXUSR
                with open(full, "rb") as file:
                    data = file.read()
                archive.writestr(info(name, stat.S_IFREG | (0o755 if runnable else 0o644), False), data)
        os.replace(temporary, args.archive)
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)


if __name__ == "__main__":
    main()
