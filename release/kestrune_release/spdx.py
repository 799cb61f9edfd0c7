"""Qt's SPDX documents: the SPDX 2.3 tag:value files that Qt's build wrote into the Qt prefix
(sbom/*.spdx), read into packages, files and relationships, and what they say of each installed Qt
binary: its package, and the third-party code built into it."""

import re
from pathlib import Path

from .common import fail


def read_spdx(path):
    """Packages, files and relationships of one SPDX 2.3 tag:value document."""
    doc = {"name": None, "namespace": None, "packages": {}, "files": {}, "depends": {},
           "contains": {}, "extracted": {}, "refs": {}}
    current, key, text = None, None, None
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        if text is not None:  # inside a <text>...</text> value
            text.append(line)
            if line.endswith("</text>"):
                value = "\n".join(text)[len("<text>"):-len("</text>")]
                (current if current is not None else doc).setdefault(key, value)
                text = None
            continue
        if ": " not in line:
            continue
        tag, value = line.split(": ", 1)
        if value.startswith("<text>") and (value == "<text>" or not value.endswith("</text>")):
            key, text = tag, [value]
            continue
        if value.startswith("<text>"):
            value = value[len("<text>"):-len("</text>")]
        if tag == "DocumentName":
            doc["name"] = value
        elif tag == "DocumentNamespace":
            doc["namespace"] = value
        elif tag == "ExternalDocumentRef":
            ref, namespace = value.split()[:2]
            doc["refs"][ref] = namespace
        elif tag == "PackageName":
            current = {"PackageName": value, "ExternalRef": []}
        elif tag == "FileName":
            current = {"FileName": value}
        elif tag == "SPDXID" and current is not None:
            current["SPDXID"] = value
            (doc["packages"] if "PackageName" in current else doc["files"])[value] = current
        elif tag == "LicenseID":
            current = {"LicenseID": value}
            doc["extracted"][value] = current
        elif tag == "ExternalRef" and current is not None and "PackageName" in current:
            current["ExternalRef"].append(value)
        elif tag == "Relationship":
            a, kind, b = value.split()
            if kind == "DEPENDS_ON":
                doc["depends"].setdefault(a, []).append(b)
            elif kind == "CONTAINS":
                doc["contains"][b] = a
        elif current is not None:
            current.setdefault(tag, value)
    if text is not None:
        fail(f"{path}: a <text> value is not closed")
    for licence in doc["extracted"].values():
        licence["text"] = licence.get("ExtractedText", "")
    return doc


class QtSbom:
    """Qt's SPDX documents of one Qt prefix, and what they say of each installed Qt binary."""

    def __init__(self, prefix):
        folder = Path(prefix) / "sbom"
        paths = sorted(folder.glob("*.spdx"))
        if not paths:
            fail(f"no SPDX documents of Qt's build in {folder}: a Qt built with QT_GENERATE_SBOM=ON is needed")
        self.docs = [read_spdx(p) for p in paths]
        for doc, path in zip(self.docs, paths):
            doc["path"] = path
        self.by_namespace = {d["namespace"]: d for d in self.docs}
        self.prefix = Path(prefix)
        # One component for the same third-party code that Qt's SBOM lists under several packages
        # (zlib: a bundled module, its private module and an attribution): the first by name.
        self.same = {}
        for doc in self.docs:
            for package in doc["packages"].values():
                if self.third_party(package):
                    key = (display_name(package), package.get("PackageVersion"), package.get("PackageLicenseConcluded"))
                    ref = (doc["name"], package["SPDXID"])
                    self.same[key] = min(self.same.get(key, ref), ref)

    @staticmethod
    def third_party(package):
        return "-qt-3rdparty-sources-" in package["SPDXID"] or "-qt-bundled-3rdparty-module-" in package["SPDXID"]

    def one_of_same(self, doc, package):
        """The (document, package) that stands for all of Qt's packages of the same code."""
        name, spdx_id = self.same[(display_name(package), package.get("PackageVersion"),
                                   package.get("PackageLicenseConcluded"))]
        chosen = next(d for d in self.docs if d["name"] == name)
        return chosen, chosen["packages"][spdx_id]

    # Third-party code that Qt's SBOM attributes to a module whatever its features, though it is
    # compiled only with a feature on: by attribution id, the config header saying so and the feature.
    FEATURE_GATED = {"vulkanmemoryallocator": ("QtGui/qtgui-config.h", "vulkan"),
                     "opengl-headers": ("QtGui/qtgui-config.h", "opengl"),
                     "opengl-es2-headers": ("QtGui/qtgui-config.h", "opengles2")}

    def compiled(self, package):
        attribution = re.search(r"-Attribution-(.+)$", package["SPDXID"])
        if not attribution or attribution.group(1) not in self.FEATURE_GATED:
            return True
        header, feature = self.FEATURE_GATED[attribution.group(1)]
        path = self.prefix / "include" / header
        value = re.search(rf"^#define QT_FEATURE_{feature} (-?1)\b", path.read_text(encoding="utf-8"), re.M) \
            if path.is_file() else None
        if value is None:
            fail(f"{path} does not say whether Qt's {feature} feature is on, which decides whether "
                 f"{display_name(package)} is in the binaries")
        return value.group(1) == "1"

    def resolve(self, doc, ref):
        """The (document, package) a reference names, following DocumentRef- prefixes."""
        if ":" in ref and ref.startswith("DocumentRef-"):
            name, ref = ref.split(":", 1)
            doc = self.by_namespace.get(doc["refs"].get(name))
            if doc is None:
                return None, None
        return doc, doc["packages"].get(ref)

    def file_package(self, relative):
        """The Qt package whose installed file (./bin/X.dll, ./plugins/K/X.dll) the binary is."""
        candidates = {"./" + relative, "./bin/" + relative}
        for doc in self.docs:
            for file_id, entry in doc["files"].items():
                if entry["FileName"] in candidates and file_id in doc["contains"]:
                    return doc, doc["packages"][doc["contains"][file_id]]
        return None, None

    def built_in(self, doc, package):
        """The third-party packages built into a Qt binary: bundled libraries and attributed
        sources it depends on, followed through bundled libraries (linked in statically) but not
        through other Qt modules (DLLs of their own) or system libraries (not shipped)."""
        found, seen = [], set()
        stack = [(doc, r) for r in reversed(doc["depends"].get(package["SPDXID"], []))]
        while stack:
            d, ref = stack.pop()
            d, p = self.resolve(d, ref)
            if p is None or (d["name"], p["SPDXID"]) in seen:
                continue
            seen.add((d["name"], p["SPDXID"]))
            if self.third_party(p):
                if self.compiled(p):
                    same = self.one_of_same(d, p)
                    if same not in found:
                        found.append(same)
                stack.extend((d, r) for r in reversed(d["depends"].get(p["SPDXID"], [])))
        return found

    def licence_text(self, licence_id):
        for doc in self.docs:
            if licence_id in doc["extracted"]:
                return doc["extracted"][licence_id]["text"]
        return None


def display_name(package):
    """The component's own name, as Qt's attribution file gives it (Name: in the comment)."""
    match = re.search(r"^\s*Name:\s*(.+)$", package.get("PackageComment", ""), re.M)
    return match.group(1).strip() if match else package["PackageName"]
