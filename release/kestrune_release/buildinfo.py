"""The record of what the Windows downloads were built with, and its check on another machine.

    buildinfo write OUTPUT --commit COMMIT --build BUILD DOWNLOAD...
        writes the record (Debian's .buildinfo form) for the downloads made from the build folder
        BUILD of the source's COMMIT: the commit, SOURCE_DATE_EPOCH, the Debian release, the Qt
        archive's SHA-256, the version of every package whose output lands in the downloads'
        bytes, and each download's size and SHA-256.
    buildinfo check RECORD --root ROOT [--qt-archive-sha256 SHA]
        names, one line each, everything of the record that differs on this machine: a package's
        version, the Debian release, the commit of ROOT, the Qt archive; exits with 0 (a rebuild
        goes on to compare bytes), printing one line when nothing differs.
"""
import argparse
import logging
import os
import re
import subprocess
from pathlib import Path

from debian.deb822 import BuildInfo

from .common import sha256
from .debian_facts import debian_release, installed
from .libraries import DEBIAN_PACKAGES

FORMAT = "1.0"
# The packages whose output lands in the downloads' bytes: the compiler, its run-time and headers
# (the program's code, the DLLs shipped, the launcher), binutils (the strip, the PE headers),
# zlib for MinGW-w64 (in the launcher), CMake and Ninja (the build's order and flags), Python and
# its zlib (the ZIP and the launcher's payload), osslsigncode (signatures), Node.js (the licence
# texts' packages, pinned by release/licences/package-lock.json, whose SHA-256 is recorded too),
# tar and xz (the third-party source archive), the Debian libraries the release's Python tools
# read Debian's files, licence expressions and PE files with (what they parse lands in the notices
# and SBOMs), base-files, whose /usr/share/common-licenses supplies licence texts, and hwdata,
# whose copyright file states the terms of the monitor makers' list in Qt Gui. Every tool
# runs as Debian's /usr/bin/python3, whichever python3 comes first on PATH. A version names where
# a package came from when that is not the release itself (osslsigncode's "~bpo12+1": Debian's
# backports; a Node.js of another vendor's packaging, its own).
PACKAGES = [
    "g++-mingw-w64-x86-64-posix", "gcc-mingw-w64-x86-64-posix", "gcc-mingw-w64-x86-64-posix-runtime",
    "gcc-mingw-w64-base", "binutils-mingw-w64-x86-64", "mingw-w64-x86-64-dev", "mingw-w64-common",
    "libz-mingw-w64-dev", "cmake", "ninja-build", "python3", "python3-minimal", "zlib1g", "osslsigncode",
    "nodejs", "tar", "xz-utils", "base-files", "hwdata", *DEBIAN_PACKAGES.values(),
]


def commit_of(root):
    try:
        commit = subprocess.run(["git", "-C", root, "rev-parse", "HEAD"], capture_output=True, text=True,
                                check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"
    dirty = subprocess.run(["git", "-C", root, "diff", "--quiet", "HEAD", "--"]).returncode != 0
    return commit + ("-modified" if dirty else "")


def qt_archive_of(build):
    """The SHA-256 of the pinned Qt archive the build's Qt was unpacked from (its stamp), or a
    sentence saying that the Qt was named instead."""
    cache = Path(build) / "CMakeCache.txt"
    match = re.search(r"^CMAKE_PREFIX_PATH:[A-Z]*=(.*)$", cache.read_text(encoding="utf-8"), re.M) \
        if cache.is_file() else None
    if not match:
        return "unknown (no CMAKE_PREFIX_PATH in the build's cache)"
    stamp = Path(match.group(1)).parent / "unpacked-from"
    lines = stamp.read_text(encoding="utf-8").splitlines() if stamp.is_file() else []
    if len(lines) >= 2 and re.fullmatch(r"[0-9a-f]{64}", lines[1]):
        return lines[1]
    return "none (a Qt named with KESTRUNE_WINDOWS_QT)"


def write(args):
    lock = Path(__file__).resolve().parent.parent / "licences" / "package-lock.json"
    lines = [
        f"Format: {FORMAT}",
        "Source: velquist-compatibility-check",
        f"Source-Commit: {args.commit}",
        f"Source-Date-Epoch: {os.environ.get('SOURCE_DATE_EPOCH', 'unset')}",
        f"Build-Origin: {debian_release()}",
        f"Build-Architecture: {subprocess.run(['dpkg', '--print-architecture'], capture_output=True, text=True).stdout.strip()}",
        f"Qt-Archive-Sha256: {qt_archive_of(args.build)}",
        f"Third-Party-Source: {args.source_archive.replace(':', ' ') if args.source_archive else 'none named'}",
        f"Licence-Texts-Lock-Sha256: {sha256(lock) if lock.is_file() else 'none'}",
        "Installed-Build-Depends:",
    ]
    lines += [f" {p} (= {installed(p)})," for p in PACKAGES]
    lines[-1] = lines[-1].rstrip(",")
    lines.append("Checksums-Sha256:")
    lines += [f" {sha256(d)} {os.path.getsize(d)} {os.path.basename(d)}" for d in sorted(args.downloads)]
    Path(args.output).write_text("\n".join(lines) + "\n", encoding="utf-8")


# A package the build machine lacked is recorded as "(= not installed)", which is no Debian
# version: deb822 gives such an entry back whole, as its name, and need not warn of it.
NOT_INSTALLED = " (= not installed)"
logging.getLogger("debian.deb822").addFilter(lambda entry: NOT_INSTALLED not in entry.getMessage())


def read(path):
    """The record, as Debian's .buildinfo reader reads it."""
    with open(path, encoding="utf-8") as file:
        return BuildInfo(file)


def recorded_packages(record):
    """(package, version) of each entry of the record's Installed-Build-Depends."""
    found = []
    for relation, *_ in record.relations["installed-build-depends"]:
        if relation["version"] and relation["version"][0] == "=":
            found.append((relation["name"], relation["version"][1]))
        elif relation["name"].endswith(NOT_INSTALLED):
            found.append((relation["name"][:-len(NOT_INSTALLED)], "not installed"))
    return found


def check(args):
    record = read(args.record)
    name = os.path.basename(args.record)
    differences = []
    for package, version in recorded_packages(record):
        here = installed(package)
        if here != version:
            differences.append(f"{package} {version} there, {here} here")
    release = debian_release()
    if record.get("Build-Origin", "?") != release:
        differences.append(f"Debian {record.get('Build-Origin', '?')} there, {release} here")
    commit = commit_of(os.path.abspath(args.root))
    if record.get("Source-Commit", "?") != commit:
        differences.append(f"the source: commit {record.get('Source-Commit', '?')} there, {commit} here")
    if args.qt_archive_sha256 and record.get("Qt-Archive-Sha256", "?") != args.qt_archive_sha256:
        differences.append(f"the Qt archive: SHA-256 {record.get('Qt-Archive-Sha256', '?')} there, "
                           f"{args.qt_archive_sha256} here")
    if differences:
        print(f"reproduce: {name}: built with other tools or source than this rebuild has; the bytes may "
              "differ for that reason alone:")
        for difference in differences:
            print(f"reproduce:   {difference}")
    else:
        print(f"reproduce: {name}: the same {len(record.relations['installed-build-depends'])} packages, "
              f"Debian release, commit and Qt archive here")


def main(argv):
    parser = argparse.ArgumentParser(prog="kestrune_release buildinfo", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    w = sub.add_parser("write")
    w.add_argument("output")
    w.add_argument("--commit", required=True)
    w.add_argument("--source-archive", default="", help="NAME:SHA256 of the third-party source archive")
    w.add_argument("--build", required=True)
    w.add_argument("downloads", nargs="+")
    c = sub.add_parser("check")
    c.add_argument("record")
    c.add_argument("--root", required=True)
    c.add_argument("--qt-archive-sha256")
    args = parser.parse_args(argv)
    {"write": write, "check": check}[args.command](args)
    return 0
