"""What this Debian machine and Debian's files say: installed packages (dpkg), the release, a
file inside a binary package (.deb), a source package's .dsc, and the terms in Debian copyright
files."""

import functools
import io
import re
import subprocess
from pathlib import Path
from urllib.parse import quote, unquote

from debian.copyright import Copyright, Error as CopyrightError
from debian.deb822 import Dsc
from debian.debfile import DebFile

from .common import fail


@functools.cache
def dpkg(field, package):
    """A field of an installed package, as dpkg-query shows it (${Version}, ${source:Package} ...).
    Asked once per run: the notices ask for the same few packages' fields for every binary."""
    return subprocess.run(["dpkg-query", "-W", "-f", "${" + field + "}", package],
                          check=True, capture_output=True, text=True).stdout.strip()


def read_copyright(path, text=None):
    """A Debian copyright file in the machine-readable format (debian.copyright.Copyright): the
    file at path, or text read from elsewhere (named by path in a failure)."""
    if text is None:
        text = Path(path).read_text(encoding="utf-8")
    try:
        return Copyright(text.splitlines(keepends=True))
    except CopyrightError as error:
        fail(f"{path}: not a machine-readable Debian copyright file: {error}")


def licence_name(paragraph):
    """The licence a paragraph of a copyright file names: its License field's first line."""
    return paragraph.license.synopsis.strip() if paragraph.license else ""


def copyright_lines(paragraph):
    """The copyright lines of a paragraph of a copyright file, each without its indentation."""
    return [line.strip() for line in (paragraph.copyright or "").splitlines()]


def gcc_terms(copyright_file):
    """The copyright lines and licence of GCC's run-time, from a Debian copyright file of GCC."""
    text = Path(copyright_file).read_text(encoding="utf-8")
    match = re.search(r"^GCC is (Copyright .*?)\n\n", text, re.M | re.S)
    if not re.search(r"runtime library exception", text, re.I):
        fail(f"{copyright_file} does not state the GCC Runtime Library Exception")
    return (" ".join(match.group(1).split()) if match else "NOASSERTION",
            "GPL-3.0-or-later WITH GCC-exception-3.1")


def deb_member(deb, path):
    """A text file of a Debian binary package (the .deb's bytes), by its path in the package."""
    data = DebFile(fileobj=io.BytesIO(deb)).data
    if not data.has_file(path):
        fail(f"the Debian package holds no {path}")
    return data.get_content(path, encoding="utf-8")


def dsc_source(text):
    """(source package, version) of a Debian source package's .dsc."""
    dsc = Dsc(text)
    return dsc["Source"], dsc["Version"]


def installed(package):
    """The version of package installed here, of this machine's own architecture where several are."""
    native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
    result = subprocess.run(["dpkg-query", "-W", "-f", "${Status}\t${Architecture}\t${Version}\n", package],
                            capture_output=True, text=True)
    found = {}
    for line in result.stdout.splitlines():
        status, architecture, version = (line.split("\t") + ["", ""])[:3]
        if status.endswith(" installed"):
            found[architecture] = version
    return found.get(native) or found.get("all") or next(iter(found.values()), "not installed")


def os_release():
    """The fields of this machine's /etc/os-release ({"ID": "debian", "VERSION_ID": "12", ...})."""
    fields = {}
    for line in Path("/etc/os-release").read_text(encoding="utf-8").splitlines():
        key, _, value = line.partition("=")
        fields[key] = value.strip('"')
    return fields


def machine_distro():
    """This machine's Debian release as a package URL's distro qualifier names it: "debian-12"."""
    fields = os_release()
    return f"{fields.get('ID', 'debian')}-{fields.get('VERSION_ID') or fields.get('VERSION_CODENAME', 'unknown')}"


def deb_purl(package, version, architecture, distro):
    """The package URL of a Debian binary package: its version percent-encoded, as package URLs
    carry versions ("+" as %2B, an epoch's ":" as %3A), then its architecture and the Debian
    release it comes from ("debian-12"), the qualifiers sorted by name."""
    return f"pkg:deb/debian/{package}@{quote(version, safe='')}?arch={architecture}&distro={distro}"


def purl_version(purl):
    """The version a package URL names, decoded."""
    return unquote(purl.split("@", 1)[1].split("?", 1)[0])


def debian_release():
    """This machine's Debian release: "debian 12.8 (bookworm)"."""
    fields = os_release()
    version = Path("/etc/debian_version").read_text(encoding="utf-8").strip() \
        if Path("/etc/debian_version").is_file() else "?"
    return f"{fields.get('ID', '?')} {version} ({fields.get('VERSION_CODENAME', '?')})"
