"""What every release tool shares: how a licence command fails, and the one SHA-256 of a file."""

import hashlib
import sys


def fail(message):
    """Ends the command with one line naming what stopped it."""
    sys.exit(f"licences: {message}")


def sha256(path):
    """The SHA-256 of a file's bytes, as hex digits."""
    with open(path, "rb") as file:
        return hashlib.file_digest(file, "sha256").hexdigest()
