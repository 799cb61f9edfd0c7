"""What a Qt prefix's SOURCES.txt says about how that Qt was built: the mingw-w64-x86-64-dev
whose C run-time and headers went into its DLLs, the Debian release it was built on, and the
Debian release its UI Automation headers' mingw-w64-common came from."""

import re

from .common import fail

BUILT_WITH_DEV = re.compile(r"mingw-w64-x86-64-dev (\S+?),")
BUILT_ON = re.compile(r"^Built on Debian (\d+)\b", re.M)
HEADERS_FROM = re.compile(r"from Debian (\d+)'s\s+mingw-w64-common")


def mingw_dev_version(text, where):
    """The Debian version of mingw-w64-x86-64-dev the Qt was built with ("10.0.0-3"); where names
    the SOURCES.txt in the failure."""
    found = BUILT_WITH_DEV.search(text)
    if found is None:
        fail(f"{where} does not name the mingw-w64-x86-64-dev the Qt was built with")
    return found.group(1)


def built_on(text):
    """The Debian release the Qt was built on ("debian-12"), or None when SOURCES.txt does not say."""
    found = BUILT_ON.search(text)
    return f"debian-{found.group(1)}" if found else None


def headers_release(text):
    """The Debian release the UI Automation headers' mingw-w64-common came from ("debian-13")."""
    found = HEADERS_FROM.search(text)
    if found is None:
        fail("the source archive's SOURCES.txt does not say which Debian release mingw-w64-common came from")
    return f"debian-{found.group(1)}"
