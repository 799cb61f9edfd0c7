#!/usr/bin/env python3
"""The tools that make the Windows ZIP reproducible and name what differs between two builds, and
the release's Python tools (release/kestrune_release) that list and check what a download carries.

    /usr/bin/python3 tests/test_download_tools.py    (run by CTest as download_tools; Debian's
                                                     python3, with python3-debian,
                                                     python3-license-expression and python3-pefile)
"""
import json
import os
import re
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile
from pathlib import Path

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RELEASE = os.path.join(ROOT, "release")
ZIP_FOLDER = os.path.join(ROOT, "packaging", "zip_folder.py")
EPOCH = 1765000000  # 2025-12-06 05:46:40 UTC

sys.path.insert(0, RELEASE)
from kestrune_release.libraries import missing_message  # noqa: E402

try:
    from kestrune_release import buildinfo, expressions, recipe, sbom, source_archive, texts  # noqa: E402
except ImportError as error:
    if missing_message(error, "test_download_tools") is None:
        raise
    sys.exit(missing_message(error, "test_download_tools"))


def release_tool(*args, env=None):
    """Runs python3 -m kestrune_release ARGS, as the release's scripts do."""
    env = dict(os.environ if env is None else env, PYTHONPATH=RELEASE)
    return subprocess.run([sys.executable, "-m", "kestrune_release", *args], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)


def pe_file(timestamp, body=b"code", checksum=0, signed=False):
    """A minimal 64-bit PE file: the headers (with the time stamp, the checksum and, when signed, a
    certificate table) and body after them."""
    data = bytearray(0x400)
    data[:2] = b"MZ"
    struct.pack_into("<I", data, 0x3C, 0x80)
    data[0x80:0x84] = b"PE\0\0"
    # file header: x86-64, no sections, the time stamp, a PE32+ optional header of 0xF0 bytes
    struct.pack_into("<HHIIIHH", data, 0x84, 0x8664, 0, timestamp, 0, 0, 0xF0, 0x22)
    optional = 0x98
    struct.pack_into("<H", data, optional, 0x20B)
    struct.pack_into("<II", data, optional + 32, 0x1000, 0x200)  # section and file alignment
    struct.pack_into("<II", data, optional + 56, 0x1000, 0x200)  # size of the image and headers
    struct.pack_into("<I", data, optional + 64, checksum)
    struct.pack_into("<I", data, optional + 108, 16)  # data directories
    if signed:
        struct.pack_into("<II", data, optional + 112 + 4 * 8, 0x300, 0x100)  # the certificate table
    data[0x200:0x200 + len(body)] = body
    return bytes(data)


def pe_with_rcdata(code, resource):
    """A minimal 64-bit PE file with code in its headers' slack and one section, .rsrc, whose
    resource directory holds resource 1 of type RCDATA (language 0x409): resource."""
    rva, raw = 0x1000, 0x400
    directory = bytearray()
    # root (one type) -> RCDATA (one id) -> 1 (one language) -> 0x409 -> the data entry
    directory += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 10, 0x80000000 | 0x18)
    directory += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 1, 0x80000000 | 0x30)
    directory += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", 0x409, 0x48)
    directory += struct.pack("<IIII", rva + 0x58, len(resource), 0, 0)
    section = bytes(directory) + resource
    raw_size = (len(section) + 0x1FF) & ~0x1FF
    data = bytearray(pe_file(1, code))
    struct.pack_into("<H", data, 0x86, 1)  # one section
    optional = 0x98
    struct.pack_into("<II", data, optional + 56, rva + ((len(section) + 0xFFF) & ~0xFFF), 0x400)
    struct.pack_into("<II", data, optional + 112 + 2 * 8, rva, len(section))  # the resource table
    struct.pack_into("<8sIIIIIIHHI", data, optional + 0xF0, b".rsrc", len(section), rva, raw_size, raw,
                     0, 0, 0, 0, 0x40000040)
    return bytes(data) + section + b"\0" * (raw_size - len(section))


def write_tree(folder, files, reverse=False, umask=0o022, mtime=None):
    """Writes {relative path: (bytes, runnable)} under folder, in the given or reversed order."""
    old = os.umask(umask)
    try:
        for relative, (data, runnable) in sorted(files.items(), reverse=reverse):
            path = os.path.join(folder, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as file:
                file.write(data)
            if runnable:
                os.chmod(path, 0o777 & ~umask)
            if mtime is not None:
                os.utime(path, (mtime, mtime))
    finally:
        os.umask(old)


def zip_folder(folder, archive, tz="UTC", epoch=EPOCH):
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch), TZ=tz)
    return subprocess.run([sys.executable, ZIP_FOLDER, folder, archive, "--top", "Program-1.0-win64"],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


FILES = {
    "Program.exe": (pe_file(1), True),
    "Qt6Core.dll": (pe_file(2), False),
    "plugins/platforms/qwindows.dll": (pe_file(3), False),
    "plugins/imageformats/qsvg.dll": (pe_file(4), False),
    "kestrune/assets/check.svg": (b"<svg/>", False),
    "qt.conf": (b"[Paths]\nPlugins = plugins\n", False),
}


class ZipFolder(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)

    def path(self, *parts):
        return os.path.join(self.work.name, *parts)

    def test_same_bytes_whatever_the_machine_did(self):
        # The same files, written in the other order, with another umask, other file times and
        # zipped in another time zone.
        write_tree(self.path("one"), FILES)
        write_tree(self.path("two", "elsewhere"), FILES, reverse=True, umask=0o077, mtime=EPOCH - 86400 * 300)
        first = zip_folder(self.path("one"), self.path("one.zip"))
        second = zip_folder(self.path("two", "elsewhere"), self.path("two.zip"), tz="<+14>-14")  # UTC+14, needing no tzdata
        self.assertEqual(first.returncode, 0, first.stdout)
        self.assertEqual(second.returncode, 0, second.stdout)
        with open(self.path("one.zip"), "rb") as a, open(self.path("two.zip"), "rb") as b:
            self.assertEqual(a.read(), b.read())

        with zipfile.ZipFile(self.path("one.zip")) as archive:
            entries = archive.infolist()
        top = "Program-1.0-win64/"
        self.assertEqual([entry.filename for entry in entries], [top + name for name in [
            "", "Program.exe", "Qt6Core.dll", "kestrune/", "kestrune/assets/", "kestrune/assets/check.svg",
            "plugins/", "plugins/imageformats/", "plugins/imageformats/qsvg.dll",
            "plugins/platforms/", "plugins/platforms/qwindows.dll", "qt.conf"]])
        for entry in entries:
            self.assertEqual(entry.date_time, time.gmtime(EPOCH)[:6], entry.filename)
            self.assertEqual(entry.extra, b"", entry.filename)
        modes = {entry.filename[len(top):]: stat.S_IMODE(entry.external_attr >> 16) for entry in entries}
        self.assertEqual((modes["plugins/"], modes["Program.exe"], modes["Qt6Core.dll"]), (0o755, 0o755, 0o644))

    def test_refuses_a_link_and_leaves_no_archive(self):
        write_tree(self.path("folder"), FILES)
        os.symlink("/etc/passwd", self.path("folder", "plugins", "elsewhere.dll"))
        result = zip_folder(self.path("folder"), self.path("out.zip"))
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("elsewhere.dll is not a plain file or folder", result.stdout)
        self.assertEqual(sorted(os.listdir(self.work.name)), ["folder"])

    def test_needs_the_source_time(self):
        write_tree(self.path("folder"), FILES)
        env = {key: value for key, value in os.environ.items() if key != "SOURCE_DATE_EPOCH"}
        result = subprocess.run([sys.executable, ZIP_FOLDER, self.path("folder"), self.path("out.zip"),
                                 "--top", "x"], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("SOURCE_DATE_EPOCH", result.stdout)


class CompareDownloads(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        self.addCleanup(self.work.cleanup)

    def zip_of(self, name, files, epoch=EPOCH):
        folder = os.path.join(self.work.name, name)
        write_tree(folder, files)
        result = zip_folder(folder, folder + ".zip", epoch=epoch)
        self.assertEqual(result.returncode, 0, result.stdout)
        return folder + ".zip"

    def compare(self, a, b):
        return release_tool("compare", a, b)

    def test_the_same_download(self):
        a, b = self.zip_of("a", FILES), self.zip_of("b", FILES)
        result = self.compare(a, b)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertRegex(result.stdout, r"^a\.zip: the same, SHA-256 [0-9a-f]{64}\n$")

    def test_names_each_differing_file_and_how(self):
        changed = dict(FILES)
        changed["Qt6Core.dll"] = (pe_file(99), False)  # another PE time stamp only
        changed["plugins/platforms/qwindows.dll"] = (pe_file(3, b"other code"), False)
        changed["plugins/imageformats/qsvg.dll"] = (pe_file(4, checksum=0x1234), False)
        changed["Program.exe"] = (pe_file(1, signed=True), True)
        changed["kestrune/assets/check.svg"] = (b"<svg></svg>", False)
        result = self.compare(self.zip_of("a", FILES), self.zip_of("b", changed))
        self.assertEqual(result.returncode, 1, result.stdout)
        lines = result.stdout.splitlines()
        self.assertRegex(lines[0], r"^a\.zip: DIFFERS, SHA-256 published [0-9a-f]{64}, rebuilt [0-9a-f]{64}$")
        self.assertEqual(lines[1:], [
            "  Program-1.0-win64/Program.exe: signed in the rebuilt download only (the signatures folder, "
            "<Name>-<version>-signatures/, belongs beside a signed download)",
            "  Program-1.0-win64/Qt6Core.dll: PE file, differs in the time stamp (0x00000002, rebuilt 0x00000063)",
            "  Program-1.0-win64/kestrune/assets/check.svg: contents differ (6 bytes, rebuilt 11)",
            "  Program-1.0-win64/plugins/imageformats/qsvg.dll: PE file, differs in the checksum (0x00000000, "
            "rebuilt 0x00001234)",
            "  Program-1.0-win64/plugins/platforms/qwindows.dll: PE file, differs in 9 bytes elsewhere",
        ])

    def test_names_entries_stored_with_another_time(self):
        result = self.compare(self.zip_of("a", FILES), self.zip_of("b", FILES, epoch=EPOCH + 3600))
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn("  Program-1.0-win64/qt.conf: time stored: 2025-12-06 05:46:40 (published), "
                      "2025-12-06 06:46:40 (rebuilt)", result.stdout.splitlines())

    def launcher_of(self, name, files, code=b"launcher code"):
        """A stand-in launcher: a PE file with its code, whose resource 1 of type RCDATA is a
        payload packed by pack.py, where the launcher's own payload is. The comparison reads it
        back with kestrune_release/payload.py."""
        sys.path.insert(0, os.path.join(ROOT, "packaging", "launcher"))
        import pack
        folder = os.path.join(self.work.name, name)
        write_tree(folder, files)
        pack.pack(folder, "Program.exe", folder + ".payload")
        with open(folder + ".payload", "rb") as file:
            payload = file.read()
        path = folder + "-1.0.exe"
        with open(path, "wb") as out:
            out.write(pe_with_rcdata(code, payload))
        return path

    def test_names_each_differing_file_a_launcher_carries(self):
        files = {"Program.exe": (pe_file(2), True), "plugins/platforms/qwindows.dll": (pe_file(2), False),
                 "qt.conf": (b"[Paths]\n", False)}
        changed = dict(files)
        changed["plugins/platforms/qwindows.dll"] = (pe_file(7), False)
        del changed["qt.conf"]
        result = self.compare(self.launcher_of("a", files), self.launcher_of("b", changed))
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(result.stdout.splitlines()[1:], [
            "  qt.conf: only in the published launcher",
            "  plugins/platforms/qwindows.dll: PE file, differs in the time stamp (0x00000002, rebuilt 0x00000007)",
        ])
        # The same files, the launcher's own code differing.
        result = self.compare(self.launcher_of("c", files), self.launcher_of("d", files, code=b"other code!!!"))
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertRegex(result.stdout.splitlines()[1],
                         r"^  the launcher itself \(the files it carries are the same\): PE file, differs in \d+ bytes")

    def test_names_entries_stored_in_another_order(self):
        def archive(name, order):
            path = os.path.join(self.work.name, name)
            with zipfile.ZipFile(path, "w") as out:
                for entry in order:
                    out.writestr(zipfile.ZipInfo(entry, (2025, 1, 1, 0, 0, 0)), entry.encode())
            return path
        result = self.compare(archive("a.zip", ["t/a", "t/b"]), archive("b.zip", ["t/b", "t/a"]))
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertEqual(result.stdout.splitlines()[1:], ["  the entries are stored in another order"])



class BuildRecord(unittest.TestCase):
    """kestrune_release buildinfo: the record a rebuilder reads before comparing bytes."""

    def run_tool(self, *args):
        result = release_tool("buildinfo", *args, env=dict(os.environ, SOURCE_DATE_EPOCH=str(EPOCH)))
        self.assertEqual(result.returncode, 0, result.stdout)
        return result.stdout

    def test_names_each_tool_that_differs_and_nothing_else(self):
        with tempfile.TemporaryDirectory() as work:
            download = os.path.join(work, "Program-1.0.exe")
            with open(download, "wb") as file:
                file.write(b"bytes")
            record = os.path.join(work, "Program-1.0.buildinfo")
            self.run_tool("write", record, "--commit", buildinfo.commit_of(ROOT), "--build", work, download)
            with open(record, encoding="utf-8") as file:
                text = file.read()
            self.assertIn("Source-Date-Epoch: %d\n" % EPOCH, text)
            self.assertRegex(text, r"\n [0-9a-f]{64} 5 Program-1\.0\.exe\n")
            self.assertIn("the same", self.run_tool("check", record, "--root", ROOT))
            # Two tools of another version, as on a machine of another point release, and one that
            # the build machine lacked (recorded as no Debian version is written).
            faked = re.sub(r"^ (cmake|binutils-mingw-w64-x86-64) \(= [^)]*\)", r" \1 (= 99.0-fake)", text, flags=re.M)
            faked = re.sub(r"^ python3-minimal \(= [^)]*\)", " python3-minimal (= not installed)", faked, flags=re.M)
            with open(record, "w", encoding="utf-8") as file:
                file.write(faked)
            lines = self.run_tool("check", record, "--root", ROOT).splitlines()
            self.assertEqual(sorted(line.split()[1] for line in lines[1:]),
                             ["binutils-mingw-w64-x86-64", "cmake", "python3-minimal"], lines)
            self.assertTrue(all((" not installed there, " if "python3-minimal" in line else " 99.0-fake there, ") in line
                                for line in lines[1:]), lines)


class SbomPatchesAndVulnerabilities(unittest.TestCase):
    """kestrune_release sbom: the shipped Qt's patches as pedigree, the CVEs they fix as resolved,
    and the check that a scanner would not be misled."""

    def components(self):
        return [{"type": "library", "bom-ref": ref, "name": name, "version": "6.8.2",
                 "purl": "pkg:github/qt/qtbase@v6.8.2?library_name=%s#%s" % (library, folder),
                 "properties": [{"name": "qt:sbom:package", "value": library}]}
                for ref, name, library, folder in (
                    ("core", "Core", "Core", "src/corelib"), ("gui", "Gui", "Gui", "src/gui"),
                    ("md5", "MD5", "Core_Attribution_md5", "src/corelib"))] + [
                # code Qt carries that its documents do not list, in a module's folder
                {"type": "library", "bom-ref": "table", "name": "Table", "version": "qtbase-6.8.2",
                 "purl": "pkg:github/qt/qtbase@v6.8.2#src/gui/util/table.h"}]

    def test_each_module_lists_the_patches_that_change_it_and_a_fix_is_resolved_only_there(self):
        patches = [{"name": "upstream_cve-2025-3512_fix.diff", "origin": "debian", "cves": ["CVE-2025-3512"],
                    "paths": ["src/gui/text/qtextmarkdownimporter.cpp"]},
                   {"name": "cross.patch", "origin": "debian", "cves": [], "paths": ["src/corelib/global/x.h"]},
                   {"name": "rpath.patch", "origin": "debian", "cves": [], "paths": ["cmake/QtBuild.cmake"]},
                   {"name": "ours.patch", "origin": "ours", "cves": [], "paths": ["src/guitar/x.cpp"]}]
        components = self.components()
        vex = sbom.pedigree_and_vex(components, patches, "6.8.2+dfsg-9+deb13u2")
        self.assertEqual([(v["id"], v["analysis"]["state"], [a["ref"] for a in v["affects"]]) for v in vex],
                         [("CVE-2025-3512", "resolved", ["gui"])])
        core, gui, md5, table = components
        self.assertEqual([p["diff"]["url"] for p in core["pedigree"]["patches"]],
                         ["qt6-base_6.8.2+dfsg-9+deb13u2.debian.tar.xz#debian/patches/cross.patch"])
        self.assertEqual([p["diff"]["url"].rsplit("/", 1)[-1] for p in gui["pedigree"]["patches"]],
                         ["upstream_cve-2025-3512_fix.diff"])  # not ours.patch: src/guitar is another folder
        self.assertIn("rpath.patch change only Qt's build files", gui["pedigree"]["notes"])
        self.assertEqual(gui["pedigree"]["ancestors"][0]["purl"],
                         "pkg:deb/debian/qt6-base@6.8.2%2Bdfsg-9%2Bdeb13u2?arch=source&distro=debian-13")
        self.assertNotIn("pedigree", md5)  # code of its own in Core's folder
        self.assertNotIn("pedigree", table)
        self.assertEqual(sbom.vex_problems({"components": components, "vulnerabilities": vex}), [])

    def test_check_fails_on_an_unmarked_fix_and_on_a_component_without_version(self):
        components = self.components()
        patches = [{"name": "upstream_cve-2025-5455.diff", "origin": "debian", "cves": ["CVE-2025-5455"],
                    "paths": ["src/corelib/io/qdataurl.cpp"]}]
        vex = sbom.pedigree_and_vex(components, patches, "6.8.2+dfsg-9")
        components[2]["version"] = "NOASSERTION"
        problems = sbom.vex_problems({"components": components, "vulnerabilities": []})
        self.assertEqual(len(problems), 2, problems)
        self.assertIn("CVE-2025-5455 is resolved by", problems[0])
        self.assertIn("does not mark it resolved", problems[0])
        self.assertEqual(problems[1], "the component MD5 has no version")
        components[2]["version"] = "unknown"
        vex[0]["analysis"]["state"] = "exploitable"
        self.assertEqual(len(sbom.vex_problems({"components": components, "vulnerabilities": vex})), 1)


class LicenceExpressions(unittest.TestCase):
    """The licences whose texts a component's notice carries, from its SPDX expression: the
    alternative the downloads are shipped under, in the expression's own order."""

    def test_the_texts_of_the_alternative_shipped(self):
        cases = [
            ("LicenseRef-Qt-Commercial OR LGPL-3.0-only OR GPL-2.0-only OR GPL-3.0-only", ["LGPL-3.0-only", "GPL-3.0-only"]),
            ("GPL-3.0-or-later WITH GCC-exception-3.1", ["GPL-3.0-or-later", "GCC-exception-3.1", "GPL-3.0-only"]),
            ("MIT AND Zlib AND BSD-3-Clause", ["MIT", "Zlib", "BSD-3-Clause"]),
            ("Apache-2.0 OR BSL-1.0", ["Apache-2.0"]),
            ("(LicenseRef-Qt-Commercial OR GPL-2.0-only) AND BSD-3-Clause", ["GPL-2.0-only", "BSD-3-Clause"]),
            ("Zlib AND (GPL-2.0-only OR LGPL-3.0-only WITH Qt-GPL-exception-1.0)",
             ["Zlib", "LGPL-3.0-only", "Qt-GPL-exception-1.0", "GPL-3.0-only"]),
        ]
        for expression, ids in cases:
            with self.subTest(expression):
                self.assertEqual(texts.notice_ids({"name": "Part", "version": "1", "licence": expression}), ids)

    def test_an_expression_that_cannot_be_shipped_or_read_fails_by_name(self):
        for expression, message in (("LicenseRef-Qt-Commercial", "no alternative of 'LicenseRef-Qt-Commercial'"),
                                    ("MIT OR (Zlib", "cannot read the licence expression 'MIT OR (Zlib'")):
            with self.subTest(expression), self.assertRaises(SystemExit) as failed:
                expressions.elected(expression)
            self.assertIn(message, str(failed.exception))


def tar_xz(members):
    """A .tar.xz of {name: text or bytes}, as bytes."""
    import io
    import tarfile
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w:xz") as tar:
        for name, body in members.items():
            body = body.encode("utf-8") if isinstance(body, str) else body
            info = tarfile.TarInfo(name)
            info.size = len(body)
            tar.addfile(info, io.BytesIO(body))
    return data.getvalue()


class LicenceTexts(unittest.TestCase):
    """kestrune_release notices: each third-party part of Qt with its own licence files from the
    source archive, and no licence template (a copyright line naming nobody) in LICENSES/."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def test_a_template_is_found_and_a_licence_s_own_example_is_not(self):
        gpl = "/usr/share/common-licenses/GPL-3"
        cases = [
            ("MIT template", "MIT License\n\nCopyright (c) <year> <copyright holders>\n\nPermission is hereby granted",
             ["<copyright holders>", "<year>"]),
            ("BSD template", "Copyright (c) <YEAR>, <OWNER>\nAll rights reserved.", ["<OWNER>", "<YEAR>"]),
            ("Apache's own appendix", "Apache License\n...\nAPPENDIX: How to apply the Apache License to your work.\n"
             "   Copyright [yyyy] [name of copyright owner]\n", []),
            ("FreeType's quoted credit", 'we encourage you to use the following text:\n\n"""\n'
             "Portions of this software are copyright © <year> The FreeType\nProject.\n\"\"\"\n\n"
             "Please replace <year> with the value from the FreeType version you\nactually use.\n", []),
            ("HarfBuzz's own", "HarfBuzz is licensed under the so-called \"Old MIT\" license.\n"
             "Copyright © 2010-2022  Google, Inc.\nCopyright © 2018,2021  Khaled Hosny\n", []),
        ]
        if os.path.isfile(gpl):
            with open(gpl, encoding="utf-8") as f:
                cases.append(("GPL-3 with its How to Apply", f.read(), []))
        for name, text, found in cases:
            with self.subTest(name):
                self.assertEqual(texts.placeholders(text), found)
        licences_folder = os.path.join(self.tmp.name, "LICENSES")
        os.makedirs(os.path.join(licences_folder, "texts"))
        with open(os.path.join(licences_folder, "texts", "MIT.txt"), "w", encoding="utf-8") as f:
            f.write(cases[0][1])
        with open(os.path.join(licences_folder, "components.json"), "w", encoding="utf-8") as f:
            f.write('{"note": "Copyright <year>"}')  # the notices' own data, not a licence text
        self.assertEqual(texts.placeholder_problems(licences_folder),
                         ["LICENSES/texts/MIT.txt is a template, not a component's own licence: "
                          "it still has <copyright holders>, <year>"])

    def source_archive(self, harfbuzz_files):
        """A release's source archive holding a Qt source tarball of its own (and Qt SVG's)."""
        top = "qtbase-everywhere-src-6.8.2/"
        qtbase = {top + "src/3rdparty/harfbuzz-ng/" + k: v for k, v in harfbuzz_files.items()}
        qtbase[top + "src/3rdparty/zlib/qt_attribution.json"] = '{"Id": "zlib", "Name": "Data Compression Library (zlib)"}'
        qtsvg = {"qtsvg-everywhere-src-6.8.0/src/svg/qt_attribution.json": '[{"Id": "xsvg", "Name": "XSVG"}]'}
        archive = os.path.join(self.tmp.name, "release-third-party-source.tar.xz")
        with open(archive, "wb") as file:
            file.write(tar_xz({"release-third-party-source/qt6-base_6.8.2+dfsg.orig.tar.xz": tar_xz(qtbase),
                               "release-third-party-source/qtsvg-everywhere-src-6.8.0.tar.xz": tar_xz(qtsvg)}))
        return archive

    def component(self, ref, name):
        return {"ref": "qtbase-6.8.2:SPDXRef-Package-qtbase-" + ref, "name": name, "version": "1", "qt_module": "qtbase"}

    def test_each_part_gets_the_files_its_attribution_names(self):
        archive = self.source_archive({
            "qt_attribution.json": '{"Id": "harfbuzz-ng", "Name": "HarfBuzz-NG",\n "LicenseFile": "COPYING"}',
            "COPYING": "Copyright © 2010-2022  Google, Inc.\n", "src/other.c": "int x;"})
        files = source_archive.QtLicenceFiles(archive)
        bundled = self.component("qt-bundled-3rdparty-module-BundledHarfbuzz", "HarfBuzz-NG")
        attributed = self.component("qt-3rdparty-sources-Gui-Attribution-harfbuzz-ng", "another name")
        for component in (bundled, attributed):
            with self.subTest(component["ref"]):
                self.assertEqual(files.of(component),
                                 {"qtbase/src/3rdparty/harfbuzz-ng/COPYING": "Copyright © 2010-2022  Google, Inc.\n"})
        self.assertEqual(files.of(self.component("qt-bundled-3rdparty-module-BundledZLIB",
                                                 "Data Compression Library (zlib)")), {})

    def test_a_named_licence_file_missing_from_the_source_fails(self):
        archive = self.source_archive({"qt_attribution.json": '{"Id": "harfbuzz-ng", "Name": "HarfBuzz-NG", '
                                                              '"LicenseFiles": ["COPYING", "../../../LICENSES/MIT.txt"]}',
                                       "COPYING": "Copyright © Google"})
        files = source_archive.QtLicenceFiles(archive)
        with self.assertRaises(SystemExit) as failed:
            files.of(self.component("qt-bundled-3rdparty-module-BundledHarfbuzz", "HarfBuzz-NG"))
        self.assertIn("qtbase/LICENSES/MIT.txt is not in the Qt source", str(failed.exception))
        with self.assertRaises(SystemExit) as failed:
            files.of(self.component("qt-bundled-3rdparty-module-BundledLibpng", "LibPNG"))
        self.assertIn("LibPNG 1: no attribution of it in qtbase", str(failed.exception))


def ar_archive(members):
    """An ar archive (the form of a .deb) of {name: bytes}."""
    data = b"!<arch>\n"
    for name, body in members.items():
        data += b"%-16s%-12d%-6d%-6d%-8s%-10d`\n" % (name.encode(), 0, 0, 0, b"100644", len(body)) + body
        data += b"\n" * (len(body) % 2)
    return data


class SourceArchiveParts(unittest.TestCase):
    """What only the release's source archive shows: the UI Automation headers' terms from the
    copyright file in mingw-w64-common's .deb, and Ryu and fast_float in libstdc++ from GCC's source
    package."""

    COPYRIGHT = """Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: mingw-w64

Files: *
Copyright: 2009-2024 the mingw-w64 project
License: ZPL-2.1

Files: mingw-w64-headers/include/*
 mingw-w64-headers/crt/*
Copyright: public-domain
License: public-domain

Files: mingw-w64-headers/include/uiautomation*
Copyright: 2012 A. Author
           2013 B. Author
License: LGPL-2.1+
 This library is free software; you can redistribute it and/or modify it
 .
 under the terms of the GNU Lesser General Public License.

Files: mingw-w64-headers/include/uiautomationcoreapi.h
Copyright: 2020 C. Author
License: public-domain

License: public-domain
 The authors place these files in the public domain.
"""
    DSC = """-----BEGIN PGP SIGNED MESSAGE-----
Hash: SHA512

Format: 3.0 (quilt)
Source: gcc-12
Binary: cpp-12, gcc-12
Version: 12.2.0-14+deb12u1
Checksums-Sha256:
 b8298be16aeeb96a889c6afed0a8e2241b47452e89cc81fe65ea849d5c740fcb 12 gcc-12_12.2.0.orig.tar.gz

-----BEGIN PGP SIGNATURE-----

iQIzBAEBCgAdFiEEAAAAAAAAAAAAAAAAAAAAAAAAAAAFAmNhAAAACgkQAAAAAAAAAAA=
=AAAA
-----END PGP SIGNATURE-----
"""
    D2S = ("// Copyright 2018 A. Author\n//\n// The contents of this file may be used under the terms of the Apache License,\n"
           "// Version 2.0.\n//\n// Alternatively, the contents of this file may be used under the terms of\n"
           "// the Boost Software License, Version 1.0.\n\n#include <math.h>\n")

    def test_the_parts_and_their_terms(self):
        import io
        import tarfile
        with tempfile.TemporaryDirectory() as work:
            deb = ar_archive({"debian-binary": b"2.0\n",
                              "control.tar.xz": tar_xz({"./control": "Package: mingw-w64-common\nVersion: 12.0.0-5\n"}),
                              "data.tar.xz": tar_xz({"./usr/share/doc/mingw-w64-common/copyright": self.COPYRIGHT})})
            tree = tar_xz({"gcc-12.2.0/libstdc++-v3/src/c++17/ryu/MERGE": "1234abcd\n\nMerged by hand.\n",
                           "gcc-12.2.0/libstdc++-v3/src/c++17/ryu/d2s.c": self.D2S,
                           "gcc-12.2.0/libstdc++-v3/src/c++17/fast_float/MERGE": "5678ef90\n",
                           "gcc-12.2.0/libstdc++-v3/src/c++17/fast_float/README.md":
                               "## Other\nUnder the Apache 2.0 license elsewhere.\n\n## License\n\nLicensed under either of "
                               "<a>Apache License, Version\n2.0</a> or <a>MIT license</a> at your option.\n",
                           "gcc-12.2.0/libstdc++-v3/src/c++17/fast_float/fast_float.h":
                               "// fast_float by D. Author\n//\n//    MIT License\n//    Copyright (c) 2021 The fast_float "
                               "authors\n\n#include <cstdint>\n// Copyright (c) not the header's\n"})
            orig = io.BytesIO()
            with tarfile.open(fileobj=orig, mode="w:gz") as tar:
                info = tarfile.TarInfo("gcc-12.2.0/gcc-12.2.0-dfsg.tar.xz")
                info.size = len(tree)
                tar.addfile(info, io.BytesIO(tree))
            archive = os.path.join(work, "release-third-party-source.tar.xz")
            with open(archive, "wb") as file:
                file.write(tar_xz({"source/SOURCES.txt": "  UI Automation headers for the qwindows/qdirect2d plugins "
                                                         "only: uiautomation.h ... from Debian 13's\n  mingw-w64-common "
                                                         "12.0.0-5 (mingw-w64 12)\n",
                                   "source/mingw-w64-common_12.0.0-5_all.deb": deb,
                                   "source/gcc-12_12.2.0-14+deb12u1.dsc": self.DSC,
                                   "source/gcc-12_12.2.0.orig.tar.gz": orig.getvalue()}))
            parts = source_archive.ArchiveParts(archive)
            headers = parts.uia_headers()
            # Each header's terms are the last paragraph's whose Files match it.
            self.assertEqual((headers["licence"], headers["copyright"], headers["version"]),
                             ("LGPL-2.1-or-later AND LicenseRef-Public-Domain",
                              "2012 A. Author\n2013 B. Author\n2020 C. Author", "12.0.0"))
            # The package URL names the Debian release the recipe took the package from.
            self.assertEqual(headers["purl"], "pkg:deb/debian/mingw-w64-common@12.0.0-5?arch=all&distro=debian-13")
            with open(headers["debian_copyright"], encoding="utf-8") as file:
                self.assertEqual(file.read(), self.COPYRIGHT)
            ryu = parts.ryu()
            self.assertEqual((ryu["version"], ryu["licence"], ryu["copyright"]),
                             ("1234abcd", "Apache-2.0 OR BSL-1.0", "Copyright 2018 A. Author"))
            self.assertEqual(ryu["source"], "Debian source package gcc-12 12.2.0-14+deb12u1 (libstdc++-v3/src/c++17/ryu, "
                                            "upstream commit 1234abcd), in release-third-party-source.tar.xz")
            # fast_float: the terms its README's License section states, the copyright of its header.
            fast = parts.fast_float()
            self.assertEqual((fast["version"], fast["licence"], fast["copyright"], fast["purl"]),
                             ("5678ef90", "Apache-2.0 OR MIT", "Copyright (c) 2021 The fast_float authors",
                              "pkg:github/fastfloat/fast_float@5678ef90"))


class DebianPackageUrls(unittest.TestCase):
    """A pkg:deb URL percent-encodes the version ("+" and an epoch's ":") and names the Debian
    release as its distro qualifier, after arch; reading one back gives the version as it was."""

    def test_encoded_and_qualified(self):
        from kestrune_release import debian_facts
        for version, encoded in (("12.2.0-14+deb12u1+25.2+b1", "12.2.0-14%2Bdeb12u1%2B25.2%2Bb1"),
                                 ("1:2.3-4", "1%3A2.3-4"), ("10.0.0-3", "10.0.0-3")):
            with self.subTest(version=version):
                purl = debian_facts.deb_purl("gcc-mingw-w64-x86-64-posix-runtime", version, "amd64", "debian-12")
                self.assertEqual(purl, "pkg:deb/debian/gcc-mingw-w64-x86-64-posix-runtime@%s?arch=amd64&distro=debian-12"
                                 % encoded)
                self.assertEqual(debian_facts.purl_version(purl), version)


class QtCpes(unittest.TestCase):
    """Every CPE Qt's SPDX document gives a module reaches the SBOM: the one Qt's advisories are
    filed under (qt:qt) as the component's cpe, whatever the document's order, the rest beside it."""

    def test_every_cpe_kept_qt_s_own_first(self):
        from kestrune_release import components, sbom
        refs = ["SECURITY cpe23Type cpe:2.3:a:qt:qtbase:6.8.2:*:*:*:*:*:*:*",
                "SECURITY cpe23Type cpe:2.3:a:qt:qt:6.8.2:*:*:*:*:*:*:*",
                "PACKAGE-MANAGER purl pkg:github/qt/qtbase#src/corelib"]
        for order in (refs, list(reversed(refs))):
            package = {"ExternalRef": order, "PackageName": "QtCore", "PackageVersion": "6.8.2", "SPDXID": "SPDXRef-Core"}
            component = components.qt_component({"name": "qtbase-6.8.2", "namespace": "urn:x"}, package)
            entry = sbom.cdx_component(dict(component, supplier="Qt", copyright="c", licence="LGPL-3.0-only"), "library")
            self.assertEqual(entry["cpe"], "cpe:2.3:a:qt:qt:6.8.2:*:*:*:*:*:*:*")
            self.assertIn({"name": "kestrune:cpe", "value": "cpe:2.3:a:qt:qtbase:6.8.2:*:*:*:*:*:*:*"},
                          entry["properties"])
            self.assertEqual(entry["purl"], "pkg:github/qt/qtbase@v6.8.2#src/corelib")

    def test_code_qt_carries_gets_a_version_the_source_or_the_release_gives(self):
        from kestrune_release import components
        commit = "adcbf09b1684a718f594faa650ffc56bacdb0777"
        for purl, stated, version, versioned in (
                ("pkg:github/qt/qtbase?library_name=Core_Attribution_md4#src/corelib", "unknown", "qtbase-6.8.2",
                 "pkg:github/qt/qtbase@v6.8.2?library_name=Core_Attribution_md4#src/corelib"),
                ("pkg:generic/csha1?download_url=https://example.org/csha1/", "unknown", "qtbase-6.8.2",
                 "pkg:generic/csha1@qtbase-6.8.2?download_url=https://example.org/csha1/"),
                (f"pkg:github/veorq/SipHash@{commit}", "unknown", commit, f"pkg:github/veorq/SipHash@{commit}"),
                ("pkg:github/mity/md4c@release-0.5.2", "0.5.2", "0.5.2", "pkg:github/mity/md4c@release-0.5.2")):
            with self.subTest(purl=purl):
                package = {"ExternalRef": [f"PACKAGE-MANAGER purl {purl}"], "PackageName": "P",
                           "PackageVersion": stated, "SPDXID": "SPDXRef-p"}
                component = components.qt_component({"name": "qtbase-6.8.2", "namespace": "urn:x"}, package)
                self.assertEqual((component["version"], component["purl"]), (version, versioned))


class ZlibWhereItsCodeIs(unittest.TestCase):
    """Qt's documents list zlib for every module that uses it; a DLL that imports zlib's functions
    from another and holds none of its code is not one it is in."""

    def test_importer_and_holder(self):
        import shutil
        compiler = shutil.which("x86_64-w64-mingw32-gcc")
        if compiler is None:
            self.skipTest("no MinGW-w64 compiler (gcc-mingw-w64-x86-64) to make the DLLs with")
        from kestrune_release import components
        with tempfile.TemporaryDirectory() as work:
            def dll(name, code, *link):
                source = os.path.join(work, name + ".c")
                with open(source, "w") as file:
                    file.write(code)
                subprocess.run([compiler, "-shared", "-o", os.path.join(work, name + ".dll"), source, *link,
                                "-Wl,--out-implib," + os.path.join(work, "lib" + name + ".a")], check=True)
                return os.path.join(work, name + ".dll")
            core = dll("core", '__declspec(dllexport) const char *z_inflate(void) { return "incorrect header check"; }\n')
            user = dll("user", "const char *z_inflate(void);\n__declspec(dllexport) const char *f(void) "
                               "{ return z_inflate(); }\n", "-L" + work, "-lcore")
            both = dll("both", 'const char *z_inflate(void);\n__declspec(dllexport) const char *f(int i) '
                               '{ return i ? z_inflate() : "invalid distance too far back"; }\n', "-L" + work, "-lcore")
            self.assertFalse(components.zlib_elsewhere(Path(core).read_bytes()))  # holds the code
            self.assertTrue(components.zlib_elsewhere(Path(user).read_bytes()))   # imports it, holds none
            self.assertFalse(components.zlib_elsewhere(Path(both).read_bytes()))  # imports, but holds a copy too


class LicenceShownByOwnFiles(unittest.TestCase):
    """Where Qt's document names a licence whose text a component's own licence file does not
    hold, but that of exactly one of its variants, the variant is the licence."""

    SPDX = {"MIT": {"licenseText": "MIT License\nCopyright (c) <year> <copyright holders>\nPermission is hereby granted, "
                                   "free of charge, to any person.\nTHE SOFTWARE IS PROVIDED AS IS."},
            "MIT-Modern-Variant": {"licenseText": "Permission is hereby granted, without written agreement and without "
                                                  "license or royalty fees."},
            "MIT-0": {"licenseText": "Permission is hereby granted, free of charge."}}

    def test_the_variant_the_text_shows(self):
        own_variant = "HarfBuzz\nCopyright © 2010 Google, Inc.\n\nPermission is hereby granted, without written\n" \
                      "agreement and without license or royalty fees.\n"
        own_mit = "Copyright (c) 2021 A. Author\nPermission is hereby granted, free of charge, to any person.\n" \
                  "THE SOFTWARE IS PROVIDED \"AS IS\"."
        for claimed, texts_, shown in (("MIT", [own_variant], "MIT-Modern-Variant"),
                                       ("MIT", [own_mit], "MIT"),
                                       ("MIT", ["Some other words entirely."], "MIT"),
                                       ("MIT", [], "MIT"),
                                       ("Zlib", [own_variant], "Zlib")):
            with self.subTest(claimed=claimed, shown=shown, own=texts_[:1]):
                self.assertEqual(texts.variant_shown(claimed, texts_, self.SPDX), shown)


class QtCRunTime(unittest.TestCase):
    """The C run-time linked into Qt's DLLs is the mingw-w64-x86-64-dev that the Qt prefix's
    SOURCES.txt names: this machine's on the Debian release the Qt was built on, and on another
    one its own terms, from the copyright file the release carries for that version."""

    MACHINE = {"ref": "launcher-mingw-w64-x86-64-dev", "name": "MinGW-w64 C run-time (static)", "version": "12.0.0",
               "purl": "pkg:deb/debian/mingw-w64-x86-64-dev@12.0.0-5?arch=all&distro=debian-13", "copyright": "machine",
               "licence": "ZPL-2.1", "debian_copyright": "/usr/share/doc/mingw-w64-x86-64-dev/copyright"}

    def crt_of_qt_built_with(self, version):
        from kestrune_release import components
        saved = components.launcher_components
        components.launcher_components = lambda _version: [dict(self.MACHINE)]
        try:
            with tempfile.TemporaryDirectory() as prefix:
                with open(os.path.join(prefix, "SOURCES.txt"), "w", encoding="utf-8") as file:
                    file.write("Qt 6.8.2 for x86_64-w64-mingw32\nBuilt on Debian 12 with g++-mingw-w64-x86-64-posix 12.2.0,\n"
                               f"mingw-w64-x86-64-dev {version}, g++ 4:12.2.0-3, cmake 3.25.1.\n")
                return components.static_crt(type("Qt", (), {"prefix": Path(prefix)})())
        finally:
            components.launcher_components = saved

    def test_the_machine_s_or_the_release_s_terms_or_a_failure(self):
        same = self.crt_of_qt_built_with("12.0.0-5")
        self.assertEqual((same["ref"], same["copyright"]), ("mingw-w64-crt-static", "machine"))
        other = self.crt_of_qt_built_with("10.0.0-3")
        self.assertEqual((other["ref"], other["version"], other["licence"], other["purl"]),
                         ("mingw-w64-crt-static-qt", "10.0.0",
                          "ZPL-2.1 AND LicenseRef-Lucent AND LicenseRef-David-Gay AND LicenseRef-Permissive-Sun AND "
                          "LicenseRef-Keith-Marshall AND BSD-2-Clause AND ISC AND BSD-3-Clause",
                          "pkg:deb/debian/mingw-w64-x86-64-dev@10.0.0-3?arch=all&distro=debian-12"))
        self.assertIn("mingw-w64-x86-64-dev_10.0.0-3", other["debian_copyright"])
        self.assertNotEqual(other["copyright"], "machine")
        with self.assertRaises(SystemExit) as failed:
            self.crt_of_qt_built_with("9.0.0-1")
        self.assertIn("mingw-w64-x86-64-dev 9.0.0-1", str(failed.exception.code))


class CRunTimeTerms(unittest.TestCase):
    """The C run-time's terms are the ZPL 2.1 and those of every paragraph of mingw-w64's copyright
    file that names its linked sources, words and all; its test programs and profiling code (linked
    only with -pg) add none, and a licence with no identifier here stops the build."""

    COPYRIGHT = """Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: mingw-w64

Files: *
Copyright: 2009-2016 the mingw-w64 project
License: ZPL-2.1

Files: mingw-w64-crt/crt/*
 mingw-w64-headers/include/*
Copyright: public-domain
License: public-domain

Files: mingw-w64-crt/gdtoa/*
Copyright: 1997-2001 Lucent Technologies
License: Lucent
 Permission to use, copy, modify, and distribute this software.

Files: mingw-w64-crt/misc/getopt.c
Copyright: 2000 The NetBSD Foundation, Inc.
License: BSD-2-clause-NetBSD and ISC

Files: mingw-w64-crt/profile/gcrt0.c
Copyright: 1998-2002 Red Hat, Inc.
License: Cygwin
 This program is free software under the GPL.

Files: mingw-w64-crt/testcases/t.c
Copyright: 2001 Test Author
License: Testing-Only
 Only for tests.

Files: mingw-w64-headers/include/d3d11.idl
Copyright: 2010 Header Author
License: LGPL-2.1+

License: public-domain
 No copyright.
"""

    def terms(self, text):
        from kestrune_release import components
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "copyright")
            with open(path, "w", encoding="utf-8") as file:
                file.write(text)
            return components.crt_terms(path)

    def test_linked_sources_terms_with_their_words(self):
        copyright_, expression, words = self.terms(self.COPYRIGHT)
        self.assertEqual(expression, "ZPL-2.1 AND LicenseRef-Lucent AND BSD-2-Clause AND ISC")
        self.assertEqual(copyright_, "2009-2016 the mingw-w64 project\n1997-2001 Lucent Technologies\n"
                                     "2000 The NetBSD Foundation, Inc.")
        self.assertEqual(words, {"LicenseRef-Lucent": "Permission to use, copy, modify, and distribute this software.\n"})

    def test_an_unknown_licence_of_the_run_time_stops(self):
        with self.assertRaises(SystemExit) as failed:
            self.terms(self.COPYRIGHT.replace("License: BSD-2-clause-NetBSD and ISC", "License: Strange-1"))
        self.assertIn("'Strange-1'", str(failed.exception.code))


class SourceLines(unittest.TestCase):
    """A notice names a run-time's source in the release's source archive, and which of its Debian
    source package's files the archive lacks, as third-party-sources.txt marks them unserved."""

    MANIFEST = ("# file sha256 from\n"
                "mingw-w64_12.0.0-5.dsc  aa  runtime-unserved trixie/mingw-w64=12.0.0-5\n"
                "mingw-w64_12.0.0.orig.tar.bz2  bb  runtime-source trixie/mingw-w64=12.0.0-5\n"
                "gcc-mingw-w64_25.2.tar.xz  cc  runtime-unserved bookworm/gcc-mingw-w64=25.2\n"
                "mingw-w64_10.0.0-3.dsc  dd  runtime-source bookworm/mingw-w64=10.0.0-3\n")

    def test_what_the_archive_lacks_is_said(self):
        from kestrune_release import notices
        with tempfile.TemporaryDirectory() as work:
            manifest = os.path.join(work, "third-party-sources.txt")
            with open(manifest, "w", encoding="utf-8") as file:
                file.write(self.MANIFEST)
            unserved = notices.unserved_files(manifest)
        for source, lacking in (("Debian source package mingw-w64 12.0.0-5", "mingw-w64_12.0.0-5.dsc"),
                                ("Debian source package gcc-mingw-w64 25.2, built from gcc-12 (= 12.2.0-14)",
                                 "gcc-mingw-w64_25.2.tar.xz"),
                                ("Debian source package mingw-w64 10.0.0-3", None)):
            with self.subTest(source=source):
                line, = notices.source_line({"source": source, "debian_copyright": "c"}, "A.tar.xz:12", unserved)
                self.assertTrue(line.startswith(f"  Source: {source}, in A.tar.xz"), line)
                if lacking:
                    self.assertIn(f" but for {lacking} (Debian's own files", line)
                else:
                    self.assertNotIn(" but for ", line)


class DirectXHeaders(unittest.TestCase):
    """The Direct3D, DXGI, DirectWrite and DirectComposition headers in Qt Gui: from the mingw-w64
    source Qt was built with (its SOURCES.txt names it), each file's terms as its own comment
    states them."""

    LGPL = ("/*\n * Copyright 2016 J. Author for Some Company\n *\n * This library is free software; you can "
            "redistribute it and/or\n * modify it under the terms of the GNU Lesser General Public\n * License as "
            "published by the Free Software Foundation; either\n * version 2.1 of the License, or (at your option) "
            "any later version.\n */\n\nimport \"oaidl.idl\";\n")
    PUBLIC = ("/**\n * This file has no copyright assigned and is placed in the Public Domain.\n * This file is part of "
              "the mingw-w64 runtime package.\n */\n#ifndef _DCOMP_H_\n")

    def archive(self, work, files):
        import io
        import tarfile
        orig = io.BytesIO()
        with tarfile.open(fileobj=orig, mode="w:bz2") as tar:
            for name, text in files.items():
                data = text.encode("utf-8")
                info = tarfile.TarInfo(f"mingw-w64-v10.0.0/mingw-w64-headers/include/{name}")
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
        path = os.path.join(work, "source.tar.xz")
        with open(path, "wb") as file:
            file.write(tar_xz({"s/SOURCES.txt": "Built on Debian 12 with g++-mingw-w64-x86-64-posix 12.2.0,\n"
                                                "mingw-w64-x86-64-dev 10.0.0-3, g++ 4:12.2.0-3.\n",
                               "s/mingw-w64_10.0.0.orig.tar.bz2": orig.getvalue()}))
        return path

    def test_terms_from_each_file_and_a_file_that_states_none(self):
        files = {name: self.LGPL.replace("2016 J. Author", f"201{i % 3} J. Author")
                 for i, name in enumerate(source_archive.DIRECTX_SOURCES)}
        files["dcomp.h"] = self.PUBLIC
        with tempfile.TemporaryDirectory() as work:
            headers = source_archive.ArchiveParts(self.archive(work, files)).directx_headers()
            self.assertEqual((headers["licence"], headers["version"], headers["purl"]),
                             ("LGPL-2.1-or-later", "10.0.0",
                              "pkg:deb/debian/mingw-w64-x86-64-dev@10.0.0-3?arch=all&distro=debian-12"))
            self.assertEqual(headers["copyright"], "Copyright 2010 J. Author for Some Company\n"
                                                   "Copyright 2011 J. Author for Some Company\n"
                                                   "Copyright 2012 J. Author for Some Company")
            files["dwrite.idl"] = "/* Copyright 2012 Someone. All rights reserved. */\n"
            with self.assertRaises(SystemExit) as failed:
                source_archive.ArchiveParts(self.archive(work, files)).directx_headers()
            self.assertIn("dwrite.idl: its leading comment states no terms", str(failed.exception.code))


class QtSvgAdvisories(unittest.TestCase):
    """Each published advisory of Qt SVG whose ranges hold the shipped version is marked not
    affected for every Qt SVG component, saying which of the program's SVG files were read; a file
    holding what an advisory needs stops the SBOM."""

    ADVISORIES = {"advisories": [
        {"id": "CVE-2025-10728", "title": "Recursion", "description": "Patterns recurse.",
         "affected": [["6.7.0", "6.8.4"], ["6.9.0", "6.9.2"]], "fixed": ["6.8.5", "6.9.3"], "needs": "pattern",
         "advisory": "https://example.org/a"},
        {"id": "CVE-2026-8168", "title": "Depth", "description": "Deep nesting.",
         "affected": [["4.1.0", "6.8.8"], ["6.9.0", "6.11.1"]], "fixed": ["6.8.9"], "needs": "depth",
         "advisory": "https://example.org/b"}]}
    SVG = '<svg xmlns="http://www.w3.org/2000/svg"><g><path d="M0 0"/></g></svg>'

    def vex(self, version, svg=SVG):
        components = [{"bom-ref": ref, "version": version, "purl": purl} for ref, purl in (
            ("svg", f"pkg:github/qt/qtsvg@v{version}?library_name=Svg#src/svg"),
            ("xsvg", f"pkg:github/qt/qtsvg@v{version}?library_name=Svg_Attribution_xsvg#src/svg"),
            ("core", "pkg:github/qt/qtbase@v6.8.2?library_name=Core#src/corelib"))]
        with tempfile.TemporaryDirectory() as work:
            write_tree(os.path.join(work, "f"), {"assets/check.svg": (svg.encode(), False), "notes.txt": (b"<pattern/>", False)})
            advisories = os.path.join(work, "advisories.json")
            with open(advisories, "w", encoding="utf-8") as file:
                json.dump(self.ADVISORIES, file)
            return sbom.qtsvg_vex(components, Path(work, "f"), advisories)

    def test_marked_for_the_versions_they_affect(self):
        for version, ids in (("6.8.0", ["CVE-2025-10728", "CVE-2026-8168"]), ("6.8.5", ["CVE-2026-8168"]),
                             ("6.8.9", []), ("6.10.1", ["CVE-2026-8168"])):
            with self.subTest(version=version):
                entries = self.vex(version)
                self.assertEqual([e["id"] for e in entries], ids)
                for entry in entries:
                    self.assertEqual((entry["analysis"]["state"], entry["analysis"]["justification"],
                                      [a["ref"] for a in entry["affects"]]), ("not_affected", "code_not_reachable", ["svg"]))
                    self.assertIn("assets/check.svg", entry["analysis"]["detail"])

    def test_a_file_that_reaches_the_flaw_stops(self):
        deep = '<svg xmlns="http://www.w3.org/2000/svg">' + "<g>" * 20 + "</g>" * 20 + "</svg>"
        for svg, what in (('<svg xmlns="http://www.w3.org/2000/svg"><defs><pattern id="p"/></defs></svg>', "CVE-2025-10728"),
                          (deep, "CVE-2026-8168")):
            with self.subTest(what=what):
                with self.assertRaises(SystemExit) as failed:
                    self.vex("6.8.0", svg)
                self.assertIn(f"assets/check.svg holds what {what}", str(failed.exception.code))


class QtRecipeInputs(unittest.TestCase):
    """The source archive rebuilds the Qt that ships only when its SOURCES.txt names our recipe and
    holds every source that names with its SHA-256, and the recipe's own files as this source has
    them: each way of falling short is named."""

    SOURCE = b"qt6-base source\n"

    def setUp(self):
        self.work = Path(tempfile.mkdtemp())
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(self.work)]))
        self.root = self.work / "root"
        for relative, text in (("tools/windows-qt.sh", "recipe"), ("release/apt-mirrors.sh", "mirrors"),
                               ("tools/mingw-w64-x86_64.cmake", "toolchain"),
                               ("tools/windows-qt-patches/a.patch", "patch a")):
            (self.root / relative).parent.mkdir(parents=True, exist_ok=True)
            (self.root / relative).write_text(text, encoding="utf-8")

    def archive(self, recipe_line="Recipe: tools/windows-qt.sh (in the third-party source archive).",
                replace=None, leave_out=()):
        import hashlib
        import io
        import tarfile
        digest = hashlib.sha256(self.SOURCE).hexdigest()
        files = {"SOURCES.txt": ("Qt 6.8.2\n%s\n\nSources\n  qt6-base 6.8.2\n    qt6-base.orig.tar.xz  sha256 %s\n"
                                 % (recipe_line, digest)).encode(),
                 "qt6-base.orig.tar.xz": self.SOURCE,
                 "windows-qt.sh": b"recipe", "apt-mirrors.sh": b"mirrors", "mingw-w64-x86_64.cmake": b"toolchain",
                 "patches/a.patch": b"patch a"}
        files.update(replace or {})
        path = self.work / "source.tar.xz"
        with tarfile.open(path, "w:xz") as tar:
            for name, data in files.items():
                if name in leave_out:
                    continue
                info = tarfile.TarInfo("top/" + name)
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
        return path

    def test_each_missing_or_other_input_is_named(self):
        found, count = recipe.problems(self.archive(), self.root)
        self.assertEqual((found, count), ([], 5))
        cases = [
            (dict(replace={"qt6-base.orig.tar.xz": b"another source\n"}), "qt6-base.orig.tar.xz has SHA-256"),
            (dict(leave_out={"qt6-base.orig.tar.xz"}), "qt6-base.orig.tar.xz, which the recipe took"),
            (dict(recipe_line="Recipe: build-qt68-mingw.sh."), "does not name tools/windows-qt.sh"),
            (dict(replace={"patches/a.patch": b"patch b"}), "patches/a.patch differs from this source's"),
            (dict(replace={"patches/b.patch": b"other"}), "patches/b.patch is not one of this source's patches"),
            (dict(leave_out={"mingw-w64-x86_64.cmake"}), "mingw-w64-x86_64.cmake (this source's "
                                                          "tools/mingw-w64-x86_64.cmake) is not in it"),
        ]
        for arguments, expected in cases:
            with self.subTest(expected=expected):
                found, _ = recipe.problems(self.archive(**arguments), self.root)
                self.assertEqual(len(found), 1, found)
                self.assertIn(expected, found[0])


if __name__ == "__main__":
    unittest.main()
