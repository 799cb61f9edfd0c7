"""The Debian packages whose Python libraries the release tools read with: the one-line message
when one is missing (the python3 first on PATH may be another than Debian's), and their names for
the build record, since their parsing shapes what the tools write."""

import sys

# Module of each library, and the Debian package that provides it to /usr/bin/python3.
DEBIAN_PACKAGES = {
    "debian": "python3-debian",
    "license_expression": "python3-license-expression",
    "boolean": "python3-boolean",  # the boolean algebra license_expression parses with
    "pefile": "python3-pefile",
}


def missing_message(error, tool="kestrune_release"):
    """One line for the ImportError of one of those libraries; None for any other module."""
    module = (getattr(error, "name", None) or "").split(".")[0]
    package = DEBIAN_PACKAGES.get(module)
    if package is None:
        return None
    return (f"{tool}: {sys.executable} has no module {module}: Debian's package {package} provides it "
            f"to /usr/bin/python3 (apt-get install {package})")
