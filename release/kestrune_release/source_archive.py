"""The release's third-party source archive, as the notices and the SBOM read it: the licence
files that Qt's attribution files name in the Qt sources it holds, and the code compiled into the
shipped binaries that only those sources show (Ryu in libstdc++, mingw-w64 12's UI Automation
headers in the qwindows plugin)."""

import io
import json
import os
import re
import tarfile
import tempfile
from pathlib import Path

from .common import fail
from .debian_facts import copyright_lines, deb_member, deb_purl, dsc_source, licence_name, read_copyright
from .qt_sources import built_on, headers_release, mingw_dev_version

LICENCE_FILE_NAME = re.compile(r"LICEN[CS]E|COPYING", re.I)


class QtLicenceFiles:
    """The licence files that Qt's attribution files (qt_attribution.json) name for the third-party
    code in Qt, read from the Qt sources in the release's third-party source archive: Debian's
    qt6-base_*.orig.tar.xz and Qt SVG's qtsvg-everywhere-src-*.tar.xz."""

    MODULES = {"qtbase": re.compile(r"qt6-base_[^_/]+\.orig\.tar\.xz"),
               "qtsvg": re.compile(r"qtsvg-everywhere-src-[0-9.]+\.tar\.xz")}

    def __init__(self, archive):
        self.attributions = {}  # module -> [(folder, entry)]
        self.files = {}         # (module, path in the source tree) -> text
        with tarfile.open(archive, "r:xz") as outer:
            for member in outer:
                module = next((m for m, name in self.MODULES.items()
                               if member.isfile() and name.fullmatch(member.name.rsplit("/", 1)[-1])), None)
                if module:
                    self._read(module, outer.extractfile(member))
        missing = [m for m in self.MODULES if m not in self.attributions]
        if missing:
            fail(f"{archive} holds no Qt source of {', '.join(missing)}")

    def _read(self, module, fileobj):
        self.attributions[module] = []
        with tarfile.open(fileobj=fileobj, mode="r|xz") as inner:
            for member in inner:
                if not member.isfile() or member.size > 2_000_000 or "/" not in member.name:
                    continue
                path = member.name.split("/", 1)[1]
                base = path.rsplit("/", 1)[-1]
                if base != "qt_attribution.json" and not LICENCE_FILE_NAME.search(base):
                    continue
                text = inner.extractfile(member).read().decode("utf-8", errors="replace")
                if base == "qt_attribution.json":
                    entries = json.loads(text, strict=False)
                    folder = path.rsplit("/", 1)[0] if "/" in path else ""
                    self.attributions[module] += [(folder, e) for e in (entries if isinstance(entries, list) else [entries])]
                else:
                    self.files[(module, path)] = text

    def of(self, component):
        """{path in the source tree: text} of a Qt third-party component's own licence files;
        empty when its attribution names none."""
        module, spdx_id = component.get("qt_module"), component["ref"].split(":", 1)[-1]
        entries = self.attributions.get(module, [])
        attribution = re.search(r"-Attribution-(.+)$", spdx_id)
        found = [(f, e) for f, e in entries if attribution and e.get("Id") == attribution.group(1)] or \
                [(f, e) for f, e in entries if e.get("Name") == component["name"]]
        if not found:
            fail(f"{component['name']} {component['version']}: no attribution of it in {module}'s "
                 "qt_attribution.json files")
        folder, entry = found[0]
        names = entry.get("LicenseFiles") or entry.get("LicenseFile") or []
        own = {}
        for name in [names] if isinstance(names, str) else names:
            path = os.path.normpath(f"{folder}/{name}")
            if (module, path) not in self.files:
                fail(f"{component['name']}: its licence file {module}/{path} is not in the Qt source")
            own[f"{module}/{path}"] = self.files[(module, path)]
        return own


def archive_member(archive, pattern):
    """(name, bytes) of the first file in the release's source archive whose base name matches."""
    with tarfile.open(archive, "r:xz") as outer:
        for member in outer:
            if member.isfile() and re.fullmatch(pattern, member.name.rsplit("/", 1)[-1]):
                return member.name.rsplit("/", 1)[-1], outer.extractfile(member).read()
    fail(f"{archive} holds no file like {pattern}")


# The headers taken from mingw-w64 12 for the qwindows plugin, and the Debian licence names their
# paragraphs of the package's copyright file may give, as SPDX identifiers.
UIA_HEADERS = ("uiautomation.h", "uiautomationclient.h", "uiautomationcore.h", "uiautomationcoreapi.h")
DEBIAN_HEADER_LICENCES = {"ZPL-2.1": "ZPL-2.1", "LGPL-2.1+": "LGPL-2.1-or-later", "public-domain": "LicenseRef-Public-Domain"}


# The mingw-w64 headers of Direct3D 11 and 12, DXGI, DirectWrite and DirectComposition that Qt
# Gui's graphics and font code is compiled with, by the file each is made from (the interface
# definitions widl turns into the headers, or the header itself): their interfaces' identifiers
# and inline code are in the DLL.
DIRECTX_SOURCES = ("d3d11.idl", "d3d11_1.idl", "d3d12.idl", "d3dcommon.idl", "dxgi.idl", "dxgi1_2.idl",
                   "dxgi1_3.idl", "dxgi1_4.idl", "dxgi1_5.idl", "dxgi1_6.idl", "dwrite.idl", "dwrite_1.idl",
                   "dwrite_2.idl", "dwrite_3.idl", "dcomp.h")
# The terms those files' own comments state.
LGPL_21_OR_LATER = re.compile(r"GNU Lesser General Public License as published by the Free Software Foundation; "
                              r"either version 2\.1 of the License, or \(at your option\) any later version")
PUBLIC_DOMAIN = re.compile(r"has no copyright assigned and is placed in the Public Domain")


def source_terms(name, text):
    """(copyright lines, SPDX identifier or None for the public domain) that a source file's
    leading comment states."""
    comment = re.match(r"\s*/\*(.*?)\*/", text, re.S)
    words = " ".join(re.sub(r"^\s*\*", "", line).strip() for line in (comment.group(1) if comment else "").splitlines())
    words = re.sub(r"\s+", " ", words)
    lines = re.findall(r"(Copyright (?:\(C\) )?\d[^*]*?)(?= Copyright |\s*$| This )", words)
    if LGPL_21_OR_LATER.search(words):
        return [line.strip() for line in lines], "LGPL-2.1-or-later"
    if PUBLIC_DOMAIN.search(words):
        return [], None
    fail(f"{name}: its leading comment states no terms that are known here")


class ArchiveParts:
    """What the release's third-party source archive says of code compiled into the shipped
    binaries that no package of its own lists: Ryu and fast_float in libstdc++ (from GCC's source),
    mingw-w64 12's UI Automation headers in the qwindows plugin (from the package they were taken
    from) and the Direct3D, DXGI and DirectWrite headers in Qt Gui (from the mingw-w64 source Qt was
    built with)."""

    def __init__(self, archive):
        self.archive = archive
        self.name = Path(archive).name
        self._ryu = self._fast_float = self._uia = self._gcc = self._directx = None

    def headers_distro(self):
        _, sources = archive_member(self.archive, r"SOURCES\.txt")
        return headers_release(sources.decode("utf-8"))

    # The files of GCC's source that name the libraries libstdc++ carries a copy of, by their path
    # below libstdc++-v3/src/c++17/.
    GCC_FILES = ("ryu/MERGE", "ryu/d2s.c", "fast_float/MERGE", "fast_float/README.md", "fast_float/fast_float.h")

    def gcc_files(self):
        """The GCC_FILES of the GCC source package in the archive, read in one pass, with the
        package's name and version."""
        if self._gcc is None:
            _, dsc = archive_member(self.archive, r"gcc-\d+_[^_]+\.dsc")
            orig_name, orig = archive_member(self.archive, r"gcc-\d+_[0-9.]+\.orig\.tar\.gz")
            found = {}
            with tarfile.open(fileobj=io.BytesIO(orig), mode="r:gz") as outer:
                inner = next((m for m in outer if re.fullmatch(r"gcc-[0-9.]+-dfsg\.tar\.xz", m.name.rsplit("/", 1)[-1])), None)
                if inner is None:
                    fail(f"{orig_name} holds no GCC source tarball")
                with tarfile.open(fileobj=outer.extractfile(inner), mode="r|xz") as tree:
                    for member in tree:
                        part = member.name.split("/libstdc++-v3/src/c++17/", 1)
                        if len(part) == 2 and part[1] in self.GCC_FILES:
                            found[part[1]] = tree.extractfile(member).read().decode("utf-8")
                            if len(found) == len(self.GCC_FILES):
                                break
            missing = [name for name in self.GCC_FILES if name not in found]
            if missing:
                fail(f"{orig_name} holds no libstdc++-v3/src/c++17/{missing[0]}")
            self._gcc = (found, *dsc_source(dsc))
        return self._gcc

    def ryu(self):
        if self._ryu is None:
            found, gcc_source, gcc_version = self.gcc_files()
            header = found["ryu/d2s.c"].split("\n\n", 1)[0]
            ids = [i for i, words in (("Apache-2.0", r"Apache License,\s*(?://\s*)?Version 2\.0"),
                                      ("BSL-1.0", r"Boost Software License, Version 1\.0")) if re.search(words, header)]
            if not ids:
                fail("libstdc++'s Ryu (d2s.c) states no licence that is known here")
            commit = found["ryu/MERGE"].split()[0]
            self._ryu = {
                "ref": "libstdc++-ryu", "name": "Ryu (libstdc++'s copy)", "version": commit,
                "supplier": "GCC (libstdc++-v3/src/c++17/ryu)", "purl": f"pkg:github/ulfjack/ryu@{commit}",
                "copyright": "\n".join(l.lstrip("/ ") for l in header.splitlines() if "Copyright" in l) or "NOASSERTION",
                "licence": " OR ".join(ids),
                "source": f"Debian source package {gcc_source} {gcc_version} (libstdc++-v3/src/c++17/ryu, "
                          f"upstream commit {commit}), in {self.name}"}
        return self._ryu

    def fast_float(self):
        """fast_float, which libstdc++'s from_chars for floating-point types is built on: its terms
        as its README states them, its copyright from its header."""
        if self._fast_float is None:
            found, gcc_source, gcc_version = self.gcc_files()
            section = found["fast_float/README.md"].split("## License", 1)[-1].split("\n## ", 1)[0]
            ids = [i for i, words in (("Apache-2.0", r"Apache License,\s*Version\s+2\.0"), ("MIT", r"MIT\s+license"),
                                      ("BSL-1.0", r"Boost\s+(Software\s+)?License")) if re.search(words, section, re.I)]
            if not ids:
                fail("libstdc++'s fast_float (README.md) states no licence that is known here")
            commit = found["fast_float/MERGE"].split()[0]
            header = found["fast_float/fast_float.h"].split("\n\n", 1)[0]
            self._fast_float = {
                "ref": "libstdc++-fast-float", "name": "fast_float (libstdc++'s copy)", "version": commit,
                "supplier": "GCC (libstdc++-v3/src/c++17/fast_float)", "purl": f"pkg:github/fastfloat/fast_float@{commit}",
                "copyright": "\n".join(dict.fromkeys(l.strip("/ ") for l in header.splitlines() if "Copyright" in l))
                             or "NOASSERTION",
                "licence": " OR ".join(ids),
                "source": f"Debian source package {gcc_source} {gcc_version} (libstdc++-v3/src/c++17/fast_float, "
                          f"upstream commit {commit}), in {self.name}"}
        return self._fast_float

    def uia_headers(self):
        if self._uia is None:
            deb_name, deb = archive_member(self.archive, r"mingw-w64-common_[^_]+_all\.deb")
            version = deb_name.split("_")[1]
            text = deb_member(deb, "usr/share/doc/mingw-w64-common/copyright")
            self._tmp = tempfile.TemporaryDirectory(prefix="licences-")  # removed with this object
            folder = Path(self._tmp.name) / "mingw-w64-common"
            folder.mkdir()
            (folder / "copyright").write_text(text, encoding="utf-8")
            # Each header's terms are those of the last paragraph whose Files patterns match it.
            terms = read_copyright(folder / "copyright", text)
            matched = []
            for header in UIA_HEADERS:
                path = f"mingw-w64-headers/include/{header}"
                paragraph = terms.find_files_paragraph(path)
                if paragraph is None:
                    fail(f"{deb_name}: its copyright file gives no terms for {path}")
                if paragraph not in matched:
                    matched.append(paragraph)
            ids = []
            for paragraph in matched:
                licence = licence_name(paragraph)
                if licence not in DEBIAN_HEADER_LICENCES:
                    fail(f"{deb_name}: the licence {licence!r} of the UI Automation headers has no SPDX identifier here")
                ids.append(DEBIAN_HEADER_LICENCES[licence])
            lines = [line for paragraph in matched for line in copyright_lines(paragraph)]
            self._uia = {
                "ref": "mingw-w64-common-uia-headers", "name": "MinGW-w64 UI Automation headers",
                "version": version.split("-")[0], "supplier": f"Debian package mingw-w64-common {version}",
                "purl": deb_purl("mingw-w64-common", version, "all", self.headers_distro()),
                "copyright": "\n".join(lines) or "NOASSERTION",
                "licence": " AND ".join(dict.fromkeys(ids)), "debian_copyright": str(folder / "copyright"),
                "source": f"{deb_name} (uiautomation.h, uiautomationclient.h, uiautomationcore.h, "
                          f"uiautomationcoreapi.h), in {self.name}"}
        return self._uia

    def directx_headers(self):
        """The DIRECTX_SOURCES of the mingw-w64 that Qt was built with (its SOURCES.txt names the
        mingw-w64-x86-64-dev), each file's terms as its own comment states them."""
        if self._directx is None:
            _, sources = archive_member(self.archive, r"SOURCES\.txt")
            sources = sources.decode("utf-8")
            version = mingw_dev_version(sources, f"{self.name}: its SOURCES.txt")
            upstream = version.split("-")[0]
            orig_name, orig = archive_member(self.archive, rf"mingw-w64_{re.escape(upstream)}\.orig\.tar\.bz2")
            found = {}
            with tarfile.open(fileobj=io.BytesIO(orig), mode="r:bz2") as tree:
                for member in tree:
                    part = member.name.split("/mingw-w64-headers/include/", 1)
                    if len(part) == 2 and part[1] in DIRECTX_SOURCES:
                        found[part[1]] = tree.extractfile(member).read().decode("utf-8")
            missing = [name for name in DIRECTX_SOURCES if name not in found]
            if missing:
                fail(f"{orig_name} holds no mingw-w64-headers/include/{missing[0]}")
            lines, ids = [], []
            for name in DIRECTX_SOURCES:
                copyright_, identifier = source_terms(f"{orig_name}: {name}", found[name])
                lines += [line for line in copyright_ if line not in lines]
                if identifier and identifier not in ids:
                    ids.append(identifier)
            self._directx = {
                "ref": "mingw-w64-directx-headers", "name": "MinGW-w64 Direct3D, DXGI, DirectWrite and DirectComposition headers",
                "version": upstream, "supplier": f"Debian package mingw-w64-x86-64-dev {version} (source package mingw-w64)",
                "purl": deb_purl("mingw-w64-x86-64-dev", version, "all", self.qt_built_on(sources)),
                "copyright": "\n".join(lines) or "NOASSERTION",
                "licence": " AND ".join(ids) or "LicenseRef-Public-Domain",
                "source": f"{orig_name} (mingw-w64-headers/include/: {', '.join(DIRECTX_SOURCES)}), in {self.name}"}
        return self._directx

    @staticmethod
    def qt_built_on(sources):
        release = built_on(sources)
        if release is None:
            fail("the source archive's SOURCES.txt does not say which Debian release Qt was built on")
        return release
