#!/usr/bin/python3
"""Running the Windows downloads under Wine the way a person uses them, for the download checks
(tests/wine/downloads.py, tests/wine/small_screens.py) and the Wine benchmarks (bench/wine.sh,
bench/wine_onefile.py).

A Session is what a check runs in: a private Xvfb display (tools/xvfb.py), a new Wine prefix with
no Qt and no MinGW on its PATH (or a copy of one), and the programs started in it. The checks put
the download in the prefix's own Downloads folder and the project's fake adb.exe where Android's
SDK puts it, start the program from its folder, and find, click, read (the clipboard, which Wine
shares with X) and close its windows through the X server with python3-xlib. run_cases() runs a
check's cases one after another, each in a session of its own, and prints one line for each.

As a command, it runs COMMAND with DISPLAY on a private Xvfb and WINEPREFIX a new prefix (both gone
when it ends), and exits with COMMAND's status:

    winecheck.py session [--screen WxHxD] [--keep-server] -- COMMAND [ARGUMENT...]

Needs Debian's python3 with python3-xlib and python3-pil, Xvfb and Wine 8 or later (the one
tools/wine-find.sh finds).
"""
import argparse
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zipfile

from Xlib import X, XK, error as xerror
from Xlib import display as xdisplay
from Xlib.ext import xtest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools"))
import xvfb  # noqa: E402

WINDOW_TITLE = "Velquist Compatibility Check"
PROGRAM_NAME = "VelquistCompatibilityCheck.exe"
SCREEN = "1280x800x24"


class CheckFailed(Exception):
    """What a check found wrong, in one line or a few."""


class Skipped(Exception):
    """A case that cannot run here, and why."""


def wine_tools():
    """Wine's loader and its server, as the project's one rule finds them (tools/wine-find.sh)."""
    result = subprocess.run(["bash", os.path.join(ROOT, "tools", "wine-find.sh")],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    found = result.stdout.decode().split("\n")
    if result.returncode != 0 or len(found) < 2:
        raise CheckFailed(result.stderr.decode("utf-8", "replace").strip() or "tools/wine-find.sh found no Wine")
    return found[0], found[1]


WINE, WINESERVER = wine_tools()


def now():
    return time.monotonic()


def wait_until(condition, seconds, step=0.05):
    """Calls condition until it returns something true, for at most seconds; returns that or None."""
    deadline = now() + seconds
    while True:
        value = condition()
        if value:
            return value
        if now() >= deadline:
            return None
        time.sleep(step)


# --- the private display --------------------------------------------------------------------------
class Display:
    """An Xvfb of its own (tools/xvfb.py: the display number chosen by the server), and the X calls the checks
    make on it: finding windows by title, clicking, pressing keys, reading the clipboard."""

    def __init__(self, screen=SCREEN):
        try:
            self.process, self.name = xvfb.start(screen)
        except xvfb.XvfbFailed as failure:
            raise CheckFailed(str(failure))
        self.x = None
        try:
            self.x = xdisplay.Display(self.name)
        except Exception as error:
            self.close()
            raise CheckFailed("no connection to the private display %s: %s" % (self.name, error))
        self.root = self.x.screen().root
        self._clipboard_window = None

    def close(self):
        if self.x is not None:
            try:
                self.x.close()
            except Exception:
                pass
            self.x = None
        xvfb.stop(self.process)

    # Windows ------------------------------------------------------------------------------------
    def _title(self, window):
        try:
            name = window.get_full_property(self.x.intern_atom("_NET_WM_NAME"), X.AnyPropertyType)
            if name and name.value:
                value = name.value
                return value.decode("utf-8", "replace") if isinstance(value, bytes) else str(value)
            name = window.get_wm_name()
            if isinstance(name, bytes):
                return name.decode("latin-1")
            return name or ""
        except xerror.XError:
            return ""

    def windows(self, title=None):
        """The viewable windows whose title matches the regular expression title (any non-empty
        title when None), in the X server's stacking order, bottom first."""
        pattern = re.compile(title if title is not None else ".")
        found = []

        def walk(window):
            try:
                children = window.query_tree().children
            except xerror.XError:
                return
            for child in children:
                try:
                    viewable = child.get_attributes().map_state == X.IsViewable
                except xerror.XError:
                    continue
                if viewable and pattern.search(self._title(child)):
                    found.append(child)
                walk(child)

        walk(self.root)
        return found

    def program_windows(self):
        return self.windows("^" + re.escape(WINDOW_TITLE) + "$")

    def geometry(self, window):
        """(x, y, width, height) of the window on the screen."""
        size = window.get_geometry()
        place = self.root.translate_coords(window, 0, 0)
        return place.x, place.y, size.width, size.height

    def has_icon(self, window):
        icon = window.get_full_property(self.x.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
        return bool(icon and len(icon.value) > 2)

    # Input --------------------------------------------------------------------------------------
    def click(self, x, y):
        xtest.fake_input(self.x, X.MotionNotify, x=int(x), y=int(y))
        self.x.sync()
        time.sleep(0.02)
        xtest.fake_input(self.x, X.ButtonPress, 1)
        self.x.sync()
        time.sleep(0.02)
        xtest.fake_input(self.x, X.ButtonRelease, 1)
        self.x.sync()

    def key(self, combination):
        """Presses keys together, named as X names them and joined by "+", e.g. "Alt_L+F4"."""
        codes = [self.x.keysym_to_keycode(XK.string_to_keysym(name)) for name in combination.split("+")]
        for code in codes:
            xtest.fake_input(self.x, X.KeyPress, code)
            self.x.sync()
            time.sleep(0.02)
        for code in reversed(codes):
            xtest.fake_input(self.x, X.KeyRelease, code)
            self.x.sync()
            time.sleep(0.02)

    # The clipboard ------------------------------------------------------------------------------
    def clipboard_text(self, seconds=5):
        """The clipboard's text, as its owner gives it as UTF-8; "" when nobody owns it."""
        if self._clipboard_window is None:
            self._clipboard_window = self.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        window = self._clipboard_window
        clipboard = self.x.intern_atom("CLIPBOARD")
        utf8 = self.x.intern_atom("UTF8_STRING")
        target = self.x.intern_atom("WINECHECK_CLIPBOARD")
        window.delete_property(target)
        window.convert_selection(clipboard, utf8, target, X.CurrentTime)
        self.x.flush()
        deadline = now() + seconds
        while now() < deadline:
            while self.x.pending_events():
                event = self.x.next_event()
                if event.type == X.SelectionNotify and event.requestor == window:
                    if event.property == X.NONE:
                        return ""
                    value = window.get_full_property(target, X.AnyPropertyType)
                    window.delete_property(target)
                    if value is None:
                        return ""
                    data = value.value
                    return data.decode("utf-8", "replace") if isinstance(data, bytes) else str(data)
            time.sleep(0.02)
        return ""

    # Pictures -----------------------------------------------------------------------------------
    def grab(self):
        from PIL import ImageGrab
        return ImageGrab.grab(xdisplay=self.name).convert("RGB")

    def area_of_colour(self, rgb):
        """(x0, x1, y0, y1), the bounds (inclusive) of the pixels of exactly that colour on the
        screen, or None."""
        from PIL import Image, ImageChops
        image = self.grab()
        difference = ImageChops.difference(image, Image.new("RGB", image.size, rgb))
        masks = [channel.point(lambda v: 255 if v == 0 else 0) for channel in difference.split()]
        mask = ImageChops.darker(ImageChops.darker(masks[0], masks[1]), masks[2])
        box = mask.getbbox()
        if box is None:
            return None
        return box[0], box[2] - 1, box[1], box[3] - 1

    def save_window(self, window, path):
        x, y, width, height = self.geometry(window)
        self.grab().crop((x, y, x + width, y + height)).save(path)


# --- the Wine prefix ------------------------------------------------------------------------------
def windows_path(unix_path):
    """The Windows form of an absolute Unix path, through Wine's Z: drive."""
    return "Z:" + unix_path.replace("/", "\\")


class Prefix:
    """A Wine prefix, and the environment every Wine process of a check gets: the private display,
    no session bus, Wine's debug output off, and nothing of the caller's Wayland or WINEPATH."""

    def __init__(self, path, display):
        self.path = path
        self.env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "WINEPATH")}
        self.env.update(DISPLAY=display.name, DBUS_SESSION_BUS_ADDRESS="disabled:", WINEPREFIX=path,
                        WINEDEBUG="-all", WINEARCH="win64", WINEDLLOVERRIDES="mscoree,mshtml=",
                        # Wine keeps Windows file names in the Unix locale's encoding: only with
                        # UTF-8 can it make the folder names with accents that users have.
                        LC_ALL="C.UTF-8")

    @classmethod
    def new(cls, path, display, windows="win10"):
        """A new prefix made by wineboot, with its user folders, and no Qt or MinGW on its PATH,
        reporting the Windows version windows (as Wine's configuration names it: win10, win81,
        win7). Windows 10 by default, as the program needs: Wine 8 reports Windows 7 unless told."""
        prefix = cls(path, display)
        try:
            subprocess.run(["timeout", "-k", "10", "300", WINE, "wineboot", "-i"], env=prefix.env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        except subprocess.CalledProcessError:
            raise CheckFailed("wineboot -i failed or timed out")
        prefix.set_value("HKCU\\Software\\Wine", "Version", windows)
        prefix.wait_for_processes(60)
        for name in ("LOCALAPPDATA", "USERPROFILE", "TEMP"):
            if not prefix.variable(name).startswith("C:"):
                raise CheckFailed("no user folders in the new prefix")
        path_variable = prefix.variable("PATH")
        if re.search("qt|mingw", path_variable, re.IGNORECASE):
            raise CheckFailed("the new prefix's PATH reaches Qt or MinGW: " + path_variable)
        return prefix

    def copy(self, path, display):
        """A copy of this prefix (whose Wine processes have all ended) at path, for the display:
        a prefix of its own with its own Wine server, as new as this one."""
        subprocess.run(["cp", "-a", "--reflink=auto", self.path, path], check=True)
        return Prefix(path, display)

    def wine(self, *args, seconds=60):
        """Runs a Wine program to its end; its standard output, without carriage returns."""
        return self.wine_run(*args, seconds=seconds).stdout.decode("utf-8", "replace").replace("\r", "")

    def wine_run(self, *args, seconds=60):
        """Runs a Wine program to its end (killed after seconds); its exit status and output."""
        return subprocess.run(["timeout", str(seconds), WINE, *args], env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def variable(self, name):
        """The value of a variable of the prefix's Windows environment (ASCII values only: cmd
        writes in the console's code page)."""
        # On a loaded machine cmd may not answer within its time: once more, then a clear failure
        # rather than an empty value that later reads as a path.
        for seconds in (60, 180):
            result = self.wine_run("cmd", "/c", "echo %" + name + "%", seconds=seconds)
            value = result.stdout.decode("utf-8", "replace").replace("\r", "").strip()
            if value and value != "%" + name + "%":
                return value
        raise CheckFailed("Wine's cmd gave no value of %%%s%% (status %d)" % (name, result.returncode))

    def unix_path(self, windows):
        return self.wine("winepath", "-u", windows).strip()

    def set_value(self, key, name, value, kind="REG_SZ"):
        """Sets a value in the prefix's registry."""
        self.wine("reg", "add", key, "/v", name, "/t", kind, "/d", value, "/f")

    def wait_for_processes(self, seconds):
        """True once every Wine process of the prefix has ended (within seconds)."""
        return subprocess.run(["timeout", str(seconds), WINESERVER, "-w"], env=self.env).returncode == 0

    def keep_server(self):
        """Keeps Wine's server and services running between programs, as Windows is running
        when a person starts a program. (A server must not be running already.)"""
        self.wait_for_processes(60)
        subprocess.run([WINESERVER, "-p"], env=self.env, check=True)

    def kill(self):
        subprocess.run(["timeout", "30", WINESERVER, "-k"], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class User:
    """The prefix's user folders: Windows paths, and where they are on Linux."""

    def __init__(self, prefix):
        self.prefix = prefix
        self.profile = prefix.variable("USERPROFILE")
        self.local_app_data = prefix.variable("LOCALAPPDATA")
        self.temp = prefix.variable("TEMP")
        self.profile_unix = self.unix(self.profile)

    def unix(self, windows):
        """Where a path under C: of the prefix is on Linux (the folders need not exist)."""
        if not windows[:3].upper() == "C:\\":
            raise CheckFailed("not a path on C: " + windows)
        return os.path.join(self.prefix.path, "drive_c", *windows[3:].split("\\"))

    def downloads(self):
        """The Downloads folder, empty: a new prefix links it to $HOME, so it is made a folder of
        the prefix's own. Returns its Windows path and its Unix path."""
        windows = self.profile + "\\Downloads"
        unix = self.unix(windows)
        if os.path.islink(unix):
            os.unlink(unix)
        os.makedirs(unix, exist_ok=True)
        if not os.path.samefile(self.prefix.unix_path(windows), unix):
            raise CheckFailed("the Downloads folder is not " + unix)
        if os.listdir(unix):
            raise CheckFailed("the new prefix's Downloads folder is not empty")
        return windows, unix

    def set_temp(self, windows):
        """Makes windows (a folder under C:, made here) the user's TEMP and TMP, as the user's
        environment in the registry holds them, for every program started from now on."""
        os.makedirs(self.unix(windows), exist_ok=True)
        for name in ("TEMP", "TMP"):
            self.prefix.set_value("HKCU\\Environment", name, windows)
        self.temp = windows


def unpack_zip(zip_file, folder):
    """Unpacks the ZIP into folder (made if missing); returns the Unix path of the program at the
    top of its folder, and that folder's name."""
    os.makedirs(folder, exist_ok=True)
    with zipfile.ZipFile(zip_file) as archive:
        tops = {name.split("/")[0] for name in archive.namelist()}
        if len(tops) != 1:
            raise CheckFailed("the ZIP %s does not hold one top folder" % os.path.basename(zip_file))
        archive.extractall(folder)
    top = tops.pop()
    programs = sorted(name for name in os.listdir(os.path.join(folder, top)) if name.endswith(".exe"))
    if not programs:
        raise CheckFailed("no program at the top of the unpacked folder")
    return os.path.join(folder, top, programs[0]), top


# --- the fake adb ---------------------------------------------------------------------------------
class FakeAdb:
    """The project's fake adb.exe in %LOCALAPPDATA%\\Android\\Sdk\\platform-tools, where the program
    looks first, and the folder of its answers (FAKE_ADB_DIR; see tests/fake_adb.cpp)."""

    SERIAL = "emulator-5554"

    def __init__(self, user, adb, answers):
        platform_tools = user.unix(user.local_app_data + "\\Android\\Sdk\\platform-tools")
        os.makedirs(platform_tools, exist_ok=True)
        shutil.copy(adb, os.path.join(platform_tools, "adb.exe"))
        self.answers = answers
        os.makedirs(answers, exist_ok=True)
        user.prefix.env["FAKE_ADB_DIR"] = windows_path(answers)

    @staticmethod
    def key(*args):
        return urllib.parse.quote(" ".join(args), safe="._-")

    def answer(self, args, suffix, content):
        with open(os.path.join(self.answers, self.key(*args) + suffix), "wb") as file:
            file.write(content if isinstance(content, bytes) else content.encode())

    def one_emulator(self):
        """One emulator at 960x540 and 160 DPI, with the game installed and a screen capture."""
        serial = self.SERIAL
        self.answer(["devices"], ".stdout", "List of devices attached\n%s\tdevice\n\n" % serial)
        self.answer(["-s", serial, "shell", "wm", "size"], ".stdout", "Physical size: 960x540\n")
        self.answer(["-s", serial, "shell", "wm", "density"], ".stdout", "Physical density: 160\n")
        self.answer(["-s", serial, "shell", "pm", "path", "com.igg.android.doomsdaylastsurvivors"], ".stdout",
                    "package:/data/app/com.igg.android.doomsdaylastsurvivors-1/base.apk\n")
        png = (b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">II", 960, 540)
               + bytes([8, 6, 0, 0, 0]) + bytes(4))
        self.answer(["-s", serial, "exec-out", "screencap", "-p"], ".stdout", png)


def expected_report():
    """The report of a scan against FakeAdb.one_emulator(). The memory figure is the prefix's own,
    as GlobalMemoryStatusEx gives it (Wine takes it from the kernel's MemTotal)."""
    with open("/proc/meminfo") as meminfo:
        total = next(int(line.split()[1]) * 1024 for line in meminfo if line.startswith("MemTotal:"))
    gb = "{:.1f}".format(total / 1073741824)
    enough = total >= 8589934592
    status = "PASS" if enough else "WARNING"
    detail = gb + " GB" if enough else gb + " GB; about 8 GB is recommended, more for multiple instances"
    summary = "Compatible setup detected" if enough else "Compatible setup detected (review the warnings)"
    return "\n".join([
        "Velquist Compatibility Check",
        summary,
        "",
        "[PASS] Windows 64-bit: Windows 64-bit",
        "[%s] System memory: %s" % (status, detail),
        "[PASS] ADB client: Found",
        "[PASS] Connected emulators: 1",
        "[PASS] Emulator 1 profile: 960x540 at 160 DPI",
        "[PASS] Emulator 1 game installation: Doomsday: Last Survivors detected",
        "[PASS] Emulator 1 screen capture: 960x540 PNG captured",
        "[PASS] Compatibility result: 1 emulator instance(s) passed the preflight checks",
        "",
        "This local preflight does not run the bot or upload diagnostic data.",
        "Passing does not guarantee future game compatibility or account safety.",
    ])


# --- the program ----------------------------------------------------------------------------------
class Program:
    """A download started as Explorer starts it, from its own folder (or, with cwd, from another
    working folder, and with args, as a shortcut or a command prompt may), with Qt's messages (and, with trace,
    the plugin loader's tracing) written to a file of its own."""

    def __init__(self, prefix, exe_unix, exe_windows, log_base, env=None, trace=True, cwd=None, args=()):
        self.log = log_base + ".err"
        environment = dict(prefix.env)
        # Wine hands WINEQT_X on to the program as QT_X; without a console, Qt's messages would
        # go to the debugger.
        if trace:
            environment.update(WINEQT_FORCE_STDERR_LOGGING="1", WINEQT_DEBUG_PLUGINS="1")
            # Wine's own record of each DLL loaded, which reaches the log also from a program
            # that the one-file launcher starts: from Wine 10 on, such a grandchild gets no
            # standard handles (as on Windows), so Qt's messages of it are lost.
            environment.update(WINEDEBUG="-all,+loaddll")
        environment.update(env or {})
        with open(log_base + ".out", "wb") as out, open(self.log, "wb") as err:
            self.process = subprocess.Popen([WINE, exe_windows, *args], cwd=cwd or os.path.dirname(exe_unix),
                                            env=environment, stdout=out, stderr=err)
        self.started = now()
        self.ended = None

    def running(self):
        return self.process.poll() is None

    def wait(self, seconds):
        """The exit status once the process has ended (within seconds), else None."""
        try:
            status = self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            return None
        if self.ended is None:
            self.ended = now()
        return status

    def stop(self):
        if self.running():
            self.process.kill()
            self.process.wait()

    def output(self):
        try:
            with open(self.log, "rb") as file:
                data = file.read()
        except OSError:
            return ""
        # Qt writes its messages in the ANSI code page when they are not UTF-8.
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            text = data.decode("cp1252", "replace")
        return text.replace("\r", "")


_TRACING = re.compile(r'^qt\.core\.|^[ {}]|^$|^"[^"]*" (un)?loaded library|^[0-9a-f]+:trace:loaddll:')


def qt_messages(programs):
    """Qt's messages of the programs, less the plugin loader's own tracing and blank lines."""
    lines = []
    for program in programs:
        lines += [line for line in program.output().split("\n") if not _TRACING.search(line)]
    return lines


def wine_trace_text(text):
    """text as Wine's traces write a wide string: backslash and quote escaped, other characters
    outside printable ASCII as a backslash and four hexadecimal digits."""
    out = []
    for char in text:
        if char in '\\"':
            out.append("\\" + char)
        elif " " <= char <= "~":
            out.append(char)
        else:
            out.append("\\%04x" % ord(char))
    return "".join(out)


def loaded_from(programs, folder_windows, plugin):
    """Whether Qt, or else Wine, reported loading the plugin (e.g. platforms/qwindows.dll) from
    folder's plugins."""
    by_qt = ('"%s/plugins/%s" loaded library' % (folder_windows.replace("\\", "/"), plugin)).lower()
    path = "%s\\plugins\\%s" % (folder_windows, plugin.replace("/", "\\"))
    by_wine = ('Loaded L"%s"' % wine_trace_text(path)).lower()
    outputs = (program.output().lower() for program in programs)
    return any(by_qt in output or by_wine in output for output in outputs)


# --- a session, and the cases of a check ----------------------------------------------------------
class Session:
    """What a check runs Windows programs in: a private display, a Wine prefix of its own on it (a
    copy of template, else a new one) and a work folder, with every program started in it and
    what is to be undone at the end (cleanups, undone last first). close() ends all of it: the
    programs, every process of the prefix, the cleanups, the display. A case may put its figures
    so far in figures: run_cases() prints them with its result."""

    def __init__(self, work, screen=SCREEN, template=None):
        self.work = work
        self.programs = []
        self.cleanups = []
        self.figures = None
        self.prefix = None
        self.display = Display(screen)
        try:
            path = os.path.join(work, "prefix")
            self.prefix = template.copy(path, self.display) if template else Prefix.new(path, self.display)
        except BaseException:
            self.display.close()
            raise

    def start(self, exe_unix, exe_windows, env=None, trace=True, cwd=None, args=()):
        """Starts a program as Program does, its messages kept in the work folder."""
        program = Program(self.prefix, exe_unix, exe_windows,
                          os.path.join(self.work, "program.%d" % len(self.programs)), env, trace, cwd, args)
        self.programs.append(program)
        return program

    def messages(self):
        """Qt's messages of every program started, less the tracing and blank lines."""
        return [line for line in qt_messages(self.programs) if line.strip()]

    def close(self):
        for program in self.programs:
            program.stop()
        if self.prefix:
            self.prefix.kill()
        for cleanup in reversed(self.cleanups):
            cleanup()
        self.display.close()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()


def run_cases(tool, names, run, screen_of=None, label_of=None):
    """Runs the named cases one after another, each in a Session of its own: a copy of one prefix
    made new for them all, on a display of screen_of(name) (SCREEN when not given). run(name,
    session) is the case: it returns what it found, in a few words, or raises CheckFailed when the
    case failed, Skipped when it cannot run here. Prints one line for each case, "TOOL: LABEL:"
    (the name, or label_of(name)) and the case's figures, then its result and time, or what went
    wrong and the programs' last messages; then how many passed. Returns the exit status: 1 when
    a case failed, else 0."""
    started = now()
    base = tempfile.mkdtemp(prefix="kestrune-%s." % tool, dir=os.environ.get("TMPDIR", "/tmp"))
    template = None
    try:
        display = Display()
        try:
            template = Prefix.new(os.path.join(base, "template"), display)
            template.kill()
        finally:
            display.close()
        passed = [_run_case(tool, name, label_of(name) if label_of else name, run, template, base,
                            screen_of(name) if screen_of else SCREEN) for name in names]
    except CheckFailed as failure:
        print("%s: %s" % (tool, failure), file=sys.stderr)
        return 1
    finally:
        if template:
            template.kill()
        shutil.rmtree(base, ignore_errors=True)
    print("%s: %d of %d case(s) passed in %.0f s" % (tool, sum(passed), len(passed), now() - started), flush=True)
    return 0 if all(passed) else 1


def _run_case(tool, name, label, run, template, base, screen):
    work = tempfile.mkdtemp(prefix=name + ".", dir=base)
    started = now()
    session = None

    def head():
        return "%s: %s: %s" % (tool, label, session.figures + ": " if session and session.figures else "")
    try:
        session = Session(work, screen, template)
        result = run(name, session)
        print("%s%s (%.0f s)" % (head(), result, now() - started), flush=True)
        return True
    except Skipped as skip:
        print("%sskipped: %s" % (head(), skip), flush=True)
        return True
    except CheckFailed as failure:
        print("%sFAILED: %s (%.0f s)" % (head(), failure, now() - started), file=sys.stderr, flush=True)
        messages = session.messages() if session else []
        if messages:
            print("---- the program's messages ----\n" + "\n".join(messages[-40:]), file=sys.stderr, flush=True)
        return False
    finally:
        if session:
            session.close()
        shutil.rmtree(work, ignore_errors=True)


# --- the command ----------------------------------------------------------------------------------
def session(argv):
    parser = argparse.ArgumentParser(prog="winecheck.py session")
    parser.add_argument("--screen", default=SCREEN)
    parser.add_argument("--keep-server", action="store_true")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args(argv)
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if not command:
        parser.error("no command")
    work = tempfile.mkdtemp(prefix="kestrune-wine.", dir=os.environ.get("TMPDIR", "/tmp"))
    try:
        with Session(work, options.screen) as wine_session:
            if options.keep_server:
                wine_session.prefix.keep_server()
            child = subprocess.Popen(command, env=wine_session.prefix.env)
            try:
                return child.wait()
            except KeyboardInterrupt:
                child.send_signal(signal.SIGINT)
                return child.wait()
    except CheckFailed as failure:
        print("winecheck: %s" % failure, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if sys.argv[1:2] == ["session"]:
        sys.exit(session(sys.argv[2:]))
    print("usage: winecheck.py session [--screen WxHxD] [--keep-server] -- COMMAND [ARGUMENT...]",
          file=sys.stderr)
    sys.exit(2)
