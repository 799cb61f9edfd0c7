"""The notices of an installed folder: LICENSES/ with NOTICES.txt (every binary, the components in
it, their copyright lines, licences and sources), components.json (the same for the check), our
licence, each component's licence texts, and Debian's copyright files of the MinGW-w64 run-time.
With the release's third-party source archive, each third-party part of Qt carries its own licence
files (LICENSES/third-party/), and a licence template left anywhere fails.

  notices --qt-prefix QT --prefix FOLDER --project-licence LICENSE --texts DIR --version V
          [--commit C] [--source-archive NAME:SHA256] [--source-archive-file ARCHIVE]
          [--manifest SOURCES] BINARY...
      writes FOLDER/LICENSES/ for the given installed binaries (paths inside FOLDER).
"""

import argparse
import json
import re
from pathlib import Path

from .components import MINGW_RUNTIME, PROGRAM_NAME, components_of, project_component
from .common import fail
from .source_archive import ArchiveParts, QtLicenceFiles
from .spdx import QtSbom
from .texts import SAME_TEXT, Texts, licence_file, notice_ids, placeholder_problems, placeholders, variant_shown


def built_sources(manifest):
    """What each Qt module shipped was built from, as release/licences/third-party-sources.txt
    records it: {"qtbase": "Debian's qt6-base source package 6.8.2+dfsg-9+deb13u2", ...}."""
    sources = {}
    for line in Path(manifest).read_text(encoding="utf-8").splitlines():
        fields = line.split()
        if len(fields) < 4 or line.lstrip().startswith("#"):
            continue
        if fields[2] == "debian-source" and fields[3].startswith("qt6-base="):
            sources["qtbase"] = f"Debian's qt6-base source package {fields[3].split('=', 1)[1]}"
        elif re.fullmatch(r"qtsvg-everywhere-src-[0-9.]+\.tar\.xz", fields[0]):
            sources["qtsvg"] = f"Qt SVG's source tarball {fields[0]}"
    return sources


def unserved_files(manifest):
    """{(source package, version): [file, ...]} of the files that release/licences/third-party-
    sources.txt names as runtime-unserved: Debian's archive did not serve them where the release's
    source archive was made, so the archive lacks them."""
    unserved = {}
    for line in Path(manifest).read_text(encoding="utf-8").splitlines():
        fields = line.split()
        if len(fields) >= 4 and fields[2] == "runtime-unserved" and "=" in fields[3]:
            package, version = fields[3].split("/", 1)[-1].split("=", 1)
            unserved.setdefault((package, version), []).append(fields[0])
    return unserved


def source_line(component, source_archive, unserved=None):
    """The notice's line naming a Debian-packaged component's source, in the release's source
    archive (NAME:SHA256) when one is given and the line names no other place, saying which of the
    source package's files it lacks (unserved_files()); none without a source."""
    if not component.get("source"):
        return []
    in_archive = ""
    if source_archive and component.get("debian_copyright") and " in " not in component["source"]:
        name = source_archive.split(":", 1)[0]
        package = re.match(r"Debian source package (\S+) ([^\s,]+)", component["source"])
        lacking = (unserved or {}).get(package.groups() if package else None, [])
        in_archive = (f", in {name}" + (f" but for {', '.join(lacking)} (Debian's own files of the package, which "
                                        "the Debian archive did not serve when the release was made; "
                                        "third-party-sources.txt in it names them with their SHA-256)" if lacking else ""))
    return [f"  Source: {component['source']}{in_archive}"]


def notices(args):
    prefix = Path(args.prefix)
    qt = QtSbom(args.qt_prefix)
    out = prefix / "LICENSES"
    (out / "texts").mkdir(parents=True, exist_ok=True)
    gcc_copyright = f"/usr/share/doc/{MINGW_RUNTIME['libstdc++-6.dll'][0]}/copyright"
    texts = Texts(args.texts, qt, gcc_copyright)
    parts = ArchiveParts(args.source_archive_file) if args.source_archive_file else None

    binaries = sorted({Path(b).resolve().relative_to(prefix.resolve()).as_posix() for b in args.binaries})
    components, files = {}, {}
    for relative in binaries:
        own, inside = components_of(relative, qt, parts, prefix / relative)
        if own["ref"] == "velquist-compatibility-check":
            own = project_component(args.version)
        for c in [own] + inside:
            components.setdefault(c["ref"], c)
        files[relative] = [own["ref"]] + [c["ref"] for c in inside]

    # The third-party code in Qt comes with its own licence files, which name its authors; without
    # the release's source archive (a build for testing), the generic texts stand in for them.
    own_licences = QtLicenceFiles(args.source_archive_file) if args.source_archive_file else None
    written = {}
    for ref, c in components.items():
        if c["ref"] == "velquist-compatibility-check":
            c["texts"] = ["LICENSE.txt"]
            continue
        c["texts"] = []
        if own_licences and ("-qt-3rdparty-sources-" in ref or "-qt-bundled-3rdparty-module-" in ref):
            own_texts = own_licences.of(c)
            for path, text in own_texts.items():
                target = f"third-party/{path}"
                (out / target).parent.mkdir(parents=True, exist_ok=True)
                (out / target).write_text(text, encoding="utf-8")
                c["texts"].append(target)
            # The licence its own files show, where Qt's document names another (HarfBuzz's
            # COPYING is MIT-Modern-Variant, which Qt calls MIT).
            c["licence"] = variant_shown(c["licence"], list(own_texts.values()), texts.spdx)
        if c.get("debian_copyright"):
            target = f"debian/{Path(c['debian_copyright']).parent.name}.copyright"
            (out / "debian").mkdir(exist_ok=True)
            (out / target).write_text(Path(c["debian_copyright"]).read_text(encoding="utf-8"), encoding="utf-8")
            c["texts"].append(target)
            # the copy in the download, not where this machine (or a temporary folder) has it
            c["debian_copyright"] = f"LICENSES/{target}"
        own = bool(c["texts"])
        # Terms its source states in words of their own (a LicenseRef) come with those words.
        words = c.pop("licence_words", None) or {}
        for identifier in notice_ids(c):
            target = licence_file(identifier)
            text = words.get(identifier) or texts.text(SAME_TEXT.get(identifier, identifier), f"{c['name']} {c['version']}")
            if own and placeholders(text):
                continue  # a template: the component's own files above carry its wording
            if target not in written:
                (out / target).write_text(text, encoding="utf-8")
                written[target] = True
            if target not in c["texts"]:
                c["texts"].append(target)
    (out / "LICENSE.txt").write_text(Path(args.project_licence).read_text(encoding="utf-8"), encoding="utf-8")

    built_from = ([f"Built from commit {args.commit} of {PROGRAM_NAME}'s source.", ""]
                  if getattr(args, "commit", None) and args.commit != "unknown" else [])
    if args.source_archive:
        name, digest = args.source_archive.split(":", 1)
        source = ["with texts/GPL-3.0-only.txt). Its corresponding source, with the patches and the recipe",
                  "that built it, is the archive",
                  f"  {name} (SHA-256 {digest}),",
                  "published with this release beside the downloads."]
    else:
        source = ["with texts/GPL-3.0-only.txt); its corresponding source is offered with the program's",
                  "releases (the third-party source archive)."]
    lines = [f"Licences of {PROGRAM_NAME} and of the components it carries", ""] + built_from + [
             f"{PROGRAM_NAME}'s own code: MIT (LICENSE.txt).",
             "Qt is used under the GNU Lesser General Public License version 3 (texts/LGPL-3.0-only.txt,"] + source + [
             "",
             "These notices are in the LICENSES folder beside the program. The one-file download carries",
             "the program's whole folder, these notices included: started with --extract FOLDER, it writes",
             "that folder into FOLDER, a new folder, and starts nothing. There, as in the ZIP download, Qt's",
             "DLLs can be replaced with others built from Qt's source.", ""]
    sources = built_sources(args.manifest) if args.manifest else {}
    unserved = unserved_files(args.manifest) if args.manifest else {}
    if any(re.search(r"\bFTL\b", c["licence"]) for c in components.values()):
        # The FreeType License asks for this credit in the documentation of every binary with its code.
        lines += ["This software is based in part on the work of the FreeType Team.", ""]
    lines += ["Files and the components in them", ""]
    for relative, refs in files.items():
        lines.append(f"{relative}: " + ", ".join(f"{components[r]['name']} {components[r]['version']}" for r in refs))
    lines += ["", "Components", ""]
    shown = set()
    for c in sorted(components.values(), key=lambda c: (c["name"].lower(), c["version"])):
        # one notice for a component that Qt's SBOM lists under several of its packages
        key = (c["name"], c["version"], c["licence"], c["copyright"])
        if key in shown:
            continue
        shown.add(key)
        lines += [f"{c['name']} {c['version']}",
                  f"  Licence: {c['licence']}",
                  "  Copyright: " + c["copyright"].replace("\n", "\n             "),
                  "  Licence texts: " + ", ".join(c["texts"])]
        if c.get("qt_module") in sources:
            lines.append(f"  Source: built from {sources[c['qt_module']]}"
                         + (f", in {args.source_archive.split(':', 1)[0]}" if args.source_archive else ""))
        if c.get("download"):
            lines.append(f"  Upstream: {c['download']}")
        lines += source_line(c, args.source_archive, unserved)
        lines.append("")
    (out / "NOTICES.txt").write_text("\n".join(lines), encoding="utf-8")
    (out / "components.json").write_text(json.dumps({"files": files, "components": components},
                                                    indent=1, sort_keys=True) + "\n", encoding="utf-8")
    if own_licences:
        problems = placeholder_problems(out)
        if problems:
            fail("; ".join(problems))
    print(f"licences: {len(components)} components of {len(files)} binaries, {len(written)} licence texts "
          f"in {out}")


def main(argv):
    parser = argparse.ArgumentParser(prog="kestrune_release notices", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--qt-prefix", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--project-licence", required=True)
    parser.add_argument("--texts", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--commit", help="the source's commit, named in NOTICES.txt")
    parser.add_argument("--source-archive", help="NAME:SHA256 of the third-party source archive of the release")
    parser.add_argument("--source-archive-file", help="that archive, whose Qt sources give the third-party licence files")
    parser.add_argument("--manifest", help="release/licences/third-party-sources.txt, naming what Qt was built from")
    parser.add_argument("binaries", nargs="+")
    notices(parser.parse_args(argv))
    return 0
