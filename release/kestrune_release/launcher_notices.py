"""The notices of the one-file launcher (packaging/launcher) that carries an installed folder:
FOLDER/LICENSES/launcher/ with our code and what the MinGW-w64 toolchain links into it statically
(zlib, GCC's libgcc and libstdc++, MinGW-w64's C run-time and winpthreads), from their Debian
packages. sbom and check take --launcher for the one file, to list and check these too.

  launcher --folder FOLDER --texts DIR --version V
"""

import argparse
import json
from pathlib import Path

from .components import MINGW_RUNTIME, launcher_components
from .notices import source_line
from .texts import SAME_TEXT, Texts, licence_file, notice_ids, placeholders


def launcher_notices(args):
    """Writes FOLDER/LICENSES/launcher/: NOTICES.txt, components.json, Debian's copyright files and
    the licence texts."""
    folder = Path(args.folder)
    out = folder / "LICENSES" / "launcher"
    out.mkdir(parents=True, exist_ok=True)
    texts = Texts(args.texts, None, f"/usr/share/doc/{MINGW_RUNTIME['libstdc++-6.dll'][0]}/copyright")
    components = launcher_components(args.version)
    lines = ["Licences of the one-file download's launcher", "",
             "The launcher (the one-file download itself) unpacks this folder and runs the program;",
             "started with --extract FOLDER, it writes this folder into FOLDER instead and runs nothing.",
             "It is our own code (MIT: ../LICENSE.txt) with the following parts linked into it:", ""]
    for c in components:
        c["texts"] = []
        if c["ref"] == "velquist-compatibility-check-launcher":
            c["texts"] = ["../LICENSE.txt"]
        else:
            # Debian's copyright file carries the part's own licence wording with its authors.
            target = f"debian/{Path(c['debian_copyright']).parent.name}.copyright"
            (out / "debian").mkdir(exist_ok=True)
            (out / target).write_text(Path(c["debian_copyright"]).read_text(encoding="utf-8"), encoding="utf-8")
            c["texts"].append(target)
            words = c.pop("licence_words", None) or {}
            for identifier in notice_ids(c):
                text = words.get(identifier) or texts.text(SAME_TEXT.get(identifier, identifier),
                                                           f"{c['name']} {c['version']}")
                if placeholders(text):
                    continue  # a template, where the copyright file has the real words
                target = out / licence_file(identifier)
                target.parent.mkdir(exist_ok=True)
                target.write_text(text, encoding="utf-8")
                if licence_file(identifier) not in c["texts"]:
                    c["texts"].append(licence_file(identifier))
        lines += [f"{c['name']} {c['version']}",
                  f"  Licence: {c['licence']}",
                  "  Copyright: " + c["copyright"].replace("\n", "\n             "),
                  "  Licence texts: " + ", ".join(c["texts"])]
        lines += source_line(c, getattr(args, "source_archive", None))
        lines.append("")
    (out / "NOTICES.txt").write_text("\n".join(lines), encoding="utf-8")
    (out / "components.json").write_text(json.dumps({c["ref"]: c for c in components}, indent=1, sort_keys=True)
                                         + "\n", encoding="utf-8")
    print(f"licences: the launcher's {len(components)} components in {out}")


def main(argv):
    parser = argparse.ArgumentParser(prog="kestrune_release launcher", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    for option in ("--folder", "--texts", "--version"):
        parser.add_argument(option, required=True)
    launcher_notices(parser.parse_args(argv))
    return 0
