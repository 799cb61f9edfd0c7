#!/usr/bin/python3
"""The program's window on small screens at high scaling, under Wine: each case takes a new Wine
prefix on a private Xvfb display of the case's size, with Windows' scaling (the DPI, as Wine reads
it from HKCU\\Control Panel\\Desktop\\LogPixels) and a virtual desktop of the display's size named
"shell", for which Wine draws the windows' frames and a taskbar and keeps a work area clear of the
taskbar. The ZIP is unpacked into the prefix's Downloads folder, the project's fake adb.exe put
where Android's SDK puts it, and the program started from its folder.

A small Win32 probe (window_probe.cpp) measures the window as Windows placed it: its frame, title
bar and client area, its DPI, and the monitor's work area, all in physical pixels. The buttons are
found on a screen grab inside the window: "Run compatibility check" is the one area of the
theme's accent colour, "Copy report" the button of the same size beside it, 12 logical pixels to
its right. The whole frame, the title bar and both buttons must lie within the work area. Where
the window at its own size (720x620 logical pixels, with its frame) fits the work area in a
direction, it must have exactly that size there; the layout's margins around the run button must
be the scaled ones, which shows that Qt drew at the case's scaling. Then the buttons are used:
"Run compatibility check", then "Copy report" until the clipboard holds the report, which must
equal the expected report; the window is closed with Alt+F4, and the program must end with
status 0.

    small_screens.py --zip PACKAGE.zip --adb fake_adb.exe [--probe window_probe.exe]
                     [--case NAME ...]

Without --probe, the probe is built from tests/wine/window_probe.cpp with MinGW-w64 first.
Prints one line for each case, with its figures, and what lay outside the work area, by how much,
when it failed. Exits with 1 when a case failed.

Cases (the display, and Windows' scaling):
  100-1366x768     1366x768 at 100 % (DPI 96): the window fits and keeps its own size
  125-1366x768     1366x768 at 125 % (DPI 120)
  150-1366x768     1366x768 at 150 % (DPI 144)
  175-1366x768     1366x768 at 175 % (DPI 168): 780x438 logical pixels
  200-1280x1024    1280x1024 at 200 % (DPI 192): 640x512 logical pixels
"""
import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

from PIL import Image, ImageChops
from Xlib import X
from Xlib.ext import xtest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from winecheck import (CheckFailed, FakeAdb, User, expected_report, now, run_cases, unpack_zip,  # noqa: E402
                       wait_until, windows_path)

HERE = os.path.dirname(os.path.abspath(__file__))
ACCENT = (0x3E, 0xE9, 0xEE)   # the run button
# The window's own size, and its layout's margins around the buttons and the gap between them,
# in logical pixels (kestrune/preflight/compatibility_window.cpp).
OWN_SIZE = (720, 620)
LEFT_MARGIN, BOTTOM_MARGIN, BUTTON_GAP = 22, 18, 12
# Wine's virtual desktop named "shell" comes with a taskbar.
DESKTOP = "shell"

# name: (display width, height, DPI)
CASES = {
    "100-1366x768": (1366, 768, 96),
    "125-1366x768": (1366, 768, 120),
    "150-1366x768": (1366, 768, 144),
    "175-1366x768": (1366, 768, 168),
    "200-1280x1024": (1280, 1024, 192),
}


# --- rectangles: (left, top, right, bottom), right and bottom exclusive -------------------------
def size(rect):
    return "%dx%d" % (rect[2] - rect[0], rect[3] - rect[1])


def placed(rect):
    return "%s at %d,%d" % (size(rect), rect[0], rect[1])


def outside(rect, area, name="the work area's"):
    """How far rect reaches past each edge of area, as phrases ("120 px below the work area's
    bottom edge")."""
    reaches = []
    for amount, where in ((area[0] - rect[0], "left of %s left edge"), (area[1] - rect[1], "above %s top edge"),
                          (rect[2] - area[2], "right of %s right edge"), (rect[3] - area[3], "below %s bottom edge")):
        if amount > 0:
            reaches.append("%d px %s" % (amount, where % name))
    return reaches


def middle(rect):
    return (rect[0] + rect[2]) // 2, (rect[1] + rect[3]) // 2


def intersection(a, b):
    rect = (max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3]))
    return rect if rect[0] < rect[2] and rect[1] < rect[3] else None


def contains(area, rect):
    return not outside(rect, area)


# --- the probe --------------------------------------------------------------------------------------
def build_probe(folder):
    """window_probe.exe built from its source with MinGW-w64 into folder."""
    compiler = shutil.which("x86_64-w64-mingw32-g++-posix") or shutil.which("x86_64-w64-mingw32-g++")
    if not compiler:
        raise CheckFailed("no --probe given and no MinGW-w64 compiler (x86_64-w64-mingw32-g++) to build one")
    probe = os.path.join(folder, "window_probe.exe")
    result = subprocess.run(["timeout", "300", compiler, "-std=c++20", "-O2", "-static", "-municode", "-o", probe,
                             os.path.join(HERE, "window_probe.cpp")],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        raise CheckFailed("the probe did not build:\n" + result.stdout.decode("utf-8", "replace"))
    return probe


def measure(prefix, probe):
    """What the probe says of the window: a dict of its fields, rectangles as 4-tuples of ints."""
    result = prefix.wine_run(windows_path(probe), seconds=30)
    text = result.stdout.decode("utf-8", "replace").strip()
    fields = dict(field.split("=", 1) for field in text.split() if "=" in field)
    if fields.get("found") != "yes":
        return None
    for key, value in fields.items():
        if re.fullmatch(r"-?\d+(,-?\d+){3}", value):
            fields[key] = tuple(int(v) for v in value.split(","))
        elif value.isdigit():
            fields[key] = int(value)
    return fields


# --- one case -------------------------------------------------------------------------------------
class Case:
    """A case in its Session (winecheck.py), on a display of the case's size."""

    def __init__(self, name, options, session):
        self.name = name
        self.options = options
        self.session = session
        self.work = session.work
        self.display = session.display
        self.prefix = session.prefix
        self.width, self.height, self.dpi = CASES[name]
        self.scale = self.dpi / 96
        self.program = None

    def set_up(self):
        """The scaling and the virtual desktop in the prefix's registry; then the ZIP unpacked into
        Downloads and the fake adb in place."""
        settings = os.path.join(self.work, "settings.reg")
        with open(settings, "w", encoding="utf-16") as file:
            file.write("Windows Registry Editor Version 5.00\r\n\r\n"
                       "[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"
                       '"LogPixels"=dword:%08x\r\n\r\n'
                       "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\r\n"
                       '"Desktop"="%s"\r\n\r\n'
                       "[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\r\n"
                       '"%s"="%dx%d"\r\n'
                       % (self.dpi, DESKTOP, DESKTOP, self.width, self.height))
        if self.prefix.wine_run("reg", "import", windows_path(settings)).returncode != 0:
            raise CheckFailed("reg import could not set the scaling and the virtual desktop")
        # The desktop of the session that reg ran in is the one without those settings: the
        # program is started in a new session.
        if not self.prefix.wait_for_processes(60):
            raise CheckFailed("Wine's processes did not end after reg import")
        user = User(self.prefix)
        FakeAdb(user, self.options.adb, os.path.join(self.work, "answers")).one_emulator()
        downloads_windows, downloads_unix = user.downloads()
        self.exe_unix, top = unpack_zip(self.options.zip, downloads_unix)
        self.exe_windows = "\\".join([downloads_windows, top, os.path.basename(self.exe_unix)])

    def desktop_origin(self):
        """Where the virtual desktop's top left corner is on the X screen."""
        desktops = self.display.windows(r"(?i) - Wine desktop$")  # "Desktop" from Wine 9 on
        if not desktops:
            raise CheckFailed("Wine showed no virtual desktop")
        x, y, _, _ = self.display.geometry(desktops[0])
        return x, y

    def start(self, attempt=1):
        self.program = self.session.start(self.exe_unix, self.exe_windows, env={"WINEQT_FORCE_STDERR_LOGGING": "1"},
                                          trace=False)
        shown = wait_until(lambda: self.display.program_windows() or not self.program.running(), 60, 0.1)
        if not self.program.running():
            status = self.program.wait(0)
            said = [line for line in self.program.output().splitlines() if line.strip()]
            # Once in a while (seen once in nine starts here) Wine ends a program at once with
            # status 1, saying nothing, when it starts in a new session with a virtual desktop of
            # its own; the program has run none of its code then (Qt has said nothing). It is
            # started once more; any other early end is the program's and fails the case.
            if attempt == 1 and status == 1 and not said:
                self.prefix.wait_for_processes(30)
                self.restarted = True
                return self.start(attempt=2)
            raise CheckFailed("the program ended with status %d before showing its window%s"
                              % (status, ": " + " | ".join(said[-8:]) if said else ", saying nothing"))
        if not shown:
            raise CheckFailed("the program showed no window within 60 s")

    def settled_measure(self):
        """The probe's figures once two in a row agree (the window may still be moving)."""
        last = None
        deadline = now() + 20
        while now() < deadline:
            figures = measure(self.prefix, self.options.probe)
            if figures and figures == last:
                return figures
            last = figures
            time.sleep(0.3)
        if last is None:
            raise CheckFailed("the probe did not find the window titled Velquist Compatibility Check")
        return last

    def find_run_button(self, visible):
        """The accent area inside the visible part of the client area, in desktop coordinates."""
        ox, oy = self.origin
        image = self.display.grab().crop((visible[0] + ox, visible[1] + oy, visible[2] + ox, visible[3] + oy))
        difference = ImageChops.difference(image, Image.new("RGB", image.size, ACCENT))
        masks = [channel.point(lambda v: 255 if v == 0 else 0) for channel in difference.split()]
        box = ImageChops.darker(ImageChops.darker(masks[0], masks[1]), masks[2]).getbbox()
        if box is None:
            return None
        return box[0] + visible[0], box[1] + visible[1], box[2] + visible[0], box[3] + visible[1]

    def click(self, x, y):
        self.display.click(x + self.origin[0], y + self.origin[1])

    def run(self):
        self.set_up()
        self.start()
        self.origin = self.desktop_origin()
        # The pointer to the desktop's corner, on the taskbar, so that no button is drawn hovered.
        xtest.fake_input(self.display.x, X.MotionNotify, x=self.origin[0] + self.width - 1,
                         y=self.origin[1] + self.height - 1)
        self.display.x.sync()
        time.sleep(0.5)
        figures = self.settled_measure()
        run, copy = self.check_placement(figures)
        self.use_buttons(run, copy, figures["title_bar"])
        return "passed" + (" (started a second time: Wine ended the first start at once with status 1)"
                           if getattr(self, "restarted", False) else "")

    def check_placement(self, figures):
        """Checks where the window and its buttons are; returns the buttons' rectangles."""
        for key in ("window", "client", "work", "monitor"):
            if key not in figures:
                raise CheckFailed("the probe did not give the window's %s: %s" % (key, figures))
        if figures["title_bar"] == "none":
            raise CheckFailed("the window has no title bar: Wine drew no frame")
        if figures.get("dpi") != self.dpi:
            raise CheckFailed("the window's DPI is %s, not %d: Wine did not take the scaling"
                              % (figures.get("dpi"), self.dpi))
        frame = figures["dwm_frame"] if figures["dwm_frame"] != "none" else figures["window"]
        work, client, title_bar = figures["work"], figures["client"], figures["title_bar"]
        scale = self.scale
        logical = (round((client[2] - client[0]) / scale), round((client[3] - client[1]) / scale))
        taskbar = figures["taskbar"]
        margins = (client[0] - frame[0], client[1] - frame[1], frame[2] - client[2], frame[3] - client[3])
        adjusted = figures.get("adjusted_frame")
        self.session.figures = (
            "work area %s (%s), window %s with a %d px title bar, frame %s px%s, client %s = %dx%d logical at DPI %d"
            % (placed(work), "taskbar %d px" % (taskbar[3] - taskbar[1]) if taskbar != "none" else "no taskbar",
               placed(frame), title_bar[3] - title_bar[1], "/".join(map(str, margins)),
               " (AdjustWindowRectExForDpi: %d/%d/%d/%d)" % (-adjusted[0], -adjusted[1], adjusted[2], adjusted[3])
               if adjusted else "", size(client), logical[0], logical[1], figures["dpi"]))

        visible = intersection(client, figures["monitor"])
        run = self.find_run_button(visible) if visible else None
        copy = None
        if run:
            gap = round(BUTTON_GAP * scale)
            copy = (run[2] + gap, run[1], run[2] + gap + run[2] - run[0], run[3])
            self.session.figures += ", buttons %s and %s" % (placed(run), placed(copy))
        else:
            self.session.figures += ", no run button on the screen"

        problems = []
        for what, rect in (("the window", frame), ("its title bar", title_bar),
                           ("the run button", run), ("the copy button", copy)):
            if rect and outside(rect, work):
                problems.append("%s reaches %s" % (what, " and ".join(outside(rect, work))))
        if problems:
            if not run:
                problems.append("and the buttons are off the screen")
            elif contains(work, client) and contains(work, title_bar):
                problems[0] += " (its border alone: the client area and title bar lie inside)"
            raise CheckFailed("outside the work area (%s): %s" % (placed(work), ", ".join(problems)))
        if not run:
            raise CheckFailed("the window lies within the work area, but its run button is not drawn in the "
                              "theme's accent colour #3ee9ee")
        for rect, what in ((run, "run"), (copy, "copy")):
            if not contains(client, rect):
                raise CheckFailed("the %s button (%s) reaches %s (%s)" % (
                    what, placed(rect), " and ".join(outside(rect, client, "the client area's")), placed(client)))

        # Where the window at its own size fits, it keeps that size.
        decoration = (frame[2] - frame[0] - (client[2] - client[0]), frame[3] - frame[1] - (client[3] - client[1]))
        for axis, name in ((0, "width"), (1, "height")):
            own = round(OWN_SIZE[axis] * scale)
            room = work[2 + axis] - work[axis] - decoration[axis]
            actual = client[2 + axis] - client[axis]
            if own <= room and abs(actual - own) > 1:
                raise CheckFailed("the window's %s fits the work area at its own %d logical px (%d px), but its "
                                  "client area is %d px (%d logical)" % (name, OWN_SIZE[axis], own, actual,
                                                                         round(actual / scale)))
        # Qt drew at the case's scaling: the layout's margins around the run button are scaled.
        for margin, measured, what in ((LEFT_MARGIN, run[0] - client[0], "left of"),
                                       (BOTTOM_MARGIN, client[3] - run[3], "below")):
            if abs(measured - margin * scale) > 1.5:
                raise CheckFailed("the layout's margin %s the run button is %d px, not %d logical px at %d %% "
                                  "(%.1f px): Qt did not draw at the scaling"
                                  % (what, measured, margin, round(scale * 100), margin * scale))
        return run, copy

    def use_buttons(self, run, copy, title_bar):
        """The scan, the report on the clipboard, and the close."""
        self.click(*middle(run))
        report = ""
        for _ in range(120):
            time.sleep(0.5)
            self.click(*middle(copy))
            report = self.display.clipboard_text().rstrip("\n")
            if report:
                break
        if not report:
            raise CheckFailed("no report on the clipboard within 60 s of clicking the buttons")
        expected = expected_report()
        if report != expected:
            diff = "\n".join(difflib.unified_diff(expected.split("\n"), report.split("\n"),
                                                  "expected", "copied", lineterm=""))
            raise CheckFailed("the report on the clipboard differs from the expected report:\n" + diff)
        self.click(*middle(title_bar))
        self.display.key("Alt_L+F4")
        status = self.program.wait(15)
        if status is None:
            raise CheckFailed("the program did not end within 15 s of Alt+F4 on its window")
        if status != 0:
            raise CheckFailed("the program ended with status %d, not 0" % status)


def label(name):
    width, height, dpi = CASES[name]
    return "%d %% on %dx%d" % (round(dpi / 96 * 100), width, height)


def main():
    parser = argparse.ArgumentParser(description="The program's window on small screens at high scaling, under Wine.")
    parser.add_argument("--zip", required=True)
    parser.add_argument("--adb", required=True)
    parser.add_argument("--probe")
    parser.add_argument("--case", action="append", choices=list(CASES), dest="cases")
    options = parser.parse_args()
    for name in ("zip", "adb", "probe"):
        value = getattr(options, name)
        if value:
            if not os.path.isfile(value):
                parser.error("no such file: " + value)
            setattr(options, name, os.path.abspath(value))
    if not zipfile.is_zipfile(options.zip):
        parser.error("not a ZIP: " + options.zip)

    probe_folder = None
    try:
        if not options.probe:
            probe_folder = tempfile.mkdtemp(prefix="kestrune-window-probe.", dir=os.environ.get("TMPDIR", "/tmp"))
            options.probe = build_probe(probe_folder)
        return run_cases("small_screens", options.cases or list(CASES),
                         lambda name, session: Case(name, options, session).run(),
                         screen_of=lambda name: "%dx%dx24" % CASES[name][:2], label_of=label)
    except CheckFailed as failure:
        print("small_screens: %s" % failure, file=sys.stderr)
        return 1
    finally:
        if probe_folder:
            shutil.rmtree(probe_folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
