"""The CycloneDX 1.5 SBOM of a download whose files are an installed folder's: every file with its
SHA-256, component, version and licence, the components, what each file depends on, Qt's SPDX
documents and the Qt archive named. With the Debian source package's debian tarball, the Qt
components carry the patches of their source as pedigree, and each CVE a patch resolves is marked
resolved for them (VEX); a component without a version, or a fix not marked, fails.

  sbom --qt-prefix QT --folder FOLDER --download FILE --version V --commit C --output OUT
       [--launcher] [--qt-archive-sha256 SHA] [--debian-source DEBIAN_TARBALL]
       [--source-archive-file ARCHIVE]
"""

import argparse
import json
import os
import re
import tarfile
import uuid
from datetime import datetime, timezone
from pathlib import Path
from urllib.parse import quote

from .common import fail, sha256
from .components import components_of, launcher_components, project_component
from .source_archive import ArchiveParts
from .spdx import QtSbom

CVE = re.compile(r"CVE-\d{4}-\d{4,}", re.I)
# The published advisories of Qt SVG, with what each needs to reach its flaw.
ADVISORIES = Path(__file__).resolve().parent.parent / "licences" / "qtsvg-advisories.json"


def patched_paths(text):
    """The files a patch changes (its "+++ b/..." lines), tests left out."""
    return sorted({m for m in re.findall(r"^\+\+\+ b/(\S+)", text, re.M) if not m.startswith("tests/")})


def qt_patches(debian_tarball, qt_prefix):
    """The patches of the Qt that ships: Debian's (debian/patches/series of the qt6-base source
    package, in order) and ours (the Qt prefix's patches/). Each with the CVEs it names (in its file
    name or text) and the source paths it changes."""
    found = []
    with tarfile.open(debian_tarball) as archive:
        members = {m.name: m for m in archive.getmembers() if m.isfile()}
        series = archive.extractfile(members["debian/patches/series"]).read().decode("utf-8")
        for line in series.splitlines():
            name = line.split("#")[0].strip()
            if not name:
                continue
            text = archive.extractfile(members["debian/patches/" + name]).read().decode("utf-8", "replace")
            found.append({"name": name, "origin": "debian", "text": text})
    for path in sorted(Path(qt_prefix, "patches").glob("*.patch")):
        found.append({"name": path.name, "origin": "ours", "text": path.read_text(encoding="utf-8", errors="replace")})
    for patch in found:
        patch["cves"] = sorted({c.upper() for c in CVE.findall(patch["name"] + "\n" + patch["text"])})
        patch["paths"] = patched_paths(patch["text"])
    return found


def qt_subpath(component):
    """The source folder of a Qt module or plugin, from its purl ("...#src/corelib")."""
    purl = component.get("purl") or ""
    # Qt's modules and plugins only: a third-party source attributed inside a module's folder
    # (library_name=Core_Attribution_md5) is code of its own that Qt's patches do not change, and
    # neither is what Qt's documents do not list.
    if not purl.startswith("pkg:github/qt/qtbase") or "#" not in purl or "_Attribution" in purl \
            or not any(p.get("name") == "qt:sbom:package" for p in component.get("properties", [])):
        return None
    return purl.split("#", 1)[1]


def debian_source_purl(debian_version):
    """The package URL of Debian's qt6-base source package of that version, with the Debian release
    its version names ("+deb13u2": debian-13) where it names one."""
    release = re.search(r"\+deb(\d+)u\d+", debian_version)
    return (f"pkg:deb/debian/qt6-base@{quote(debian_version, safe='')}?arch=source"
            + (f"&distro=debian-{release.group(1)}" if release else ""))


def pedigree_and_vex(components, patches, debian_version):
    """Adds to each qtbase component the patches that change its source folder as CycloneDX
    pedigree, with Debian's qt6-base source package as its ancestor, and returns a VEX entry for
    each CVE a patch resolves, marked resolved for the components whose source folder the patch
    changes. A patch of Qt's build files, documentation or examples alone changes no component's
    code and is named in the notes only."""
    vulnerabilities = {}
    changes_code = lambda patch: any(p.startswith("src/") for p in patch["paths"])  # noqa: E731
    build_only = [p["name"] for p in patches if not changes_code(p)]
    for entry in components:
        folder = qt_subpath(entry)
        if folder is None:
            continue
        listed = []
        for patch in patches:
            if not any(p == folder or p.startswith(folder + "/") for p in patch["paths"]):
                continue
            item = {"type": "backport" if patch["origin"] == "debian" and patch["name"].startswith("upstream_")
                    else "unofficial",
                    "diff": {"url": (f"qt6-base_{debian_version}.debian.tar.xz#debian/patches/{patch['name']}"
                                     if patch["origin"] == "debian" else f"patches/{patch['name']}")}}
            if patch["cves"]:
                item["resolves"] = [{"type": "security", "id": cve, "name": cve} for cve in patch["cves"]]
                for cve in patch["cves"]:
                    v = vulnerabilities.setdefault(cve, {
                        "id": cve, "source": {"name": "NVD", "url": f"https://nvd.nist.gov/vuln/detail/{cve}"},
                        "analysis": {"state": "resolved",
                                     "detail": f"Fixed in the shipped Qt by {patch['name']} "
                                               f"({'Debian qt6-base ' + debian_version if patch['origin'] == 'debian' else 'our patch'})."},
                        "affects": []})
                    v["affects"].append({"ref": entry["bom-ref"]})
            listed.append(item)
        entry["pedigree"] = {
            "ancestors": [{"type": "library", "bom-ref": f"{entry['bom-ref']}:debian-source", "name": "qt6-base",
                           "version": debian_version, "purl": debian_source_purl(debian_version)}],
            "patches": listed,
            "notes": f"Built from Debian's qt6-base {debian_version} source package with its patches and ours; listed are "
                     f"those that change {folder}/. " + (f"Of the others, {', '.join(build_only)} change only Qt's "
                                                        "build files, documentation or examples." if build_only else "")}
    return list(vulnerabilities.values())


# What an SVG file of the program may hold for the advisories of Qt SVG not to reach: how deep its
# elements may nest (the program's images are a few shapes each).
SVG_DEPTH_ALLOWED = 16


def svg_features(path):
    """(element names, deepest nesting) of an SVG file, namespaces left out."""
    import xml.etree.ElementTree as ElementTree

    names, deepest, depth = set(), 0, 0
    for event, element in ElementTree.iterparse(path, events=("start", "end")):
        if event == "start":
            depth += 1
            deepest = max(deepest, depth)
            names.add(element.tag.rsplit("}", 1)[-1])
        else:
            depth -= 1
    return names, deepest


def version_tuple(version):
    return tuple(int(part) for part in re.findall(r"\d+", version)[:3])


def qtsvg_vex(components, folder, advisories_file):
    """A VEX entry for each published advisory of Qt SVG whose affected ranges hold the shipped Qt
    SVG's version, for each Qt SVG component, with its analysis: the program gives Qt SVG only the
    SVG files of its own folder, which must hold nothing that reaches the flawed code (or the SBOM
    fails, naming the file)."""
    svg = [c for c in components if (c.get("purl") or "").startswith("pkg:github/qt/qtsvg")
           and "_Attribution" not in c.get("purl", "")]
    if not svg:
        return []
    version = svg[0]["version"]
    files = sorted(p for p in Path(folder).rglob("*") if p.is_file() and p.suffix.lower() == ".svg")
    seen = {p.relative_to(folder).as_posix(): svg_features(p) for p in files}
    entries = []
    for advisory in json.loads(Path(advisories_file).read_text(encoding="utf-8"))["advisories"]:
        if not any(version_tuple(low) <= version_tuple(version) <= version_tuple(high)
                   for low, high in advisory["affected"]):
            continue
        need = advisory["needs"]
        for name, (elements, deepest) in seen.items():
            if (need == "depth" and deepest > SVG_DEPTH_ALLOWED) or (need != "depth" and need in elements):
                fail(f"{name} holds what {advisory['id']} in Qt SVG {version} needs ({need}): the SBOM cannot mark "
                     "it not affected")
        held = (f"elements nest at most {max((d for _, d in seen.values()), default=0)} deep" if need == "depth"
                else f"no <{need}> element")
        entries.append({
            "id": advisory["id"], "source": {"name": "NVD", "url": f"https://nvd.nist.gov/vuln/detail/{advisory['id']}"},
            "description": f"{advisory['title']}: {advisory['description']} Affected: "
                           + ", ".join(f"{low} to {high}" for low, high in advisory["affected"])
                           + f"; fixed in {', '.join(advisory['fixed'])}.",
            "advisories": [{"title": advisory["title"], "url": advisory["advisory"]}],
            "analysis": {"state": "not_affected", "justification": "code_not_reachable",
                         "detail": f"The shipped Qt SVG {version} has the flaw, but the program gives Qt SVG nothing "
                                   "to parse but its own files: "
                                   + (", ".join(seen) if seen else "none")
                                   + " (its style sheet's images of the check box's tick and the spin box's arrows; "
                                     f"its window icon is a PNG image). In these, {held}, so the flawed code is not reached. "
                                     "The program opens no SVG file of its user's or of the system."},
            "affects": [{"ref": c["bom-ref"]} for c in svg]})
    return entries


def vex_problems(bom):
    """Each CVE that a listed patch resolves must be marked resolved, for that component, in the
    SBOM's vulnerabilities; and no component may lack a version."""
    problems = []
    marked = {}
    for v in bom.get("vulnerabilities", []):
        if v.get("analysis", {}).get("state") == "resolved":
            marked.setdefault(v["id"], set()).update(a["ref"] for a in v.get("affects", []))
    for c in bom["components"]:
        if c.get("type") != "file" and c.get("version") in (None, "", "NOASSERTION"):
            problems.append(f"the component {c.get('name')} has no version")
        for patch in c.get("pedigree", {}).get("patches", []):
            for fixed in patch.get("resolves", []):
                if c["bom-ref"] not in marked.get(fixed["id"], set()):
                    problems.append(f"{fixed['id']} is resolved by {patch['diff']['url']} in {c['name']}, "
                                    "but the SBOM does not mark it resolved for it")
    return problems


def cdx_component(c, kind):
    entry = {"type": kind, "bom-ref": c["ref"], "name": c["name"], "version": c["version"] or "NOASSERTION",
             "supplier": {"name": c["supplier"]}, "copyright": c["copyright"],
             "licenses": [{"expression": c["licence"]}]}
    for key in ("purl", "cpe"):
        if c.get(key):
            entry[key] = c[key]
    refs = []
    if c.get("download") and c["download"] not in ("NOASSERTION", "NONE"):
        refs.append({"type": "distribution", "url": c["download"]})
    if c.get("spdx_document"):
        refs.append({"type": "bom", "url": c["spdx_document"], "comment": "Qt's own SPDX document of its build"})
    if refs:
        entry["externalReferences"] = refs
    properties = [{"name": "qt:sbom:package", "value": c["qt_package"]}] if c.get("qt_package") else []
    # A component has one cpe field; the others its source's document gives stay beside it.
    properties += [{"name": "kestrune:cpe", "value": cpe} for cpe in c.get("more_cpes", [])]
    if properties:
        entry["properties"] = properties
    return entry


def sbom(args):
    folder = Path(args.folder)
    qt = QtSbom(args.qt_prefix)
    parts = ArchiveParts(args.source_archive_file) if args.source_archive_file else None
    project = project_component(args.version, args.commit)
    components = {project["ref"]: project}
    dependencies = {}
    files = []
    # Each component's licence as the notices the folder carries state it: they read the
    # component's own licence files, which can show another licence than Qt's documents name.
    notes = folder / "LICENSES" / "components.json"
    noted = json.loads(notes.read_text(encoding="utf-8"))["components"] if notes.is_file() else {}
    for path in sorted(p for p in folder.rglob("*") if p.is_file()):
        relative = path.relative_to(folder).as_posix()
        if path.suffix.lower() in (".exe", ".dll"):
            own, inside = components_of(relative, qt, parts, path)
            if own["ref"] == project["ref"]:
                own = project
        else:  # qt.conf, the program's assets and the notices: the project's own files
            own, inside = project, []
        for c in [own] + inside:
            if noted.get(c["ref"], {}).get("licence"):
                c["licence"] = noted[c["ref"]]["licence"]
            components.setdefault(c["ref"], c)
        ref = "file:" + relative
        entry = {"type": "file", "bom-ref": ref, "name": relative,
                 "hashes": [{"alg": "SHA-256", "content": sha256(path)}],
                 "licenses": [{"expression": own["licence"]}],
                 "version": own["version"] or "NOASSERTION",
                 "properties": [{"name": "kestrune:component", "value": own["ref"]}]}
        if relative.startswith("LICENSES/") and relative != "LICENSES/LICENSE.txt":
            # A licence text or notice is not under our licence: a text under texts/ is that
            # licence's own words; the notices and Debian's copyright files state no licence.
            match = re.fullmatch(r"LICENSES/(?:launcher/)?texts/([A-Za-z0-9.+-]+)\.txt", relative)
            if match:
                entry["licenses"] = [{"expression": match.group(1)}]
            else:
                del entry["licenses"]
        files.append(entry)
        dependencies[ref] = [own["ref"]] + [c["ref"] for c in inside]

    launcher_refs = []
    if args.launcher:
        for c in launcher_components(args.version):
            components.setdefault(c["ref"], c)
            launcher_refs.append(c["ref"])

    download = Path(args.download)
    download_hash = sha256(download)
    # Made again for the same download, the SBOM is the same: its time is SOURCE_DATE_EPOCH when
    # that is set (as for the downloads themselves), and its serial number is derived from the
    # download's hash, so that it differs for every other download.
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    made = datetime.fromtimestamp(int(epoch), timezone.utc) if epoch.isdigit() else datetime.now(timezone.utc)
    bom = {
        "bomFormat": "CycloneDX", "specVersion": "1.5", "version": 1,
        "serialNumber": f"urn:uuid:{uuid.uuid5(uuid.NAMESPACE_URL, f'sha256:{download_hash}:{download.name}')}",
        "metadata": {
            "timestamp": made.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "tools": {"components": [{"type": "application", "name": "release/kestrune_release"}]},
            "component": {"type": "application", "bom-ref": "download", "name": download.name,
                          "version": args.version,
                          "hashes": [{"alg": "SHA-256", "content": download_hash}],
                          "licenses": [{"expression": "MIT"}],
                          "properties": [{"name": "kestrune:git-commit", "value": args.commit}]},
            "properties": [{"name": "kestrune:qt-sbom-document", "value": f"{d['namespace']} ({d['path'].name})"}
                           for d in qt.docs]
            + ([{"name": "kestrune:qt-archive-sha256", "value": args.qt_archive_sha256}]
               if args.qt_archive_sha256 else []),
        },
        "components": [cdx_component(c, "application" if c["ref"] == project["ref"] else "library")
                       for c in components.values()] + files,
        # Every component has its entry, a leaf one an empty list: a reader then knows that it
        # depends on nothing, rather than that nothing is known.
        "dependencies": [{"ref": "download", "dependsOn": launcher_refs + [f["bom-ref"] for f in files]}]
        + [{"ref": r, "dependsOn": d} for r, d in dependencies.items()]
        + [{"ref": r, "dependsOn": []} for r in components if r not in dependencies],
    }
    project_entry = bom["components"][0]
    project_entry["properties"] = [{"name": "kestrune:git-commit", "value": args.commit}]
    vex = qtsvg_vex(bom["components"], folder, ADVISORIES)
    if args.debian_source:
        version = re.search(r"qt6-base_(.+)\.debian\.tar\.xz$", Path(args.debian_source).name)
        vex = pedigree_and_vex(bom["components"], qt_patches(args.debian_source, args.qt_prefix),
                               version.group(1) if version else "?") + vex
    if vex:
        bom["vulnerabilities"] = vex
    problems = vex_problems(bom)
    if problems:
        fail("; ".join(problems))
    Path(args.output).write_text(json.dumps(bom, indent=1) + "\n", encoding="utf-8")
    print(f"licences: {args.output}: {len(files)} files, {len(components)} components")


def main(argv):
    parser = argparse.ArgumentParser(prog="kestrune_release sbom", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    for option in ("--qt-prefix", "--folder", "--download", "--version", "--commit", "--output"):
        parser.add_argument(option, required=True)
    parser.add_argument("--launcher", action="store_true", help="the download is the one file: list its launcher too")
    parser.add_argument("--qt-archive-sha256", help="the SHA-256 of the Qt archive the build took its Qt from")
    parser.add_argument("--debian-source", help="qt6-base_<version>.debian.tar.xz, whose patches the shipped Qt has")
    parser.add_argument("--source-archive-file", help="the release's third-party source archive: Ryu in libstdc++ "
                        "and the UI Automation headers in qwindows are listed from it")
    sbom(parser.parse_args(argv))
    return 0
