#!/usr/bin/python3
"""The one-file download against the unpacked folder, under Wine, side by side in one run: sizes,
and start to a shown window (and close to the end of the process, which for the one file includes
removing its unpacked directory). Both are started alternately, ROUNDS times each after one
unmeasured start of each, from a new Wine prefix on a private Xvfb display (a session made as the
download checks make theirs: tests/wine/winecheck.py), with Wine's server kept running throughout.
The unpacking alone is the time the launcher gives on its standard error. Prints figures; asserts
nothing.

    bench/wine_onefile.py --zip PACKAGE.zip --onefile LAUNCHER.exe [--compare OTHER.exe] [--rounds N]

--compare measures another one file of the same folder alongside (another launcher, such as an
earlier release's), in the same rounds.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "wine"))
from winecheck import CheckFailed, Session, User, unpack_zip, wait_until  # noqa: E402


UNPACKED = re.compile(r"^launcher: unpacked \d+ files \(\d+ KiB\) in (\d+) ms$", re.M)


def start_and_close(session, exe_unix, exe_windows, form):
    """Seconds to a shown window, seconds from the close to the end of the process, and the
    seconds a launcher says it took to unpack (None for the folder, or a launcher that does not
    say)."""
    display = session.display
    t0 = time.monotonic()
    program = session.start(exe_unix, exe_windows, trace=False)

    def shown():
        windows = display.program_windows()
        if windows:
            return windows[0]
        if not program.running():
            raise CheckFailed(form + ": the program ended before showing its window")
        return None
    window = wait_until(shown, 60, 0.01)
    t1 = time.monotonic()
    if window is None:
        program.stop()
        raise CheckFailed(form + ": no window within 60 s")
    time.sleep(0.5)
    x, y, _, _ = display.geometry(window)
    # A click on the window's margin gives it the focus; Alt+F4 closes it.
    t2 = time.monotonic()
    display.click(x + 4, y + 4)
    display.key("Alt_L+F4")
    status = program.wait(15)
    if status is None:
        program.stop()
        raise CheckFailed(form + ": did not end within 15 s of the close")
    if status != 0:
        raise CheckFailed(form + ": ended with a non-zero status")
    unpacked = UNPACKED.search(program.output())
    return t1 - t0, program.ended - t2, int(unpacked.group(1)) / 1000 if unpacked else None


def median(values):
    values = sorted(values)
    n = len(values)
    if n % 2:
        return "%.3f" % values[n // 2]
    return "%.6g" % ((round(values[n // 2 - 1], 3) + round(values[n // 2], 3)) / 2)


def stats(values):
    return "%s (min %.3f, max %.3f)" % (median(values), min(values), max(values))


def mib(size):
    return "%.1f MiB (%.1f MB)" % (size / 1048576, size / 1000000)


def main():
    parser = argparse.ArgumentParser(prog="wine_onefile")
    parser.add_argument("--zip", required=True)
    parser.add_argument("--onefile", required=True)
    parser.add_argument("--compare")
    parser.add_argument("--rounds", type=int, default=7)
    options = parser.parse_args()
    compared = os.path.abspath(options.compare) if options.compare else None
    if compared and not os.path.isfile(compared):
        parser.error("no such file: " + compared)
    zip_file, onefile = os.path.abspath(options.zip), os.path.abspath(options.onefile)
    if not (os.path.isfile(zip_file) and os.path.isfile(onefile)):
        parser.error("needs --zip FILE and --onefile FILE")

    work = tempfile.mkdtemp(prefix="kestrune-bench-onefile.", dir=os.environ.get("TMPDIR", "/tmp"))
    session = None
    try:
        session = Session(work)
        # Wine's server and services kept running between starts, as Windows is when a person
        # starts a program: each start then costs what it costs the program, not Wine's own start.
        session.prefix.keep_server()
        user = User(session.prefix)
        downloads_windows, downloads_unix = user.downloads()
        folder_exe, top = unpack_zip(zip_file, downloads_unix)
        forms = {
            "folder": (folder_exe, "%s\\%s\\%s" % (downloads_windows, top, os.path.basename(folder_exe))),
            "onefile": (os.path.join(downloads_unix, "onefile", os.path.basename(onefile)),
                        "%s\\onefile\\%s" % (downloads_windows, os.path.basename(onefile))),
        }
        if compared:
            forms["compared"] = (os.path.join(downloads_unix, "compared", os.path.basename(compared)),
                                 "%s\\compared\\%s" % (downloads_windows, os.path.basename(compared)))
        for form, source in (("onefile", onefile), ("compared", compared)):
            if form in forms:
                os.makedirs(os.path.dirname(forms[form][0]))
                shutil.copy(source, forms[form][0])

        figures = {form: [] for form in forms}
        for form in forms:
            start_and_close(session, *forms[form], form)
        for _ in range(options.rounds):
            for form in forms:
                figures[form].append(start_and_close(session, *forms[form], form))

        folder_bytes = int(subprocess.run(["du", "-sb", os.path.join(downloads_unix, top)], check=True,
                                          stdout=subprocess.PIPE).stdout.split()[0])
        start = {form: [f[0] for f in figures[form]] for form in forms}
        close = {form: [f[1] for f in figures[form]] for form in forms}
        unpack = {form: [f[2] for f in figures[form] if f[2] is not None] for form in forms}
        print("wine_onefile: %d rounds each, alternately, after one unmeasured start of each; seconds" % options.rounds)
        print("  size: one file %s; ZIP %s; unpacked folder %s"
              % (mib(os.path.getsize(onefile)), mib(os.path.getsize(zip_file)), mib(folder_bytes)))
        print("  start to shown window: folder %s; one file %s" % (stats(start["folder"]), stats(start["onefile"])))
        print("  close to end of process: folder %s; one file %s" % (stats(close["folder"]), stats(close["onefile"])))
        print("  one file minus folder, start to window (medians): %+.3f s"
              % (float(median(start["onefile"])) - float(median(start["folder"]))))
        print("  one file over folder, start to window (medians): %.2f times"
              % (float(median(start["onefile"])) / float(median(start["folder"]))))
        print("  unpacking, as the launcher says it: %s" % (stats(unpack["onefile"]) if unpack["onefile"] else "not said"))
        if compared:
            print("  compared one file (%s): size %s; start to shown window %s; close to end of process %s; "
                  "unpacking %s"
                  % (os.path.basename(os.path.dirname(compared)) + "/" + os.path.basename(compared),
                     mib(os.path.getsize(compared)), stats(start["compared"]), stats(close["compared"]),
                     stats(unpack["compared"]) if unpack["compared"] else "not said"))
        return 0
    except CheckFailed as failure:
        print("wine_onefile: %s" % failure, file=sys.stderr)
        return 1
    finally:
        if session:
            session.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
