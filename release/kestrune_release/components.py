"""The components of the Windows downloads: what each shipped .exe and .dll is and what is built
into it, of three kinds:
- our program (MIT, the project's LICENSE);
- a Qt library or plugin: its package in Qt's SPDX documents, with the third-party code built into
  it as that package's DEPENDS_ON relationships name it (bundled libraries, and the attributions
  of sources compiled in);
- MinGW-w64's run-time DLLs: their Debian package (dpkg), its version and its copyright file;
and the parts the toolchain links into the one-file launcher. A binary that is none of these stops
the build, naming it: nothing ships without a notice."""

import re
from pathlib import Path

from .common import fail
from .debian_facts import (copyright_lines, deb_purl, dpkg, gcc_terms, licence_name, machine_distro, purl_version,
                           read_copyright)
from .qt_sources import built_on, mingw_dev_version
from .spdx import display_name

PROGRAM_NAME = "Velquist Compatibility Check"

# MinGW-w64's run-time DLLs: the Debian package that ships each, the upstream component, and how its
# licence is read from the package's copyright file.
MINGW_RUNTIME = {
    "libstdc++-6.dll": ("gcc-mingw-w64-x86-64-posix-runtime", "GCC libstdc++ (MinGW-w64)", "gcc"),
    "libgcc_s_seh-1.dll": ("gcc-mingw-w64-x86-64-posix-runtime", "GCC libgcc (MinGW-w64)", "gcc"),
    "libwinpthread-1.dll": ("mingw-w64-x86-64-dev", "MinGW-w64 winpthreads", "winpthreads"),
}
# Debian copyright-format licence names of the winpthreads sources, as SPDX identifiers (None: no
# licence to carry, the code is in the public domain).
DEBIAN_LICENCE_NAMES = {"expat": "MIT", "BSD-3-clause": "BSD-3-Clause", "BSD-3-clause-Lockless": "BSD-3-Clause",
                        "public-domain": None}


def mingw_component(dll):
    package, name, kind = MINGW_RUNTIME[dll]
    copyright_file = f"/usr/share/doc/{package}/copyright"
    if not Path(copyright_file).is_file():
        fail(f"{copyright_file} is missing: no notice for {dll}")
    version = dpkg("Version", package)
    source = dpkg("source:Package", package)
    source_version = dpkg("source:Version", package)
    architecture = dpkg("Architecture", package)
    if kind == "gcc":
        copyright_text, expression = gcc_terms(copyright_file)
        upstream_version = version.split("-")[0]
    else:
        lines, ids = [], []
        for paragraph in read_copyright(copyright_file).all_files_paragraphs():
            # the library's sources, not its test programs (which are not in the DLL)
            if not any(p.startswith("mingw-w64-libraries/winpthreads/")
                       and not p.startswith("mingw-w64-libraries/winpthreads/tests") for p in paragraph.files):
                continue
            lines += [line for line in copyright_lines(paragraph) if line != "public-domain"]
            licence = licence_name(paragraph)
            if licence not in DEBIAN_LICENCE_NAMES:
                fail(f"{copyright_file}: the licence {licence!r} of winpthreads has no SPDX identifier here")
            if DEBIAN_LICENCE_NAMES[licence] and DEBIAN_LICENCE_NAMES[licence] not in ids:
                ids.append(DEBIAN_LICENCE_NAMES[licence])
        if not ids:
            fail(f"{copyright_file} names no licence for winpthreads")
        copyright_text = "\n".join("Copyright " + line for line in lines)
        expression = " AND ".join(ids)
        upstream_version = version.split("-")[0]
    return {
        "ref": f"debian-{source}-{dll}",
        "name": name,
        "version": upstream_version,
        "supplier": f"Debian package {package} {version} (source package {source})",
        "purl": deb_purl(package, version, architecture, machine_distro()),
        "copyright": copyright_text,
        "licence": expression,
        "debian_copyright": copyright_file,
        "source": f"Debian source package {source} {source_version}"
                  + (f", built from {built_using}" if (built_using := dpkg("Built-Using", package)) else ""),
    }


# What the one-file launcher links in statically, by the Debian package it comes from: (package,
# component, how its licence is read, the file of the package that is linked in).
LAUNCHER_PARTS = [
    ("libz-mingw-w64-dev", "zlib", "zlib", "/usr/x86_64-w64-mingw32/lib/libz.a"),
    ("g++-mingw-w64-x86-64-posix", "GCC libstdc++ and libgcc (MinGW-w64, static)", "gcc", None),
    ("mingw-w64-x86-64-dev", "MinGW-w64 C run-time (static)", "crt", "/usr/x86_64-w64-mingw32/lib/libmingwex.a"),
]


def default_paragraph(copyright_file):
    """The paragraph of a machine-readable copyright file for all files (Files: *), or None."""
    return next((p for p in read_copyright(copyright_file).all_files_paragraphs() if p.files == ("*",)), None)


# The licences that paragraphs of mingw-w64's copyright file give its C run-time's files, as SPDX
# identifiers: the terms SPDX lists under their own name, and the others by a LicenseRef of this
# release whose words are the paragraph's own (None: public domain, no licence to carry).
CRT_LICENCES = {"ZPL-2.1": "ZPL-2.1", "public-domain": None, "BSD-3-clause": "BSD-3-Clause",
                "BSD-2-clause-NetBSD and ISC": "BSD-2-Clause AND ISC", "Lucent": "LicenseRef-Lucent",
                "David-Gay": "LicenseRef-David-Gay", "Permissive-Sun": "LicenseRef-Permissive-Sun",
                "Keith-Marshall": "LicenseRef-Keith-Marshall"}


# What of the run-time's source no binary here links: its test programs, and the profiling code,
# which only a build with -pg links in (gcrt*.o, libgmon.a).
CRT_NOT_LINKED = ("mingw-w64-crt/testcases/", "mingw-w64-crt/profile/")


def crt_terms(copyright_file):
    """The copyright lines, licence and own licence words of MinGW-w64's C run-time, from
    mingw-w64's Debian copyright file: its files are under the ZPL 2.1 (the package's default),
    with the terms of every paragraph that names files of the run-time's source (mingw-w64-crt/,
    but CRT_NOT_LINKED) added: gdtoa's, the math library's, getopt's and the others'.
    Returns (copyright, expression, {LicenseRef: its words})."""
    terms = read_copyright(copyright_file)
    main = default_paragraph(copyright_file)
    if main is None or licence_name(main) != "ZPL-2.1":
        fail(f"{copyright_file}: MinGW-w64's files are not under the ZPL 2.1 by default")
    lines, ids, words = list(copyright_lines(main)), ["ZPL-2.1"], {}
    for paragraph in terms.all_files_paragraphs():
        if not any(f.startswith("mingw-w64-crt/") and not f.startswith(CRT_NOT_LINKED) for f in paragraph.files):
            continue
        licence = licence_name(paragraph)
        if licence not in CRT_LICENCES:
            fail(f"{copyright_file}: the licence {licence!r} of MinGW-w64's C run-time has no SPDX identifier here")
        identifier = CRT_LICENCES[licence]
        if identifier is None:
            continue
        lines += [line for line in copyright_lines(paragraph) if line not in lines]
        for part in identifier.split(" AND "):
            if part not in ids:
                ids.append(part)
            if part.startswith("LicenseRef-") and part not in words:
                text = paragraph.license.text or next(
                    (p.license.text for p in terms.all_license_paragraphs() if licence_name(p) == licence), "")
                if not text.strip():
                    fail(f"{copyright_file}: the licence {licence!r} of MinGW-w64's C run-time has no words")
                words[part] = text.strip() + "\n"
    return "\n".join(lines), " AND ".join(ids), words


def launcher_components(version):
    """The launcher's components: our code, and each part the toolchain links into it."""
    own = project_component(version)
    own.update(ref="velquist-compatibility-check-launcher", name=f"{PROGRAM_NAME} launcher")
    components = [own]
    for package, name, kind, linked in LAUNCHER_PARTS:
        copyright_file = f"/usr/share/doc/{package}/copyright"
        if not Path(copyright_file).is_file():
            fail(f"{copyright_file} is missing: no notice for the launcher's {name}")
        if linked and not Path(linked).is_file():
            fail(f"{linked} is missing: the launcher's {name} is not where its package puts it")
        version_ = dpkg("Version", package)
        if kind == "zlib":
            main = default_paragraph(copyright_file)
            if main is None or licence_name(main) != "Zlib":
                fail(f"{copyright_file}: zlib's own files are not under the Zlib licence")
            copyright_text = "\n".join(copyright_lines(main))
            expression = "Zlib"
            upstream = version_.split("+")[0].split("-")[0]
        elif kind == "gcc":
            copyright_text, expression = gcc_terms(copyright_file)
            upstream = version_.split("-")[0]
        else:
            copyright_text, expression, words = crt_terms(copyright_file)
            upstream = version_.split("-")[0]
        components.append({
            "ref": f"launcher-{package}",
            "name": name,
            "version": upstream,
            "supplier": f"Debian package {package} {version_} (source package {dpkg('source:Package', package)})",
            "purl": deb_purl(package, version_, dpkg('Architecture', package), machine_distro()),
            "copyright": copyright_text or "NOASSERTION",
            "licence": expression,
            "debian_copyright": copyright_file,
            "source": f"Debian source package {dpkg('source:Package', package)} {dpkg('source:Version', package)}",
            "licence_words": words if kind == "crt" else {},
        })
    # winpthreads, which GCC's posix thread model links in with libstdc++ (the DLL's notice, static).
    winpthreads = mingw_component("libwinpthread-1.dll")
    winpthreads.update(ref="launcher-winpthreads", name="MinGW-w64 winpthreads (static)")
    components.append(winpthreads)
    return components


def with_version(purl, version):
    """A package URL with that version where it names none (before its qualifiers and subpath)."""
    cut = min([i for i in (purl.find("?"), purl.find("#")) if i >= 0] or [len(purl)])
    return purl if "@" in purl[:cut] else f"{purl[:cut]}@{version}{purl[cut:]}"


def qt_component(doc, package):
    purl = next((r.split()[2] for r in package["ExternalRef"] if " purl " in r), None)
    # Qt's own purls (its modules', and those of the code it carries in its repositories, its
    # "attributions") name no version: the tag of the release the document's module was built
    # from ("qtbase-6.8.2": v6.8.2), which holds that code as shipped.
    release = re.search(r"-(\d+\.\d+\.\d+)$", doc["name"])
    if purl and purl.startswith("pkg:github/qt/") and release:
        purl = with_version(purl, f"v{release.group(1)}")
    # A version for every component: the one Qt's document states; where it states none ("unknown"),
    # the upstream commit its purl names, or else the Qt release the code comes with ("qtbase-6.8.2"),
    # which the purl then names too.
    version = package.get("PackageVersion", "NOASSERTION")
    if version in ("unknown", "NOASSERTION", "") and release:
        commit = re.search(r"@([0-9a-f]{40})(?=[?#]|$)", purl or "")
        version = commit.group(1) if commit else f"{doc['name'].rsplit('-', 1)[0]}-{release.group(1)}"
        purl = with_version(purl, version) if purl else purl
    # Every CPE Qt's document gives; the one vulnerability feeds file Qt's own advisories under
    # (cpe:2.3:a:qt:qt:...) first, where it is among them.
    cpes = [r.split()[2] for r in package["ExternalRef"] if " cpe23Type " in r]
    cpes.sort(key=lambda cpe: not cpe.startswith("cpe:2.3:a:qt:qt:"))
    return {
        "ref": f"{doc['name']}:{package['SPDXID']}",
        "name": display_name(package),
        "qt_package": package["PackageName"],
        "version": version,
        "supplier": package.get("PackageSupplier", "NOASSERTION").replace("Organization: ", ""),
        "purl": purl,
        "cpe": cpes[0] if cpes else None,
        "more_cpes": cpes[1:],
        "copyright": package.get("PackageCopyrightText", "NOASSERTION"),
        "licence": package.get("PackageLicenseConcluded", "NOASSERTION"),
        "download": package.get("PackageDownloadLocation"),
        "spdx_document": f"{doc['namespace']}#{package['SPDXID']}",
        "qt_module": doc["name"].rsplit("-", 1)[0],
    }


def project_component(version=None, commit=None):
    return {"ref": "velquist-compatibility-check", "name": PROGRAM_NAME, "version": version or "",
            "supplier": f"{PROGRAM_NAME} contributors", "copyright": "Copyright (c) 2026 "
            f"{PROGRAM_NAME} contributors", "licence": "MIT", "commit": commit}


# Debian's copyright files of the mingw-w64-x86-64-dev versions a Qt prefix may have been built with
# on another Debian release than this machine's, as release/licences/debian/<package>_<version>/copyright:
# each the debian/copyright of that version's source package in the release's source archive, word
# for word (release/third-party-source.sh compares them).
OTHER_RELEASES = Path(__file__).resolve().parent.parent / "licences" / "debian"


def static_crt(qt=None):
    """MinGW-w64's C run-time start-up and helper code, linked into every .exe and .dll that
    MinGW-w64 builds: ours, of this machine's package; and Qt's, of the package its SOURCES.txt
    names, which is this machine's on the Debian release the Qt was built on, and on another is
    read from that package's copyright file carried in release/licences/debian/."""
    crt = next(c for c in launcher_components(None) if c["ref"] == "launcher-mingw-w64-x86-64-dev")
    crt = dict(crt, ref="mingw-w64-crt-static")
    if qt is None:
        return crt
    sources = (qt.prefix / "SOURCES.txt").read_text(encoding="utf-8") if (qt.prefix / "SOURCES.txt").is_file() else ""
    version = mingw_dev_version(sources, f"{qt.prefix}/SOURCES.txt (so the C run-time in Qt's DLLs would have no notice)")
    if version == purl_version(crt["purl"]):
        return crt
    copyright_file = OTHER_RELEASES / f"mingw-w64-x86-64-dev_{version}" / "copyright"
    if not copyright_file.is_file():
        fail(f"the Qt in {qt.prefix} was built with mingw-w64-x86-64-dev {version}, this machine has another, "
             f"and {copyright_file} (the debian/copyright of mingw-w64 {version}'s source package) is missing: "
             "the C run-time in Qt's DLLs would have no notice")
    copyright_text, expression, words = crt_terms(copyright_file)
    return {
        "ref": "mingw-w64-crt-static-qt",
        "name": crt["name"],
        "version": version.split("-")[0],
        "supplier": f"Debian package mingw-w64-x86-64-dev {version} (source package mingw-w64), "
                    "as the Qt prefix's SOURCES.txt names it",
        "purl": deb_purl("mingw-w64-x86-64-dev", version, "all",
                         built_on(sources) or machine_distro()),
        "copyright": copyright_text or "NOASSERTION",
        "licence": expression,
        "debian_copyright": str(copyright_file),
        "source": f"Debian source package mingw-w64 {version}",
        "licence_words": words,
    }


# The identifiers (IIDs, as bytes in memory) of ID3D12Resource and IDWriteFactory, which a binary
# holds from the Direct3D 12 and DirectWrite headers' own declarations (of MinGW-w64's libraries,
# only Media Foundation's libmfuuid, which Qt does not link, defines one of them).
DIRECTX_MARKERS = (bytes.fromhex("be426469" "2ea7" "5940" "bc795b5c98040fad"),
                   bytes.fromhex("5aee59b8" "38d8" "5b4b" "a2e81adc7d93db48"))

# zlib as Qt's documents list it: its own bundled copy, and FreeType's.
ZLIB_PACKAGE = re.compile(r"_Attribution_(freetype-)?zlib$")
# Messages of zlib's inflate: in every binary that holds zlib's code.
ZLIB_MESSAGES = (b"incorrect header check", b"invalid distance too far back")


def zlib_elsewhere(data):
    """Whether the binary (its bytes) takes zlib from another DLL: it imports zlib's functions (z_...,
    as Qt's QtCore exports them) and holds none of zlib's own code (none of its inflate's
    messages). Qt's documents list zlib for every module that uses it, wherever its code is."""
    import pefile  # python3-pefile

    pe = pefile.PE(data=data, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    imports = any(imported.name and imported.name.startswith(b"z_")
                  for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) for imported in entry.imports)
    return imports and not any(message in data for message in ZLIB_MESSAGES)


# The start of Qt Gui's table of monitor makers by their EDID vendor code (qedidvendortable_p.h,
# generated from hwdata's pnp.ids): its first entry, a four-byte code and the maker's name.
EDID_TABLE_START = b"AAA\x00Avolites Ltd\x00"
HWDATA_COPYRIGHT = "/usr/share/doc/hwdata/copyright"


def edid_vendor_table(gui):
    """hwdata's list of PNP vendor IDs, as Qt Gui (the component gui) carries it for naming the
    monitors' makers. hwdata states its terms in words of its own ("This data is licenced under 2
    different licenses: 1) GNU General Public License 2) XFree86 license"), which Debian's hwdata
    package carries: the GPL of no stated version (so any version) or the XFree86 licence."""
    if not Path(HWDATA_COPYRIGHT).is_file():
        fail(f"{HWDATA_COPYRIGHT} is missing (Debian package hwdata): no notice for the EDID vendor table in Qt Gui")
    text = Path(HWDATA_COPYRIGHT).read_text(encoding="utf-8")
    if not re.search(r"GNU General Public License", text) or not re.search(r"XFree86 license", text, re.I):
        fail(f"{HWDATA_COPYRIGHT} no longer states hwdata's terms as the GPL or the XFree86 licence")
    stated = re.search(r"^Copyright:\s*(.+)$", text, re.M)
    release = purl_version(gui["purl"]) if gui.get("purl") and "@" in gui["purl"] else gui["version"]
    return {
        "ref": "hwdata-pnp-ids", "name": "hwdata PNP ID list (Qt Gui's EDID vendor table)",
        "version": f"{gui['qt_module']}-{release.lstrip('v')}",
        "supplier": "hwdata, as Qt's src/gui/util/qedidvendortable_p.h carries its pnp.ids",
        "purl": f"pkg:github/qt/{gui['qt_module']}@{release}#src/gui/util/qedidvendortable_p.h",
        "copyright": stated.group(1).strip() if stated else "NOASSERTION",
        "licence": "XFree86-1.1 OR GPL-1.0-or-later",
        "debian_copyright": HWDATA_COPYRIGHT,
        "source": f"Qt's src/gui/util/qedidvendortable_p.h (in Qt's source), generated from hwdata's pnp.ids; hwdata's terms as "
                  f"Debian's hwdata package {dpkg('Version', 'hwdata')} states them"}


def components_of(relative, qt, parts=None, path=None):
    """The component a shipped binary is, and the components built into it. With the release's
    source archive (parts), also the code that only the sources show: Ryu and fast_float in
    libstdc++, the UI Automation headers in the qwindows plugin and the Direct3D and DirectWrite
    headers where their interfaces' identifiers are. With the binary itself (path), zlib only where
    its code is (zlib_elsewhere()), and hwdata's vendor list where its table is."""
    name = relative.rsplit("/", 1)[-1]
    if name.lower() == "velquistcompatibilitycheck.exe":
        # Built here, with this machine's MinGW-w64, whose C run-time is linked into it.
        return project_component(), [static_crt()]
    if name in MINGW_RUNTIME and "/" not in relative:
        return mingw_component(name), ([parts.ryu(), parts.fast_float()] if parts and name == "libstdc++-6.dll" else [])
    doc, package = qt.file_package(relative)
    if package is None:
        fail(f"{relative}: no component knows this file (not our program, not in Qt's SBOM "
             "documents, not a MinGW-w64 run-time DLL), so it would ship without a notice")
    inside = [qt_component(d, p) for d, p in qt.built_in(doc, package)] + [static_crt(qt)]
    data = Path(path).read_bytes() if path is not None else None
    if data is not None and zlib_elsewhere(data):
        inside = [c for c in inside if not ZLIB_PACKAGE.search(c.get("qt_package") or "")]
    if parts and package["PackageName"] in ("QWindowsIntegrationPlugin", "QWindowsDirect2DIntegrationPlugin"):
        inside.append(parts.uia_headers())
    own = qt_component(doc, package)
    if data is not None and EDID_TABLE_START in data:
        inside.append(edid_vendor_table(own))
    if parts and data is not None and any(marker in data for marker in DIRECTX_MARKERS):
        inside.append(parts.directx_headers())
    return own, inside


def binaries_in(folder):
    return sorted(p.relative_to(folder).as_posix() for p in folder.rglob("*")
                  if p.is_file() and p.suffix.lower() in (".exe", ".dll"))
