#!/usr/bin/python3
"""The application manifest that Windows reads from the program before it runs, read from the
built program as Windows reads it (resource 1 of type RT_MANIFEST, with Debian's python3-pefile):

    check_manifest.py PROGRAM.exe [--expected MANIFEST] [--folder FOLDER]

It must ask for the user's own rights (asInvoker), name Windows 10 and 11 as supported, declare
per-monitor (v2) DPI awareness the way Qt sets it, long paths, and name as files of the program's
own every DLL at the top of FOLDER (the program's folder), no more and no fewer, so that the loader
finds them without the DLL search path. With --expected, it must also be that file byte for byte
(the manifest the build configured). Prints the manifest and one line when it passes; exits with 1
and one line per fault when not.
"""
import argparse
import os
import sys
import xml.etree.ElementTree as ElementTree

import pefile

RT_MANIFEST = 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2005 = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
WINDOWS_10_AND_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def embedded_manifest(program):
    """The bytes of resource 1 of type RT_MANIFEST, or None."""
    pe = pefile.PE(program, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in resources.entries if resources else []:
        if kind.id != RT_MANIFEST:
            continue
        for entry in kind.directory.entries:
            if entry.id != 1:
                continue
            for language in entry.directory.entries:
                data = language.data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    return None


def faults(manifest, folder):
    try:
        root = ElementTree.fromstring(manifest)
    except ElementTree.ParseError as error:
        return ["the manifest is not well-formed XML: %s" % error]
    found = []

    def text_of(path, expected, what):
        element = root.find(path)
        value = element.text.strip() if element is not None and element.text else None
        if value != expected:
            found.append("%s is %s, not %s" % (what, value if value is not None else "missing", expected))

    identity = root.find(ASM_V1 + "assemblyIdentity")
    if identity is None or identity.get("processorArchitecture") != "amd64":
        found.append("the assembly identity does not name the processor architecture amd64")
    level = root.find("%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel" % ((ASM_V3,) * 4))
    if level is None or level.get("level") != "asInvoker" or level.get("uiAccess") != "false":
        found.append("the requested execution level is not asInvoker (without UI access)")
    systems = [os_.get("Id", "").lower() for os_ in
               root.findall("%scompatibility/%sapplication/%ssupportedOS" % ((COMPATIBILITY,) * 3))]
    if WINDOWS_10_AND_11 not in systems:
        found.append("Windows 10 and 11 (%s) are not among the supported systems %s" % (WINDOWS_10_AND_11, systems))
    settings = "%sapplication/%swindowsSettings/" % (ASM_V3, ASM_V3)
    text_of(settings + SETTINGS_2016 + "dpiAwareness", "PerMonitorV2", "the DPI awareness")
    text_of(settings + SETTINGS_2005 + "dpiAware", "true/pm", "the DPI awareness for Windows before 10")
    text_of(settings + SETTINGS_2016 + "longPathAware", "true", "long-path awareness")
    if folder:
        named = sorted(f.get("name", "") for f in root.findall(ASM_V1 + "file"))
        beside = sorted(name for name in os.listdir(folder)
                        if name.lower().endswith(".dll") and os.path.isfile(os.path.join(folder, name)))
        if named != beside:
            found.append("the manifest names the DLLs %s, the program's folder holds %s" % (named, beside))
    return found


def main():
    parser = argparse.ArgumentParser(description="The program's embedded application manifest.")
    parser.add_argument("program")
    parser.add_argument("--expected")
    parser.add_argument("--folder")
    options = parser.parse_args()
    name = os.path.basename(options.program)
    manifest = embedded_manifest(options.program)
    if manifest is None:
        print("check_manifest: %s has no application manifest (resource 1 of type RT_MANIFEST)" % name,
              file=sys.stderr)
        return 1
    found = faults(manifest, options.folder)
    if options.expected:
        with open(options.expected, "rb") as file:
            if file.read() != manifest:
                found.append("it is not the manifest the build configured, %s" % options.expected)
    if found:
        for fault in found:
            print("check_manifest: %s's manifest: %s" % (name, fault), file=sys.stderr)
        return 1
    print(manifest.decode("utf-8").rstrip())
    print("check_manifest: %s carries its manifest (%d bytes): asInvoker, Windows 10 and 11, "
          "per-monitor v2 DPI awareness, long paths%s"
          % (name, len(manifest), ", and its DLLs as its own" if options.folder else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
