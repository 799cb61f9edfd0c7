"""python3 -m kestrune_release COMMAND ...: runs one of the release's tools (the module of each
command, below, says what it does and takes). A Debian library a command needs that this python3
lacks is named in one line, with its package."""

import importlib
import sys

from .libraries import missing_message

COMMANDS = {
    "notices": ("notices", "the installed folder's LICENSES/"),
    "launcher": ("launcher_notices", "the one-file launcher's LICENSES/launcher/"),
    "sbom": ("sbom", "the CycloneDX SBOM of a download"),
    "check": ("check", "a download's files against its SBOM and notices"),
    "buildinfo": ("buildinfo", "write|check: the record of what the downloads were built with"),
    "compare": ("compare", "PUBLISHED REBUILT: what differs between two builds of a download"),
    "recipe": ("recipe", "ARCHIVE: the Qt recipe's inputs in the source archive, unbuilt"),
}


def usage():
    return "usage: python3 -m kestrune_release COMMAND ...\n" + "".join(
        f"  {name:10} {what}\n" for name, (_, what) in COMMANDS.items())


def main(argv):
    if argv[:1] in (["-h"], ["--help"]):
        print(usage(), end="")
        return 0
    if not argv or argv[0] not in COMMANDS:
        print(usage(), end="", file=sys.stderr)
        return 2
    try:
        command = importlib.import_module(f".{COMMANDS[argv[0]][0]}", __package__)
    except ImportError as error:
        message = missing_message(error)
        if message is None:
            raise
        sys.exit(message)
    return command.main(argv[1:])


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
