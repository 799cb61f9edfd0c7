"""The Qt recipe's inputs in the third-party source archive, checked without building anything:
the archive's SOURCES.txt (the Qt prefix's own) names the recipe that built the Qt that ships and
every source file it took with its SHA-256; each must be in the archive with that SHA-256, and the
recipe with its helper, its toolchain file and its patches must be there as this source has them,
so that a stranger rebuilds the same Qt from the archive alone.

    recipe ARCHIVE --root ROOT
"""
import argparse
import hashlib
import re
import tarfile
from pathlib import Path

from .common import fail

# Each input, with where this source has it: the archive holds them at its top (patches/ for the
# recipe's patches).
RECIPE = {
    "windows-qt.sh": "tools/windows-qt.sh",
    "apt-mirrors.sh": "release/apt-mirrors.sh",
    "mingw-w64-x86_64.cmake": "tools/mingw-w64-x86_64.cmake",
}
PATCHES = "tools/windows-qt-patches"
RECIPE_LINE = re.compile(r"^Recipe: tools/windows-qt\.sh\b", re.M)
PINNED = re.compile(r"^\s+(\S+)\s+sha256 ([0-9a-f]{64})\s*$", re.M)


def archive_digests(archive):
    """Every file of the archive by its path below the archive's one top folder: its SHA-256, and
    SOURCES.txt's text."""
    digests, sources = {}, None
    with tarfile.open(archive, "r:xz") as tar:
        for member in tar:
            if not member.isfile():
                continue
            name = member.name.split("/", 1)[1] if "/" in member.name else member.name
            data = tar.extractfile(member)
            digest = hashlib.sha256()
            for chunk in iter(lambda: data.read(1 << 20), b""):
                digest.update(chunk)
                if name == "SOURCES.txt":
                    sources = (sources or b"") + chunk
            digests[name] = digest.hexdigest()
    return digests, sources.decode("utf-8") if sources is not None else None


def problems(archive, root):
    digests, sources = archive_digests(archive)
    if sources is None:
        return ["it has no SOURCES.txt, which names the Qt's recipe and its sources"], 0
    found = []
    if not RECIPE_LINE.search(sources):
        recipe = re.search(r"^Recipe: .*$", sources, re.M)
        found.append("its SOURCES.txt does not name tools/windows-qt.sh as the recipe of the Qt that ships (%s)"
                     % (recipe.group(0) if recipe else "no Recipe line"))
    pinned = PINNED.findall(sources)
    if not pinned:
        found.append("its SOURCES.txt names no source with a SHA-256")
    for name, digest in pinned:
        if name not in digests:
            found.append(f"{name}, which the recipe took (SHA-256 {digest}), is not in it")
        elif digests[name] != digest:
            found.append(f"{name} has SHA-256 {digests[name]}, the recipe took {digest}")
    ours = dict(RECIPE)
    patches = sorted(p.name for p in (root / PATCHES).glob("*.patch"))
    ours.update({f"patches/{name}": f"{PATCHES}/{name}" for name in patches})
    for name, here in sorted(ours.items()):
        digest = hashlib.sha256((root / here).read_bytes()).hexdigest()
        if name not in digests:
            found.append(f"{name} (this source's {here}) is not in it")
        elif digests[name] != digest:
            found.append(f"{name} differs from this source's {here}")
    extra = sorted(n for n in digests if n.startswith("patches/") and n not in ours)
    found += [f"{name} is not one of this source's patches ({PATCHES}/)" for name in extra]
    return found, len(pinned) + len(ours)


def main(argv):
    parser = argparse.ArgumentParser(prog="recipe")
    parser.add_argument("archive")
    parser.add_argument("--root", required=True, help="this source's root")
    args = parser.parse_args(argv)
    found, count = problems(Path(args.archive), Path(args.root))
    if found:
        fail(f"the source archive {Path(args.archive).name} cannot rebuild the Qt that ships: " + "; ".join(found))
    print(f"recipe: {count} inputs of the Qt recipe in {Path(args.archive).name}, each with its pinned SHA-256 "
          "or as this source has it")
    return 0
