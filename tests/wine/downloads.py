#!/usr/bin/python3
r"""The Windows downloads as a person uses them, under Wine: each case takes a new Wine prefix with
no Qt and no MinGW on its PATH on a private Xvfb display, puts the download in the prefix's own
Downloads folder (the ZIP unpacked, or the one-file launcher alone) and the project's fake adb.exe
where Android's SDK puts it (%LOCALAPPDATA%\\Android\\Sdk\\platform-tools), starts the program from
its folder and drives it with the mouse: "Run compatibility check", then "Copy report" until the
clipboard holds the report, which must equal the expected report. Qt's plugins must load from the
program's folder, Qt must report no plugin, image, icon or style sheet problem, the window must
have an icon, and closing it must end the program with status 0, leaving no process. A one-file
case must leave the user's %TEMP% as it found it.

    downloads.py [--zip PACKAGE.zip] [--onefile LAUNCHER.exe] --adb fake_adb.exe
                 [--status-probe status_probe.exe] [--planted-dll planted_dll.dll]
                 [--case NAME ...] [--screenshot FILE.png]

Runs every case that the downloads given allow (or those named), one after another (winecheck.py's
run_cases), and prints one line for each: its figures when it passed, what went wrong (and the
program's messages) when not; then how many passed. Exits with 1 when a case failed. --screenshot
saves the window of the "zip" case, with its report, drawn with a sans-serif face standing in for
the theme's fonts as Windows has them.

Cases (zip-* need --zip, onefile-* need --onefile):
  zip, onefile                 the scan, the report, the plugins, the icon and the close
  zip-close-during-scan,       the device listing answers only after 60 s; the window is closed
  onefile-close-during-scan    while the scan waits, and the program must still end at once
  onefile-two-at-once          two launchers started together unpack into two directories; the first
                               window closed removes only its own, the other still scans and closes
  onefile-killed               the program ended from outside (taskkill /f) once its window shows:
                               the launcher ends too
  onefile-crash                the program given a platform plugin that does not exist: Qt gives up
                               (a message box, then status 2) and the launcher ends with that status
  zip-accented-folder          the ZIP unpacked under Downloads\\Velquist Prüfung\\O'Brien's: the window
                               in the theme's colours and the scan as usual
  zip-semicolon-folder         the ZIP unpacked under Downloads\\Tools; Velquist, a folder name with a
                               semicolon, which the DLL search path cannot hold, and started from the
                               user's folder: the program finds its DLLs through its manifest, and the
                               rest goes as in "zip"
  onefile-accented-temp        the one file with %TEMP% a folder named Jörg O'Brien & Co; 東京: the same
  onefile-adb-server           adb's first command leaves a detached process in its working
                               directory for a while, as adb's server does: the launcher still ends
                               once the program has (the figure is printed), and %TEMP% holds
                               nothing new once that process has ended, at the latest after the
                               launcher's next start
  onefile-small-temp           %TEMP% on a file system too small for the program's folder: one
                               message says to free space on drive C:, the launcher ends with status
                               126 and leaves nothing there
  onefile-link-inside          a link to a folder of other files put into the unpacked folder while
                               the program runs: those files are all still there after the close
  onefile-leftovers            a folder still held when the program ends stays with its reservation;
                               the next launcher removes it once free, and a launcher started while
                               another runs leaves the running one's folder alone
  onefile-exit-statuses        the program ended from outside with each of twelve statuses, 0xFFFFFFFF
                               among them: the launcher ends with each exactly (--status-probe)
  onefile-others-files         other programs' files and folders in %TEMP% named vqc*.tmp, some exactly
                               as the launcher names its own, one read-only, one of 4 GiB: all untouched
  onefile-launcher-killed      the launcher killed while the program runs: the next launcher removes
                               what it left
  onefile-temp-missing,        %TEMP% missing, or read-only: one message saying why, status 126,
  onefile-temp-read-only       nothing created, no other folder (C:\windows\temp) taken instead
  onefile-long-temp            %TEMP% of 212 characters, paths unpacked beyond 260: as "onefile"
  onefile-extract              --extract FOLDER, a new folder named with accents, ', &, ; and CJK:
                               the folder the one file carries written there, status 0, nothing
                               started or left in %TEMP%; into it again: one message, status 126
  onefile-hard-link-inside     a hard link to a read-only file elsewhere put into the unpacked folder:
                               the file keeps its contents and its read-only attribute
  onefile-planted-dlls         DLLs under Windows' own names planted beside the download, preferred by
                               Wine to its own: the launcher loads none (--planted-dll)
  onefile-windows-7,           a prefix reporting Windows 7 or 8.1: one message naming the version
  onefile-windows-81           needed and the one found, status 125, nothing written or started
  onefile-link-race            a link to another folder put at the folder's name the moment each
                               reservation appears: nothing is unpacked through it
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import time

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from winecheck import (ROOT, CheckFailed, FakeAdb, PROGRAM_NAME, Skipped, User, expected_report,  # noqa: E402
                       loaded_from, now, qt_messages, run_cases, unpack_zip, wait_until, WINE)

ACCENT = (0x3E, 0xE9, 0xEE)   # the primary (run) button
DEFAULT_BUTTON = (0x15, 0x1C, 0x31)  # a button drawn without the primary button's rule
STYLE_SHEET_PROBLEM = "Could not parse application stylesheet"
# The theme's font families that Windows has and Wine lacks, each with a face of
# fonts-dejavu-core of the same kind.
FONT_STAND_INS = {"Segoe UI": "DejaVu Sans", "Consolas": "DejaVu Sans Mono"}
# The one-file launcher's status when it could not unpack or start the program.
NOT_STARTED = 126


def span(a, b):
    return "%.2f" % (b - a)


# --- one case's session: its prefix, display, download and program(s) -----------------------------
class Run:
    """A case in its Session (winecheck.py): the user's folders, the fake adb answering for one
    emulator, the download put in place, and the programs started and not yet seen to end."""

    def __init__(self, options, session, adb=None):
        self.options = options
        self.session = session
        self.work = session.work
        self.display = session.display
        self.prefix = session.prefix
        self.programs = session.programs  # every program started, for its messages
        self.cleanups = session.cleanups
        self.user = User(self.prefix)
        self.adb = FakeAdb(self.user, adb or options.adb, os.path.join(self.work, "answers"))
        self.adb.one_emulator()
        self.running = []    # those not yet seen to end
        self.expected = expected_report()
        self.onefile = False
        self.started_by_short_path = False

    # The download ---------------------------------------------------------------------------------
    def install_zip(self, *folders):
        """The ZIP unpacked into Downloads (or the folders given under it)."""
        downloads_windows, downloads_unix = self.user.downloads()
        where_unix = os.path.join(downloads_unix, *folders)
        self.exe_unix, top = unpack_zip(self.options.zip, where_unix)
        self.folder_windows = "\\".join([downloads_windows, *folders, top])
        self.exe_windows = self.folder_windows + "\\" + os.path.basename(self.exe_unix)
        self.program_name = os.path.basename(self.exe_unix)

    def install_onefile(self):
        """The one file alone in Downloads, as a browser leaves it; what Explorer shows of it
        checked: the program's icon (every image of it) and its version information."""
        downloads_windows, downloads_unix = self.user.downloads()
        onefile = self.options.onefile
        name = os.path.basename(onefile)
        self.exe_unix = os.path.join(downloads_unix, name)
        shutil.copy(onefile, self.exe_unix)
        self.exe_windows = downloads_windows + "\\" + name
        self.program_name = PROGRAM_NAME
        self.onefile = True
        self.temp_unix = self.user.unix(self.user.temp)
        check_launcher_resources(onefile)
        if not os.path.isdir(self.temp_unix):
            raise CheckFailed("the prefix's temporary folder %s does not exist" % self.user.temp)
        self.temp_before = self.temp_entries()

    # The program ----------------------------------------------------------------------------------
    def start(self, env=None, cwd=None, args=()):
        program = self.session.start(self.exe_unix, self.exe_windows, env, cwd=cwd, args=args)
        self.running.append(program)
        return program

    def wait_for_windows(self, count):
        def shown():
            windows = self.display.program_windows()
            if len(windows) >= count:
                return windows
            ended = next((program for program in self.running if not program.running()), None)
            if ended:
                status = ended.wait(0)
                raise CheckFailed("the program ended before showing its window: start %d of this case, "
                                  "status %d%s, %.2f s after its start"
                                  % (self.programs.index(ended) + 1, status,
                                     " (the launcher could not unpack or start the program)"
                                     if self.onefile and status == NOT_STARTED else "",
                                     ended.ended - ended.started))
            return None
        windows = wait_until(shown, 30, 0.1)
        if not windows:
            raise CheckFailed("not %d window(s) within 30 s" % count)
        return windows

    def find_buttons(self):
        """The run button is the one area of the accent colour; "Copy report" is the button of
        the same size beside it, 12 px to its right."""
        area = self.display.area_of_colour(ACCENT)
        if area is None:
            problem = "the run button is not drawn in the theme's accent colour #3ee9ee"
            if self.display.area_of_colour(DEFAULT_BUTTON):
                problem += " (the buttons show the default #151c31)"
            if any(STYLE_SHEET_PROBLEM in line for line in qt_messages(self.programs)):
                problem += "; Qt printed: " + STYLE_SHEET_PROBLEM
            raise CheckFailed(problem)
        x0, x1, y0, y1 = area
        self.run_x, self.run_y = (x0 + x1) // 2, (y0 + y1) // 2
        self.copy_x = x1 + 12 + (x1 - x0) // 2
        self.above_y = y0 - 100

    def scan_and_check_report(self):
        """Runs a scan and checks the report "Copy report" puts on the clipboard. Copy is disabled
        until the scan ends: it is pressed until the clipboard holds the report."""
        self.display.click(self.run_x, self.run_y)
        report = ""
        for _ in range(120):
            time.sleep(0.5)
            self.display.click(self.copy_x, self.run_y)
            report = self.display.clipboard_text().rstrip("\n")
            if report:
                break
        if not report:
            raise CheckFailed("no report on the clipboard within 60 s")
        if report != self.expected:
            import difflib
            diff = "\n".join(difflib.unified_diff(self.expected.split("\n"), report.split("\n"),
                                                  "expected", "copied", lineterm=""))
            raise CheckFailed("the report on the clipboard differs from the expected report:\n" + diff)
        return now()

    def close_window(self):
        """Gives the window under the buttons the focus and closes it with Alt+F4."""
        closing = now()
        self.display.click(self.run_x, self.above_y)
        self.display.key("Alt_L+F4")
        return closing

    def wait_for_an_end(self, expected_status=0, seconds=15, after="closing its window"):
        """Waits for one of the running programs to end, which must be with expected_status (or
        one of a tuple of them)."""
        ended = wait_until(lambda: next((p for p in self.running if not p.running()), None), seconds)
        if ended is None:
            raise CheckFailed("the program did not end within %d s of %s" % (seconds, after))
        status = ended.wait(0)
        self.running.remove(ended)
        allowed = expected_status if isinstance(expected_status, tuple) else (expected_status,)
        if status not in allowed:
            raise CheckFailed("the program ended with status %d, not %s"
                              % (status, " or ".join(str(a) for a in allowed)))
        return ended

    def no_process_left(self, after="the close"):
        if not self.prefix.wait_for_processes(30):
            raise CheckFailed("processes of the prefix were still running 30 s after " + after)

    def check_what_qt_said(self, folder_windows):
        """folder_windows: the program's folder, or a list of the forms of its path."""
        forms = folder_windows if isinstance(folder_windows, list) else [folder_windows]
        for plugin in ("platforms/qwindows.dll", "imageformats/qsvg.dll"):
            if not any(loaded_from(self.programs, form, plugin) for form in forms):
                raise CheckFailed("Qt did not load %s from the program's folder %s" % (plugin, " or ".join(forms)))
        problems = [line for line in qt_messages(self.programs)
                    if re.search(r"plugin|image|icon|svg|pixmap|could not|cannot|stylesheet", line, re.I)]
        if problems:
            raise CheckFailed("Qt reported problems: " + "\n".join(problems))

    # The user's %TEMP% ----------------------------------------------------------------------------
    def temp_entries(self):
        return sorted(os.listdir(self.temp_unix))

    def unpacked_folders(self):
        """The entries of %TEMP% that are a directory holding the program."""
        return [entry for entry in self.temp_entries()
                if os.path.isfile(os.path.join(self.temp_unix, entry, self.program_name))]

    def files_of(self, folder):
        top = os.path.join(self.temp_unix, folder)
        return sorted(os.path.relpath(os.path.join(d, f), top) for d, _, files in os.walk(top) for f in files)

    def temp_differences(self):
        before, after = set(self.temp_before), set(self.temp_entries())
        return ["< " + e for e in sorted(before - after)] + ["> " + e for e in sorted(after - before)]

    def check_temp_as_before(self):
        differences = self.temp_differences()
        if differences:
            raise CheckFailed("the temporary folder %s differs from before the start (< before, > after):\n%s"
                              % (self.user.temp, "\n".join(differences)))

    def running_folder(self):
        """Where the program runs from: its own folder, or the one directory the launcher made for
        it in %TEMP%, which must hold the platform plugin."""
        if not self.onefile:
            return self.folder_windows
        unpacked = self.unpacked_folders()
        if len(unpacked) != len(self.running):
            raise CheckFailed("%d launcher(s) running, but %d folder(s) with the program in %s: %s"
                              % (len(self.running), len(unpacked), self.user.temp, " ".join(unpacked)))
        self.unpacked = unpacked
        if "plugins/platforms/qwindows.dll" not in self.files_of(unpacked[0]):
            raise CheckFailed("the unpacked folder has no plugins/platforms/qwindows.dll")
        folder = self.user.temp + "\\" + unpacked[0]
        if self.started_by_short_path:
            # Where the program's path is too long to start it by, the launcher may start it by the
            # path's short (8.3) form, from which the program then finds its plugins.
            return [folder, self.prefix.wine("winepath", "-s", folder).strip()]
        return folder


RT_ICON = 3


def launcher_resources(onefile):
    """What Explorer reads of the launcher, with python3-pefile: the images of its icons (the data
    of every RT_ICON resource), the strings of its version information, and its fixed version
    information (VS_FIXEDFILEINFO, or None)."""
    try:
        pe = pefile.PE(onefile, fast_load=True)
    except pefile.PEFormatError as error:
        raise CheckFailed("the launcher is not a PE file that can be read: %s" % error)
    try:
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        images = []
        resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
        for kind in resources.entries if resources else []:
            if kind.id != RT_ICON:
                continue
            for entry in kind.directory.entries:
                for language in entry.directory.entries:
                    images.append(pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size))
        strings = {}
        for info in getattr(pe, "FileInfo", []):
            for block in info:
                for table in getattr(block, "StringTable", []) if block.Key == b"StringFileInfo" else []:
                    strings.update((key.decode("utf-8", "replace"), value.decode("utf-8", "replace"))
                                   for key, value in table.entries.items())
        fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
        return images, strings, fixed
    finally:
        pe.close()


def check_launcher_resources(onefile):
    """The launcher carries every image of packaging/vq-mascot.ico as an icon of its own, and the
    version of its name in its version information."""
    name = os.path.basename(onefile)
    match = re.search(r"-(\d+)\.(\d+)\.(\d+)\.exe$", name)
    if not match:
        raise CheckFailed("no version in the name " + name)
    version = ".".join(match.groups())
    major, minor, patch = (int(part) for part in match.groups())
    images, strings, fixed = launcher_resources(onefile)
    icon = open(os.path.join(ROOT, "packaging", "vq-mascot.ico"), "rb").read()
    for i in range(struct.unpack_from("<H", icon, 4)[0]):
        size, offset = struct.unpack_from("<II", icon, 6 + 16 * i + 8)
        if icon[offset:offset + size] not in images:
            raise CheckFailed("the launcher's icons lack image %d of packaging/vq-mascot.ico (it has %d icon "
                              "image(s))" % (i + 1, len(images)))
    for key, value in (("FileVersion", version), ("ProductVersion", version),
                       ("ProductName", "Velquist Compatibility Check"), ("OriginalFilename", name)):
        if strings.get(key) != value:
            raise CheckFailed("the launcher's version information gives %s %r, not %r" % (key, strings.get(key), value))
    copyright = strings.get("LegalCopyright", "")
    if not copyright.startswith("Copyright (c) ") or "--extract FOLDER" not in copyright:
        raise CheckFailed("the launcher's version information gives LegalCopyright %r, not the project's copyright "
                          "with the way to its notices (--extract FOLDER)" % copyright)
    if fixed is None or (fixed.FileVersionMS, fixed.FileVersionLS) != (major << 16 | minor, patch << 16):
        raise CheckFailed("the launcher's FILEVERSION is not %s, 0%s" % (version.replace(".", ", "), "" if fixed else
                                                                         " (it has no fixed version information)"))


# --- the cases ------------------------------------------------------------------------------------
def scan_and_close(run, screenshot=None, env=None, cwd=None):
    """Starts the download, scans, checks the report, the icon and what Qt said, and closes."""
    program = run.start(env, cwd)
    run.wait_for_windows(1)
    shown = now()
    folder = run.running_folder()
    time.sleep(0.5)
    run.find_buttons()
    scanned = run.scan_and_check_report()
    windows = run.display.program_windows()
    if screenshot:
        run.display.save_window(windows[0], screenshot)
    if not run.display.has_icon(windows[0]):
        raise CheckFailed("the window has no icon")
    closing = run.close_window()
    ended = run.wait_for_an_end()
    run.no_process_left()
    run.check_what_qt_said(folder)
    left = ""
    if run.onefile:
        run.check_temp_as_before()
        left = ", nothing left in %TEMP%"
    return ("passed: window shown %s s after start, scan and copy %s s, close to exit %s s%s"
            % (span(program.started, shown), span(shown, scanned), span(closing, ended.ended), left))


def close_during_scan(run):
    run.adb.answer(["devices"], ".sleep", "60000")
    program = run.start()
    run.wait_for_windows(1)
    shown = now()
    folder = run.running_folder()
    time.sleep(0.5)
    run.find_buttons()
    run.display.click(run.run_x, run.run_y)
    time.sleep(1)
    closing = run.close_window()
    ended = run.wait_for_an_end()
    run.no_process_left()
    run.check_what_qt_said(folder)
    left = ""
    if run.onefile:
        run.check_temp_as_before()
        left = ", nothing left in %TEMP%"
    return ("closed during the scan: ended with status 0 after %s s, no process left%s; window shown %s s "
            "after start" % (span(closing, ended.ended), left, span(program.started, shown)))


def case_zip(run):
    if run.options.screenshot:
        # Wine has none of the theme's fonts, and would draw a serif face in their place. Its
        # replacements of font families apply to GDI, not to DirectWrite, so Qt is told to use
        # GDI's fonts for the picture.
        for family, stand_in in FONT_STAND_INS.items():
            run.prefix.set_value("HKCU\\Software\\Wine\\Fonts\\Replacements", family, stand_in)
        run.install_zip()
        return scan_and_close(run, run.options.screenshot, {"WINEQT_QPA_PLATFORM": "windows:nodirectwrite"})
    run.install_zip()
    return scan_and_close(run)


def case_zip_close_during_scan(run):
    run.install_zip()
    return close_during_scan(run)


def case_onefile(run):
    run.install_onefile()
    return scan_and_close(run)


def case_onefile_close_during_scan(run):
    run.install_onefile()
    return close_during_scan(run)


def case_onefile_two_at_once(run):
    run.install_onefile()
    run.start()
    run.start()
    run.wait_for_windows(2)
    run.running_folder()
    unpacked = run.unpacked
    files = run.files_of(unpacked[0])
    time.sleep(0.5)
    run.find_buttons()
    # The window on top closed: its launcher ends and removes its own directory, not the other's.
    run.close_window()
    run.wait_for_an_end()
    remaining = run.unpacked_folders()
    if len(remaining) != 1:
        raise CheckFailed("after one of two programs ended, %s holds %d folder(s) with the program: %s"
                          % (run.user.temp, len(remaining), " ".join(remaining)))
    if remaining[0] not in unpacked:
        raise CheckFailed("the remaining folder %s is not one of those unpacked" % remaining[0])
    for folder in unpacked:
        if folder != remaining[0] and os.path.lexists(os.path.join(run.temp_unix, folder)):
            raise CheckFailed("the ended launcher left (part of) its folder " + folder)
    if run.files_of(remaining[0]) != files:
        raise CheckFailed("the remaining program's folder lost files when the other program ended")
    run.wait_for_windows(1)
    time.sleep(0.5)
    run.find_buttons()
    run.scan_and_check_report()
    run.close_window()
    run.wait_for_an_end()
    run.no_process_left()
    run.check_what_qt_said(run.user.temp + "\\" + remaining[0])
    run.check_temp_as_before()
    return ("two at once: two folders, the first close removed only its own, the other scanned and closed, "
            "nothing left in %TEMP%")


def case_onefile_killed(run):
    run.install_onefile()
    run.start()
    run.wait_for_windows(1)
    folder = run.running_folder()
    closing = now()
    if run.prefix.wine_run("taskkill", "/f", "/im", run.program_name, seconds=30).returncode != 0:
        raise CheckFailed("taskkill could not end the program")
    # taskkill /f ends a process with status 1, as Windows' does, from Wine 10 on; Wine 8's with 0.
    ended = run.wait_for_an_end((1, 0), after="the kill")
    run.no_process_left("the kill")
    run.check_what_qt_said(folder)
    run.check_temp_as_before()
    return ("killed: the launcher ended with the program's status %d %s s after the kill, nothing left in %%TEMP%%"
            % (ended.wait(0), span(closing, ended.ended)))


def case_onefile_crash(run):
    run.install_onefile()
    # Wine's trace of the message box tells why, also where Qt's messages of a program the
    # launcher starts are lost (Wine 10).
    program = run.start({"WINEQT_QPA_PLATFORM": "no-such-platform", "WINEDEBUG": "-all,+loaddll,+msgbox"})
    # Qt shows its fatal message in a message box; a person presses Enter on it, and the program
    # then ends with status 2 (the launcher's own status when it cannot start the program is 126).
    box = wait_until(lambda: (run.display.windows() or [None])[0], 30, 0.1)
    if box is None:
        raise CheckFailed("no message box within 30 s")
    time.sleep(0.5)
    x, y, width, _ = run.display.geometry(box)
    run.display.click(x + width // 2, y + 8)
    run.display.key("Return")
    ended = run.wait_for_an_end(2, after="the message box")
    run.no_process_left("the end")
    said = program.output()
    if "no-such-platform" not in said and "no Qt platform plugin could be initialized" not in said:
        raise CheckFailed("the program did not fail for its platform plugin")
    run.check_temp_as_before()
    return ("crash: the launcher ended with the program's status 2 %s s after start, nothing left in %%TEMP%%"
            % span(program.started, ended.ended))


def case_zip_accented_folder(run):
    run.install_zip("Velquist Prüfung", "O'Brien's")
    return "under Downloads\\Velquist Prüfung\\O'Brien's: " + scan_and_close(run)


def case_zip_semicolon_folder(run):
    run.install_zip("Tools; Velquist")
    # Started from the user's folder, as a shortcut or a command prompt may start it: the current
    # folder then does not stand in for the program's own in the DLL search.
    return "under Downloads\\Tools; Velquist, started from %s: %s" % (
        run.user.profile, scan_and_close(run, cwd=run.user.profile_unix))


def case_onefile_accented_temp(run):
    temp = run.user.profile + "\\AppData\\Local\\Temp\\Jörg O'Brien & Co; 東京"
    run.user.set_temp(temp)
    run.install_onefile()
    return "with %TEMP% " + temp + ": " + scan_and_close(run)


LINGER_SECONDS = 40


def case_onefile_adb_server(run):
    run.install_onefile()
    run.adb.answer(["devices"], ".detach", str(LINGER_SECONDS))
    launcher = run.start()
    run.wait_for_windows(1)
    folder = run.running_folder()
    time.sleep(0.5)
    run.find_buttons()
    run.scan_and_check_report()
    lingering = wine_processes(run.prefix, "adb.exe")
    if not lingering:
        raise CheckFailed("the stand-in adb left no process running after the scan (does the fake adb "
                          "know KEY.detach?)")
    run.close_window()
    program_ended = wait_until(lambda: None if wine_processes(run.prefix, run.program_name) else now(), 15, 0.02)
    if program_ended is None:
        raise CheckFailed("the program did not end within 15 s of closing its window")
    # Generous: the launcher has nothing left to do but remove its directory; one that waits for
    # the lingering process is caught.
    run.wait_for_an_end(0, seconds=20, after="the program's end")
    after_program = launcher.ended - program_ended
    if not wine_processes(run.prefix, "adb.exe"):
        raise CheckFailed("the stand-in's process ended with the program: the case proves nothing")
    run.check_what_qt_said(folder)
    if not run.prefix.wait_for_processes(LINGER_SECONDS + 30):
        raise CheckFailed("the stand-in's process did not end")
    if not run.temp_differences():
        return ("the launcher ended %.2f s after the program; nothing new in %%TEMP%% once the stand-in's "
                "process ended" % after_program)
    left = run.temp_differences()
    os.unlink(os.path.join(run.adb.answers, FakeAdb.key("devices") + ".detach"))
    run.start()
    run.wait_for_windows(1)
    time.sleep(0.5)
    run.find_buttons()
    run.close_window()
    run.wait_for_an_end()
    run.no_process_left()
    differences = run.temp_differences()
    if differences:
        raise CheckFailed("%%TEMP%% (%s) still differs from before the first start after the stand-in's "
                          "process ended and the launcher ran again (< before, > after):\n%s\n"
                          "(the launcher ended %.2f s after the program; left after the first run: %s)"
                          % (run.user.temp, "\n".join(differences), after_program, " ".join(left)))
    return ("the launcher ended %.2f s after the program; nothing new in %%TEMP%% after the launcher's next start"
            % after_program)


def wine_processes(prefix, name):
    """The ids of the prefix's Wine processes running the program name (as Wine names a process
    after its Windows path)."""
    found = []
    marker = ("WINEPREFIX=" + prefix.path).encode() + b"\0"
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as file:
                first = file.read().split(b"\0")[0].decode("utf-8", "replace")
            if not re.search(r"(^|[\\/])" + re.escape(name) + "$", first, re.I):
                continue
            with open("/proc/%s/environ" % pid, "rb") as file:
                if marker not in file.read():
                    continue
        except OSError:
            continue
        found.append(int(pid))
    return found


SMALL_TEMP_SIZE = "600k"


def case_onefile_small_temp(run):
    if os.geteuid() != 0:
        raise Skipped("needs root to mount a small file system (run under unshare --user --map-root-user "
                      "--mount when not root)")
    temp = run.user.profile + "\\AppData\\Local\\Temp\\small"
    run.user.set_temp(temp)
    mount_point = run.user.unix(temp)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + SMALL_TEMP_SIZE, "tmpfs", mount_point],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        raise Skipped("no small file system could be mounted: " + result.stdout.decode().strip())
    run.cleanups.append(lambda: subprocess.run(["umount", "-l", mount_point]))
    run.install_onefile()
    launcher = run.start()
    title, status = answer_message(run, launcher, "%TEMP% full")
    run.no_process_left("the launcher's end")
    left = []
    for folder, folders, files in os.walk(mount_point):
        left += [os.path.relpath(os.path.join(folder, entry), mount_point) for entry in folders + files]
    if status != NOT_STARTED:
        raise CheckFailed("the launcher ended with status %d, not 126, with %%TEMP%% on a %s file system%s"
                          % (status, SMALL_TEMP_SIZE, "; left there: " + " ".join(sorted(left)) if left else ""))
    if left:
        raise CheckFailed("the launcher left on the %s file system of %%TEMP%%: %s" % (SMALL_TEMP_SIZE, " ".join(sorted(left))))
    said = "there is not enough free space on drive C: to unpack it. Free some space on drive C:"
    if said not in launcher.output():
        raise CheckFailed("the launcher did not say %r (it said: %s)" % (said, launcher.output().strip() or "nothing"))
    return ("with %%TEMP%% on a %s file system: one message titled %r saying to free space on drive C:, "
            "status 126 %s s after start, nothing left there" % (SMALL_TEMP_SIZE, title, span(launcher.started, launcher.ended)))


def case_onefile_link_inside(run):
    victims = {}
    for name in ("victims", "victims-2"):
        folder = os.path.join(run.prefix.path, "drive_c", name)
        for relative in ("a.txt", "b.txt", os.path.join("inner", "c.txt")):
            os.makedirs(os.path.dirname(os.path.join(folder, relative)), exist_ok=True)
            with open(os.path.join(folder, relative), "w") as file:
                file.write("keep\n")
        victims[name] = folder
    listing = {name: files_under(folder) for name, folder in victims.items()}
    run.install_onefile()
    run.start()
    run.wait_for_windows(1)
    folder = run.running_folder()
    unpacked_unix = os.path.join(run.temp_unix, run.unpacked[0])
    os.symlink(victims["victims"], os.path.join(unpacked_unix, "victims-link"))
    links = "a Unix symbolic link"
    run.prefix.wine("cmd", "/c", "mklink", "/j", folder + "\\victims-junction", "C:\\victims-2")
    if os.path.lexists(os.path.join(unpacked_unix, "victims-junction")):
        links += " and a junction"
    else:
        links += " (no junction: this Wine's mklink /j makes none)"
    time.sleep(0.5)
    run.find_buttons()
    run.close_window()
    run.wait_for_an_end()
    run.no_process_left()
    lost = []
    for name, folder in victims.items():
        lost += [name + "/" + f for f in sorted(set(listing[name]) - set(files_under(folder)))]
    if lost:
        raise CheckFailed("files outside the program's folder, reached through %s put in it, are gone after "
                          "the close: %s" % (links, " ".join(lost)))
    new_entries = run.temp_differences()
    if not new_entries:
        return "%s in the unpacked folder: the files it leads to all still there, nothing left in %%TEMP%%" % links
    # Wine cannot remove a link to a folder through Windows' calls (RemoveDirectoryW follows it,
    # DeleteFileW is denied), as Windows can: the folder holding the link then stays, and with it
    # its reservation, for a later launcher. Anything else left is the launcher's fault.
    unpacked = run.unpacked[0]
    reservation = unpacked[:-len(".d")]
    stays = set(os.listdir(os.path.join(run.temp_unix, unpacked))) if os.path.isdir(
        os.path.join(run.temp_unix, unpacked)) else set()
    if set(new_entries) != {"> " + unpacked, "> " + reservation} or not stays <= {"victims-link", "victims-junction"}:
        raise CheckFailed("besides the links, the launcher left in %%TEMP%% (< before, > after): %s; in its "
                          "folder: %s" % (" ".join(new_entries), " ".join(sorted(stays))))
    return ("%s in the unpacked folder: the files it leads to all still there; only the folder holding the link "
            "stays, with its reservation (Wine cannot remove a link to a folder through Windows' calls)" % links)


HOLD_SECONDS = 20


def case_onefile_leftovers(run):
    """A launcher whose folder something still holds when the program ends must keep its
    reservation; a later launcher removes that leftover once nothing holds it, and a launcher
    started while another runs leaves the running one's folder and reservation alone."""
    run.install_onefile()
    first = run.start()
    run.wait_for_windows(1)
    run.running_folder()
    folder = run.unpacked[0]
    reservation = folder[:-len(".d")]
    # Another process whose working directory is inside the folder, as a lingering child's
    # would be: Windows removes no directory that is a process's working directory.
    held = os.path.join(run.temp_unix, folder, "kestrune")
    holder = subprocess.Popen([WINE, "cmd", "/c", "pause"], cwd=held, env=run.prefix.env,
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run.cleanups.append(lambda: holder.kill())
    time.sleep(2)
    run.find_buttons()
    closed = run.close_window()
    run.wait_for_an_end(0, seconds=HOLD_SECONDS, after="closing its window")
    if not os.path.isdir(os.path.join(run.temp_unix, folder)):
        raise CheckFailed("the held folder %s was removed anyway: the case shows nothing" % folder)
    if not os.path.isfile(os.path.join(run.temp_unix, reservation)):
        raise CheckFailed("the launcher deleted its reservation %s although its folder stays" % reservation)
    holder.kill()
    holder.wait()
    # The next launcher starts once Wine has ended the holder and every process of its session, as
    # a person's next start comes later: Wine ends a session about a second after its last
    # program, and a start at that moment would test Wine's shutdown rather than the launcher.
    run.no_process_left(after="the holder was killed")

    run.start()
    run.wait_for_windows(1)
    if os.path.lexists(os.path.join(run.temp_unix, folder)) or os.path.lexists(
            os.path.join(run.temp_unix, reservation)):
        raise CheckFailed("a launcher started once nothing held the leftover %s did not remove it" % folder)
    second_folder = run.unpacked_folders()[0]
    second_files = run.files_of(second_folder)
    run.start()
    run.wait_for_windows(2)
    if run.files_of(second_folder) != second_files or not os.path.isfile(
            os.path.join(run.temp_unix, second_folder[:-len(".d")])):
        raise CheckFailed("a launcher started while another ran took files or the reservation of the running one")
    # Two windows, one possibly over the other: the one in sight is closed, twice.
    for _ in range(2):
        run.wait_for_windows(1)
        time.sleep(0.5)
        run.find_buttons()
        run.close_window()
        run.wait_for_an_end()
    run.no_process_left()
    run.check_temp_as_before()
    return ("a held folder stayed with its reservation (the launcher ended %s s after the window was closed); "
            "the next launcher removed it once free; a third launcher left the running one's folder whole; "
            "nothing left in %%TEMP%%" % span(closed, first.ended))


# --- the launcher's promises, case by case ----------------------------------------------------------
# Exit statuses a program can end with, every one of which the launcher must pass on exactly:
# 0xFFFFFFFF is what TerminateProcess(h, -1) and .NET's Process.Kill() give, 259 is STILL_ACTIVE,
# 0xC0000005 an access violation.
STATUSES = (0, 1, 2, 126, 255, 256, 259, 0x7FFFFFFF, 0x80000000, 0xC0000005, 0xFFFFFFFE, 0xFFFFFFFF)


def case_onefile_exit_statuses(run):
    run.install_onefile()
    probe_unix = os.path.join(os.path.dirname(run.exe_unix), "status_probe.exe")
    shutil.copy(run.options.status_probe, probe_unix)
    wrong = []
    for status in STATUSES:
        result = run.prefix.wine_run(run.exe_windows.rsplit("\\", 1)[0] + "\\status_probe.exe", run.exe_windows,
                                     run.program_name, "0x%08x" % status, seconds=120)
        said = result.stdout.decode("utf-8", "replace").strip()
        match = re.search(r"launcher status 0x([0-9a-f]{8})", said)
        if not match:
            raise CheckFailed("the status probe gave no launcher status for 0x%08x: %s" % (status, said or
                                                                                           "(nothing)"))
        if int(match.group(1), 16) != status:
            wrong.append("0x%08x gave 0x%s" % (status, match.group(1)))
    run.no_process_left("the last status")
    if wrong:
        raise CheckFailed("the launcher did not pass on the program's exit status: " + ", ".join(wrong))
    run.check_temp_as_before()
    return ("each of %d statuses passed on exactly (0x%08x to 0x%08x), nothing left in %%TEMP%%"
            % (len(STATUSES), STATUSES[0], STATUSES[-1]))


def snapshot(top, names):
    """What is at each of the names under top: for each file its size, permission bits and (when
    small) its bytes; for a folder the same of everything in it."""
    found = {}
    for name in names:
        path = os.path.join(top, name)
        entries = [path] + [os.path.join(d, e) for d, ds, fs in os.walk(path) for e in ds + fs]
        for entry in entries:
            if not os.path.lexists(entry):
                continue
            info = os.lstat(entry)
            content = None
            if os.path.isfile(entry) and info.st_size <= 65536:
                with open(entry, "rb") as file:
                    content = file.read()
            found[os.path.relpath(entry, top)] = (stat_kind(info.st_mode), info.st_size, info.st_mode & 0o777, content)
    return found


def stat_kind(mode):
    import stat
    return "link" if stat.S_ISLNK(mode) else "folder" if stat.S_ISDIR(mode) else "file"


def case_onefile_others_files(run):
    """Other programs' files in %TEMP% whose names begin like the launcher's, or are even made
    exactly like them, stay as they are: only the launcher's own leftovers (its name and its
    marker, held by nobody) are ever removed."""
    run.install_onefile()
    temp = run.temp_unix
    planted = {
        "vqcache.tmp": b"", "vqcache.tmp.d/one.txt": b"1", "vqcache.tmp.d/two.txt": b"2",
        "vqcache.tmp.d/three.txt": b"3", "vqc-session-lock.tmp": b"", "VQCFFFFF.TMP": b"",
        "VQCFFFFF.TMP.d/data.bin": b"data", "vqc2003.tmp": b"",
        # Named as the launcher names its reservations, but another program's: not its marker.
        "vqc-0123456789abcdef.tmp": b"another program's lock\n", "vqc-0123456789abcdef.tmp.d/state.txt": b"keep",
        "vqc-fedcba9876543210.tmp": b"", "vqc-fedcba9876543210.tmp.d/state.txt": b"keep",
    }
    for name, data in planted.items():
        os.makedirs(os.path.dirname(os.path.join(temp, name)), exist_ok=True)
        with open(os.path.join(temp, name), "wb") as file:
            file.write(data)
    os.chmod(os.path.join(temp, "vqc2003.tmp"), 0o444)  # read-only, as Windows shows it
    with open(os.path.join(temp, "vqc2005.tmp"), "wb") as file:  # 4 GiB, sparse
        file.truncate(4 << 30)
    tops = sorted({name.split("/")[0] for name in planted} | {"vqc2005.tmp"})
    before = snapshot(temp, tops)
    run.temp_before = run.temp_entries()
    result = scan_and_close(run)
    after = snapshot(temp, tops)
    changed = sorted(name for name in set(before) | set(after) if before.get(name) != after.get(name))
    if changed:
        raise CheckFailed("other programs' files in %%TEMP%% changed or went: %s" % " ".join(changed))
    return "%d files and folders of other programs in %%TEMP%% untouched; %s" % (len(before), result)


def case_onefile_launcher_killed(run):
    """The launcher itself killed (as a log-off or a task manager does) while the program runs:
    what it leaves, a later launcher removes."""
    run.install_onefile()
    launcher_name = os.path.basename(run.exe_unix)
    run.start()
    run.wait_for_windows(1)
    run.running_folder()
    folder = run.unpacked[0]
    if run.prefix.wine_run("taskkill", "/f", "/im", launcher_name, seconds=30).returncode != 0:
        raise CheckFailed("taskkill could not end the launcher")
    run.wait_for_an_end((1, 0), after="the launcher's kill")
    time.sleep(0.5)
    run.find_buttons()
    run.close_window()
    if not wait_until(lambda: not wine_processes(run.prefix, run.program_name), 15, 0.1):
        raise CheckFailed("the program did not end within 15 s of closing its window")
    run.no_process_left("the program's close")
    left = run.temp_differences()
    run.start()
    run.wait_for_windows(1)
    if os.path.lexists(os.path.join(run.temp_unix, folder)):
        raise CheckFailed("a later launcher did not remove the killed launcher's folder " + folder)
    time.sleep(0.5)
    run.find_buttons()
    run.close_window()
    run.wait_for_an_end()
    run.no_process_left()
    run.check_temp_as_before()
    return ("the killed launcher left %s; the next launcher removed it, nothing left in %%TEMP%%"
            % (" ".join(e[2:] for e in left) or "nothing"))


def answer_message(run, launcher, what, seconds=60):
    """The launcher's one message box, shown within seconds and answered as a person does (a
    click on it, Return); then its status. Returns (the box's title, the status)."""
    windows = wait_until(lambda: run.display.windows() or None, seconds, 0.1)
    if not windows:
        status = launcher.wait(0)
        raise CheckFailed("no message within %d s with %s%s" % (seconds, what, "" if status is None else
                                                                 "; the launcher ended with %d" % status))
    time.sleep(0.5)
    windows = run.display.windows()
    if len(windows) != 1:
        raise CheckFailed("%d windows with %s, not one message: %s" % (
            len(windows), what, ", ".join(repr(run.display._title(w)) for w in windows)))
    title = run.display._title(windows[0])
    x, y, width, _ = run.display.geometry(windows[0])
    run.display.click(x + width // 2, y + 8)
    run.display.key("Return")
    status = launcher.wait(15)
    if status is None:
        raise CheckFailed("the launcher did not end within 15 s of its message being answered, with " + what)
    run.running.remove(launcher)
    return title, status


def expect_not_started(run, what, said):
    """Starts the launcher, which must say why it cannot start the program, in one message box
    and on standard error (said: a part of those words), and end with status 126 once the box
    is answered."""
    launcher = run.start()
    title, status = answer_message(run, launcher, what)
    run.no_process_left("the launcher's end")
    if status != NOT_STARTED:
        raise CheckFailed("the launcher ended with status %d, not 126, with %s" % (status, what))
    words = launcher.output()
    if said not in words:
        raise CheckFailed("the launcher did not say %r with %s (it said: %s)" % (said, what, words.strip() or "nothing"))
    return launcher, title


def windows_temp_entries(run):
    folder = os.path.join(run.prefix.path, "drive_c", "windows", "temp")
    return set(os.listdir(folder)) if os.path.isdir(folder) else set()


def case_onefile_temp_missing(run):
    """TEMP and TMP name a folder that does not exist: the launcher says so and ends with 126,
    creating nothing, and takes no other folder (not the machine's Windows\\Temp) in its place."""
    run.install_onefile()
    temp = run.user.profile + "\\AppData\\Local\\Temp\\gone\\missing"
    for name in ("TEMP", "TMP"):
        run.prefix.set_value("HKCU\\Environment", name, temp)
    machine_temp = windows_temp_entries(run)
    launcher, title = expect_not_started(run, "%TEMP% missing", "Windows' folder for temporary files is missing or "
                                         "cannot be used. Sign out of Windows and in again, or use the ZIP download")
    if os.path.lexists(run.user.unix(temp)) or os.path.lexists(os.path.dirname(run.user.unix(temp))):
        raise CheckFailed("the launcher created the missing temporary folder " + temp)
    new = windows_temp_entries(run) - machine_temp
    if new:
        raise CheckFailed("the launcher used C:\\windows\\temp instead: " + " ".join(sorted(new)))
    run.check_temp_as_before()
    return ("with %%TEMP%% missing: one message titled %r saying why, status 126 %s s after start, nothing "
            "created, C:\\windows\\temp untouched" % (title, span(launcher.started, launcher.ended)))


def case_onefile_temp_read_only(run):
    temp = run.user.profile + "\\AppData\\Local\\Temp\\read-only"
    run.user.set_temp(temp)
    folder = run.user.unix(temp)
    if os.geteuid() == 0:
        # root writes into any folder whatever its permissions: a read-only file system instead.
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=64k", "tmpfs", folder],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if result.returncode != 0:
            raise Skipped("no read-only file system could be mounted: " + result.stdout.decode().strip())
        run.cleanups.append(lambda: subprocess.run(["umount", "-l", folder]))
        how = "a read-only file system"
    else:
        os.chmod(folder, 0o555)
        run.cleanups.append(lambda: os.chmod(folder, 0o755))
        how = "a folder without write permission"
    run.install_onefile()
    machine_temp = windows_temp_entries(run)
    launcher, title = expect_not_started(run, "%TEMP% read-only", "it could not be unpacked into Windows' folder "
                                         "for temporary files (%s)" % temp)
    if os.listdir(folder):
        raise CheckFailed("the launcher left in the read-only %%TEMP%%: %s" % " ".join(os.listdir(folder)))
    new = windows_temp_entries(run) - machine_temp
    if new:
        raise CheckFailed("the launcher used C:\\windows\\temp instead: " + " ".join(sorted(new)))
    return ("with %%TEMP%% on %s: one message titled %r saying why, status 126 %s s after start, nothing left"
            % (how, title, span(launcher.started, launcher.ended)))


def case_onefile_long_temp(run):
    """%TEMP% so deep that paths in the unpacked folder pass 260 characters."""
    parts, temp = 0, run.user.profile + "\\AppData\\Local\\Temp"
    while len(temp) < 200:
        parts += 1
        temp += "\\deep folder %02d" % parts
    run.user.set_temp(temp)
    run.install_onefile()
    run.started_by_short_path = True
    longest = max(len(temp) + 1 + len("vqc-0123456789abcdef.tmp.d") + 1 + len(name.replace("/", "\\"))
                  for name in payload_names(run.options.onefile))
    result = scan_and_close(run)
    return ("with %%TEMP%% %d characters long (longest path unpacked: %d): %s" % (len(temp), longest, result))


EXTRACTED = "Velquist Jörg O'Brien & Co; 東京"


def case_onefile_extract(run):
    """--extract FOLDER: the program's folder, notices included, written into a new folder named
    with accents, an apostrophe, "&", ";" and CJK; nothing started, shown or left in %TEMP%,
    status 0. Again into the same folder: refused with one message, the folder as it was."""
    run.install_onefile()
    downloads_windows, downloads_unix = run.exe_windows.rsplit("\\", 1)[0], os.path.dirname(run.exe_unix)
    target_windows, target_unix = downloads_windows + "\\" + EXTRACTED, os.path.join(downloads_unix, EXTRACTED)
    launcher = run.start(args=["--extract", target_windows])
    status = launcher.wait(60)
    if status is None:
        raise CheckFailed("--extract did not end within 60 s")
    run.running.remove(launcher)
    run.no_process_left("--extract")
    if status != 0:
        raise CheckFailed("--extract ended with status %d: %s" % (status, launcher.output().strip()))
    if wine_processes(run.prefix, run.program_name):
        raise CheckFailed("--extract started the program")
    run.check_temp_as_before()
    sys.path.insert(0, os.path.join(ROOT, "release"))
    from kestrune_release import payload
    expected = dict(payload.payload_files(run.options.onefile)[1])
    found = {}
    for folder, _, files in os.walk(target_unix):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as file:
                found[os.path.relpath(path, target_unix).replace(os.sep, "/")] = file.read()
    if found != expected:
        missing, extra = sorted(set(expected) - set(found)), sorted(set(found) - set(expected))
        differing = sorted(name for name in set(found) & set(expected) if found[name] != expected[name])
        raise CheckFailed("--extract wrote another folder than the one file carries: missing %s; extra %s; "
                          "differing %s" % (missing or "none", extra or "none", differing or "none"))
    if not any(name.startswith("LICENSES/") for name in found):
        raise CheckFailed("--extract wrote no notices (LICENSES/)")

    again = run.start(args=["--extract", target_windows])
    title, status = answer_message(run, again, "--extract into a folder that exists")
    if status != NOT_STARTED:
        raise CheckFailed("--extract into a folder that exists ended with status %d, not 126" % status)
    said = "was not extracted into %s: it exists already" % target_windows
    if said not in again.output():
        raise CheckFailed("--extract did not say %r (it said: %s)" % (said, again.output().strip() or "nothing"))
    if sum(len(files) for _, _, files in os.walk(target_unix)) != len(expected):
        raise CheckFailed("--extract into a folder that exists changed it")
    run.check_temp_as_before()
    return ("%d files (LICENSES/ included) extracted into %s as the one file carries them, status 0, nothing "
            "started or left in %%TEMP%%; again: one message titled %r, status 126, the folder as it was"
            % (len(found), target_windows, title))


def payload_names(launcher):
    sys.path.insert(0, os.path.join(ROOT, "release"))
    from kestrune_release import payload
    try:
        return [name for name, _ in payload.payload_files(launcher)[1]]
    except payload.Refused:
        # Not our launcher (a comparison with another one): its files are the installed folder's.
        return ["LICENSES/texts/" + "x" * 40]


def case_onefile_hard_link_inside(run):
    """A hard link to a read-only file elsewhere put into the unpacked folder while the program
    runs: the file keeps its contents and its read-only attribute."""
    outside = os.path.join(run.prefix.path, "drive_c", "kept", "settings.ini")
    os.makedirs(os.path.dirname(outside))
    with open(outside, "w") as file:
        file.write("keep\n")
    os.chmod(outside, 0o444)
    run.install_onefile()
    run.start()
    run.wait_for_windows(1)
    run.running_folder()
    unpacked_unix = os.path.join(run.temp_unix, run.unpacked[0])
    os.link(outside, os.path.join(unpacked_unix, "settings-link.ini"))
    time.sleep(0.5)
    run.find_buttons()
    run.close_window()
    run.wait_for_an_end()
    run.no_process_left()
    mode = os.stat(outside).st_mode & 0o777
    if not os.path.isfile(outside) or open(outside).read() != "keep\n":
        raise CheckFailed("the file a hard link in the folder led to lost its contents")
    if mode & 0o222:
        raise CheckFailed("the file a hard link in the folder led to is no longer read-only (mode %o)" % mode)
    left = run.temp_differences()
    if not left:
        return "a hard link to a read-only file in the folder: the file whole and still read-only, nothing left"
    # Where Windows' deletion that ignores the read-only attribute is missing (Wine), the link
    # cannot go without clearing the attribute of the file it shares: it stays with its folder.
    unpacked = run.unpacked[0]
    stays = set(os.listdir(os.path.join(run.temp_unix, unpacked))) if os.path.isdir(
        os.path.join(run.temp_unix, unpacked)) else set()
    if set(left) != {"> " + unpacked, "> " + unpacked[:-len(".d")]} or stays != {"settings-link.ini"}:
        raise CheckFailed("besides the hard link, the launcher left in %%TEMP%%: %s; in its folder: %s"
                          % (" ".join(left), " ".join(sorted(stays))))
    return ("a hard link to a read-only file in the folder: the file whole and still read-only; the link stays "
            "in its folder with the reservation (this Wine cannot delete it without clearing the file's attribute)")


# Names of DLLs in Windows' system folder that are not among its known DLLs, so that Windows looks
# for them in a program's own folder first. Not VERSION.dll: Wine's own advapi32 imports it, so
# under Wine with native DLLs preferred every program loads it from its folder at start, before any
# of its code runs (Windows' advapi32 does not import it).
PLANTED_NAMES = ("COMCTL32.dll", "UxTheme.dll", "dwmapi.dll", "CRYPTBASE.dll", "USERENV.dll", "WINMM.dll",
                 "SHFOLDER.dll")


def case_onefile_planted_dlls(run):
    """DLLs left beside the download in Downloads under the names of Windows' own: the launcher
    loads none of them (Wine is told to prefer such DLLs to its own, as Windows would)."""
    run.install_onefile()
    downloads = os.path.dirname(run.exe_unix)
    for name in PLANTED_NAMES:
        shutil.copy(run.options.planted_dll, os.path.join(downloads, name))
    report = os.path.join(run.prefix.path, "drive_c", "planted")
    os.makedirs(report)
    overrides = ",".join(name[:-4].lower() for name in PLANTED_NAMES) + "=n,b"
    try:
        result = scan_and_close(run, env={"PLANTED_DLL_FOLDER": "C:\\planted",
                                          "WINEDLLOVERRIDES": run.prefix.env["WINEDLLOVERRIDES"] + ";" + overrides})
    except CheckFailed as failure:
        result = "and then: %s" % failure
    loaded = sorted(name[:-len(".loaded")] for name in os.listdir(report))
    # Wine's record of each DLL loaded also names one the loader took but could not use.
    said = "\n".join(program.output() for program in run.programs).lower()
    loaded += sorted(name for name in PLANTED_NAMES if name not in loaded
                     and re.search(r"loaded l\"[^\"]*downloads\\\\+%s\"" % re.escape(name.lower()), said))
    if loaded:
        lines = [line for line in said.splitlines() if "downloads\\" in line and "loaded" in line]
        raise CheckFailed("DLLs planted beside the download were loaded: %s (%s)\n%s"
                          % (" ".join(loaded), result, "\n".join(lines[:10])))
    if result.startswith("and then: "):
        raise CheckFailed(result[len("and then: "):])
    return "%d DLLs planted beside the download, none loaded; %s" % (len(PLANTED_NAMES), result)


def host_answer_case(run, version, expected):
    run.prefix.set_value("HKCU\\Software\\Wine", "Version", version)
    run.prefix.wait_for_processes(30)
    run.install_onefile()
    launcher = run.start()
    title, status = answer_message(run, launcher, "a Windows too old", 30)
    run.no_process_left("the answer")
    said = launcher.output()
    if expected not in said:
        raise CheckFailed("the launcher did not say %r (it said: %s)" % (expected, said.strip() or "nothing"))
    if status != 125:
        raise CheckFailed("the launcher ended with status %d, not 125, on a Windows too old" % status)
    run.check_temp_as_before()
    if wine_processes(run.prefix, run.program_name):
        raise CheckFailed("the program was started")
    return "%s: the message %r in a box titled %r, status 125, nothing written" % (version, expected, title)


def case_onefile_windows_7(run):
    return host_answer_case(run, "win7", "Windows version: Windows 7 (6.1, build 7601); Windows 10 version 1809 "
                                         "(build 17763) or later is required")


def case_onefile_windows_81(run):
    return host_answer_case(run, "win81", "Windows version: Windows 8.1 (6.3, build 9600); Windows 10 version "
                                          "1809 (build 17763) or later is required")


class LinkPlanter:
    """A same-user process racing the launcher: the moment a file vqc*.tmp appears in folder, it
    puts a link named as the launcher's folder would be (the name plus ".d") to target, so that a
    launcher that creates its folder only if missing would unpack there; limit links at most (a
    planter that always wins leaves the launcher no name, and it ends with 126). Uses Linux's
    inotify."""

    def __init__(self, folder, target, limit):
        self.limit = limit
        import ctypes
        import threading
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(0o4000)  # IN_NONBLOCK
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, folder.encode(), 0x100 | 0x80) < 0:  # CREATE, MOVED_TO
            raise Skipped("inotify is not available here")
        self.folder, self.target, self.planted, self.seen, self.stop = folder, target, [], 0, False
        self.thread = threading.Thread(target=self.watch, daemon=True)
        self.thread.start()

    def watch(self):
        import select
        while not self.stop:
            if not select.select([self.fd], [], [], 0.1)[0]:
                continue
            data = os.read(self.fd, 65536)
            at = 0
            while at + 16 <= len(data):
                length = struct.unpack_from("<iIII", data, at)[3]
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode("utf-8", "replace")
                at += 16 + length
                if re.match(r"(?i)^vqc.*\.tmp$", name):
                    self.seen += 1
                    if len(self.planted) >= self.limit:
                        continue
                    try:
                        os.symlink(self.target, os.path.join(self.folder, name + ".d"))
                        self.planted.append(name + ".d")
                    except OSError:
                        pass

    def close(self):
        self.stop = True
        self.thread.join()
        os.close(self.fd)


RACE_STARTS = 12
RACE_LINKS = 3


def case_onefile_link_race(run):
    """Each reservation the launcher makes is answered at once by a link at its folder's name: the
    launcher must never unpack through it, and runs the program from a folder of its own."""
    target = os.path.join(run.prefix.path, "drive_c", "target")
    os.makedirs(target)
    with open(os.path.join(target, "qt.conf"), "w") as file:
        file.write("[Paths]\nPrefix = elsewhere\n")
    run.install_onefile()
    planter = LinkPlanter(run.temp_unix, target, RACE_LINKS)
    run.cleanups.append(planter.close)
    # The race is the planter's only sometimes: the launcher is started again until it lost one.
    starts = 0
    while starts < RACE_STARTS and not planter.planted:
        starts += 1
        run.start()
        try:
            run.wait_for_windows(1)
        except CheckFailed as failure:
            written = sorted(set(os.listdir(target)) - {"qt.conf"})
            if written:
                raise CheckFailed("the launcher unpacked through a link planted at its folder's name: %d files "
                                  "written into the link's target (and then: %s)" % (len(written), failure))
            raise
        folders = [entry for entry in run.temp_entries()
                   if os.path.isfile(os.path.join(run.temp_unix, entry, run.program_name))]
        if not [entry for entry in folders if not os.path.islink(os.path.join(run.temp_unix, entry))]:
            raise CheckFailed("the program ran from no folder of the launcher's own but through a planted link "
                              "(%s): %d files written into the link's target"
                              % (" ".join(folders), len(set(os.listdir(target)) - {"qt.conf"})))
        time.sleep(0.5)
        run.find_buttons()
        run.close_window()
        run.wait_for_an_end()
        run.no_process_left()
    planter.close()
    run.cleanups.remove(planter.close)
    written = sorted(set(os.listdir(target)) - {"qt.conf"})
    if written or open(os.path.join(target, "qt.conf")).read() != "[Paths]\nPrefix = elsewhere\n":
        raise CheckFailed("the launcher unpacked through a link planted at its folder's name: %d files written "
                          "into the link's target%s" % (len(written), ", qt.conf overwritten" if "qt.conf" not in
                                                        written else ""))
    if not planter.planted:
        raise Skipped("the launcher made its folder before the planter's link in each of %d starts: nothing "
                      "shown this time" % starts)
    left = [entry[2:] for entry in run.temp_differences()]
    strangers = [entry for entry in left if entry not in planter.planted]
    if strangers:
        raise CheckFailed("besides the planted links, the launcher left in %%TEMP%%: %s" % " ".join(strangers))
    return ("in %d start(s), of %d reservation(s), %d answered by a link at the folder's name before the launcher "
            "made the folder: the program ran from a new folder of the launcher's each time, nothing written "
            "through a link, the planted links left alone" % (starts, planter.seen, len(planter.planted)))


def files_under(folder):
    return [os.path.relpath(os.path.join(d, f), folder) for d, _, files in os.walk(folder) for f in files]


CASES = {
    "zip": case_zip,
    "zip-close-during-scan": case_zip_close_during_scan,
    "onefile": case_onefile,
    "onefile-close-during-scan": case_onefile_close_during_scan,
    "onefile-two-at-once": case_onefile_two_at_once,
    "onefile-killed": case_onefile_killed,
    "onefile-crash": case_onefile_crash,
    "zip-accented-folder": case_zip_accented_folder,
    "zip-semicolon-folder": case_zip_semicolon_folder,
    "onefile-accented-temp": case_onefile_accented_temp,
    "onefile-adb-server": case_onefile_adb_server,
    "onefile-small-temp": case_onefile_small_temp,
    "onefile-link-inside": case_onefile_link_inside,
    "onefile-leftovers": case_onefile_leftovers,
    "onefile-exit-statuses": case_onefile_exit_statuses,
    "onefile-others-files": case_onefile_others_files,
    "onefile-launcher-killed": case_onefile_launcher_killed,
    "onefile-temp-missing": case_onefile_temp_missing,
    "onefile-temp-read-only": case_onefile_temp_read_only,
    "onefile-long-temp": case_onefile_long_temp,
    "onefile-extract": case_onefile_extract,
    "onefile-hard-link-inside": case_onefile_hard_link_inside,
    "onefile-planted-dlls": case_onefile_planted_dlls,
    "onefile-windows-7": case_onefile_windows_7,
    "onefile-windows-81": case_onefile_windows_81,
    "onefile-link-race": case_onefile_link_race,
}
# Cases that need a probe of the Windows build besides the download.
NEEDS = {"onefile-exit-statuses": "status_probe", "onefile-planted-dlls": "planted_dll"}


def main():
    parser = argparse.ArgumentParser(description="The Windows downloads under Wine, as a person uses them.")
    parser.add_argument("--zip")
    parser.add_argument("--onefile")
    parser.add_argument("--adb", required=True)
    parser.add_argument("--case", action="append", choices=sorted(CASES), dest="cases")
    parser.add_argument("--screenshot")
    parser.add_argument("--status-probe", help="status_probe.exe of the Windows build")
    parser.add_argument("--planted-dll", help="planted_dll.dll of the Windows build")
    options = parser.parse_args()
    for name in ("zip", "onefile", "adb", "screenshot", "status_probe", "planted_dll"):
        value = getattr(options, name)
        if value:
            setattr(options, name, os.path.abspath(value))
    if not options.zip and not options.onefile:
        parser.error("needs --zip FILE or --onefile FILE")
    for path in (options.zip, options.onefile, options.adb, options.status_probe, options.planted_dll):
        if path and not os.path.isfile(path):
            parser.error("no such file: " + path)
    available = [name for name in CASES if ((name.startswith("zip") and options.zip)
                                            or (name.startswith("onefile") and options.onefile))
                 and (name not in NEEDS or getattr(options, NEEDS[name]))]
    cases = options.cases or available
    missing = [name for name in cases if name not in available]
    if missing:
        parser.error("%s need(s) %s" % (", ".join(missing), "--zip" if missing[0].startswith("zip") else
                                        "--" + NEEDS[missing[0]].replace("_", "-") if missing[0] in NEEDS
                                        else "--onefile"))

    return run_cases("downloads", cases, lambda name, session: CASES[name](Run(options, session)))


if __name__ == "__main__":
    sys.exit(main())
