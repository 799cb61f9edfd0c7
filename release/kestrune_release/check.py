"""The check of a download against its SBOM and its notices: every .exe and .dll of the folder is
in the SBOM with its SHA-256 and each of its components has its notice in FOLDER/LICENSES (the
launcher's in LICENSES/launcher); no component lacks a version, every CVE a listed patch resolves
is marked resolved for its component, and no text in LICENSES is a licence template (<year>,
<copyright holders> ...).

  check --folder FOLDER --sbom SBOM
"""

import argparse
import json
import sys
from pathlib import Path

from .common import fail, sha256
from .components import binaries_in
from .sbom import vex_problems
from .texts import placeholder_problems


def check(args):
    folder = Path(args.folder)
    bom = json.loads(Path(args.sbom).read_text(encoding="utf-8"))
    by_ref = {c["bom-ref"]: c for c in bom["components"]}
    needs = {d["ref"]: d["dependsOn"] for d in bom["dependencies"]}
    notice_file = folder / "LICENSES" / "components.json"
    if not notice_file.is_file():
        fail(f"{folder} has no LICENSES/components.json")
    notes = json.loads(notice_file.read_text(encoding="utf-8"))
    problems = [f"the component {c['bom-ref']} has no entry in the SBOM's dependencies"
                for c in bom["components"] if c["bom-ref"] not in needs]
    binaries = binaries_in(folder)
    for relative in binaries:
        entry = by_ref.get("file:" + relative)
        if entry is None:
            problems.append(f"{relative} is not in the SBOM")
            continue
        if entry["hashes"][0]["content"] != sha256(folder / relative):
            problems.append(f"{relative}: its SHA-256 differs from the SBOM's")
        if relative not in notes["files"]:
            problems.append(f"{relative} has no notice in LICENSES")
            continue
        for ref in needs.get("file:" + relative, []):
            noted = notes["components"].get(ref)
            if noted is None:
                problems.append(f"{relative}: its component {ref} has no notice in LICENSES")
                continue
            for text in noted["texts"]:
                if not (folder / "LICENSES" / text).is_file():
                    problems.append(f"{relative}: LICENSES/{text} of {ref} is missing")
    launcher_notes = folder / "LICENSES" / "launcher" / "components.json"
    for ref in needs.get("download", []):
        if not ref.startswith("file:"):
            # a part of the one file's launcher: noticed in LICENSES/launcher
            noted = json.loads(launcher_notes.read_text(encoding="utf-8")).get(ref) if launcher_notes.is_file() else None
            if noted is None:
                problems.append(f"the launcher's component {ref} has no notice in LICENSES/launcher")
            else:
                problems += [f"LICENSES/launcher/{t} of {ref} is missing" for t in noted["texts"]
                             if not (folder / "LICENSES" / "launcher" / t).is_file()]
            continue
        if not (folder / ref[len("file:"):]).is_file():
            problems.append(f"{ref[len('file:'):]} is in the SBOM but not in the download")
    problems += vex_problems(bom)
    problems += placeholder_problems(folder / "LICENSES")
    for p in problems:
        print(f"licences: {p}", file=sys.stderr)
    if problems:
        fail(f"{folder}: {len(problems)} problems against {args.sbom}")
    print(f"licences: {len(binaries)} binaries of {folder.name} are in the SBOM and have their notices")


def main(argv):
    parser = argparse.ArgumentParser(prog="kestrune_release check", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--sbom", required=True)
    check(parser.parse_args(argv))
    return 0
