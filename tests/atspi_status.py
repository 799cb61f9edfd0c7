#!/usr/bin/python3
"""What a screen reader hears from the window's status line, checked through AT-SPI.

Starts a private D-Bus session bus with the accessibility bus launcher on it, a private Xvfb
display and the program (Qt's xcb platform, accessibility always on) with the project's fake adb
first on its PATH, answering for one emulator. Then, as a screen reader would, over AT-SPI:
  - finds the program's status line, a label, and checks that its accessible name is the text it
    shows, not a fixed word;
  - listens for object:announcement and object:property-change:accessible-name events, presses
    "Run compatibility check" through the button's action interface, and waits for the status
    line to tell the scan's result: with Qt 6.8 or later an announcement carrying the final
    status text, with Qt 6.4 to 6.7 a change of its name to that text;
  - checks that the label's name is then the final status text.
On Linux the "Windows 64-bit" check fails, so every scan here ends with the status
"Some requirements need attention.".

Usage: atspi_status.py PROGRAM FAKE_ADB [--timeout SECONDS]
Prints one line of what it saw and exits 0, or one sentence of what was wrong and exits 1.
Everything it starts is ended before it exits, also on failure or when it is interrupted.
Needs Debian's python3 with python3-gi and gir1.2-atspi-2.0, dbus-daemon, at-spi2-core, Xvfb and
Qt's xcb platform plugin (Debian ships it in libqt6gui6).
"""
import argparse
import ctypes
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import warnings

# The private display, started as every Python check starts one (tools/xvfb.py).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
import xvfb  # noqa: E402

START_STATUS = "Start LDPlayer and open the game before running the check."
FINAL_STATUS = "Some requirements need attention."
FIXED_NAME = "Status"
RUN_BUTTON = "Run compatibility check"
ANNOUNCEMENT = "object:announcement"
NAME_CHANGE = "object:property-change:accessible-name"
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
STARTUP_SECONDS = 20  # each service and the program's window


class CheckFailed(Exception):
    """One sentence of what was wrong."""


def quoted(text):
    return '"' + text + '"'


def ended_how(process):
    code = process.returncode
    return "killed by signal %d" % -code if code < 0 else "with status %d" % code


def seconds_since(start):
    return time.monotonic() - start


# --- the processes --------------------------------------------------------------------------------
PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
libc = ctypes.CDLL(None, use_errno=True)


def end_with_parent():
    """In a started process: its own process group, and killed should this check die first."""
    os.setsid()
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Processes:
    """What this check started, each in its own process group; end() ends them all, latest first,
    and reaps whatever their children left (this process is their subreaper)."""

    def __init__(self):
        self.started = []
        libc.prctl(PR_SET_CHILD_SUBREAPER, 1)

    def start(self, name, argv, env, **options):
        try:
            process = subprocess.Popen(argv, env=env, preexec_fn=end_with_parent, stdin=subprocess.DEVNULL,
                                       **options)
        except OSError as error:
            raise CheckFailed("could not start %s (%s): %s" % (name, argv[0], error.strerror))
        self.started.append((name, process))
        return process

    def end(self):
        for _, process in reversed(self.started):
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.killpg(process.pid, sig)
                except ProcessLookupError:
                    pass
                try:
                    process.wait(5)
                    break
                except subprocess.TimeoutExpired:
                    continue
            # The rest of its group (the accessibility bus and registry of the launcher).
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                time.sleep(0.05)


def read_line(fd, what, seconds):
    """The first line written to the pipe fd, waiting at most seconds."""
    data = b""
    deadline = time.monotonic() + seconds
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise CheckFailed("%s did not start within %d s" % (what, seconds))
        chunk = os.read(fd, 4096)
        if not chunk:
            raise CheckFailed("%s ended before it started" % what)
        data += chunk
    return data.split(b"\n", 1)[0].decode().strip()


def start_xvfb(processes, env):
    try:
        _, name = xvfb.start("1280x1024x24", STARTUP_SECONDS,
                             popen=lambda argv, **options: processes.start("Xvfb", argv, env, **options))
    except xvfb.XvfbFailed as failure:
        raise CheckFailed(str(failure))
    return name


def start_session_bus(processes, env, folder):
    read_end, write_end = os.pipe()
    try:
        processes.start("the D-Bus session bus",
                        ["dbus-daemon", "--session", "--nofork", "--address=unix:dir=" + folder,
                         "--print-address=%d" % write_end],
                        env, pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        write_end = None
        return read_line(read_end, "the D-Bus session bus", STARTUP_SECONDS)
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)


def accessibility_bus(session_address):
    """The address of the accessibility bus that the launcher keeps, once it answers on the
    session bus; the launcher is not started by D-Bus activation."""
    from gi.repository import Gio, GLib
    session = Gio.DBusConnection.new_for_address_sync(
        session_address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    deadline = time.monotonic() + STARTUP_SECONDS
    try:
        while True:
            try:
                reply = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                          GLib.VariantType("(s)"), Gio.DBusCallFlags.NO_AUTO_START, 2000, None)
                return reply.unpack()[0]
            except GLib.Error:
                if time.monotonic() > deadline:
                    raise CheckFailed("the AT-SPI bus launcher did not answer on the session bus within %d s"
                                      % STARTUP_SECONDS)
                time.sleep(0.1)
    finally:
        session.close_sync(None)


# --- the fake adb ---------------------------------------------------------------------------------
def fake_adb(folder, program):
    """A folder holding the fake adb as "adb", and the folder of its answers: one emulator at
    960x540 and 160 DPI with the game installed and a screen capture (see tests/fake_adb.cpp)."""
    tools = os.path.join(folder, "bin")
    answers = os.path.join(folder, "adb-answers")
    os.makedirs(tools)
    os.makedirs(answers)
    shutil.copy(program, os.path.join(tools, "adb"))

    def answer(args, content):
        key = urllib.parse.quote(" ".join(args), safe="._-")
        with open(os.path.join(answers, key + ".stdout"), "wb") as file:
            file.write(content)

    serial = "emulator-5554"
    answer(["devices"], b"List of devices attached\n%s\tdevice\n\n" % serial.encode())
    answer(["-s", serial, "shell", "wm", "size"], b"Physical size: 960x540\n")
    answer(["-s", serial, "shell", "wm", "density"], b"Physical density: 160\n")
    answer(["-s", serial, "shell", "pm", "path", "com.igg.android.doomsdaylastsurvivors"],
           b"package:/data/app/com.igg.android.doomsdaylastsurvivors-1/base.apk\n")
    answer(["-s", serial, "exec-out", "screencap", "-p"],
           b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">II", 960, 540)
           + bytes([8, 6, 0, 0, 0]) + bytes(4))
    return tools, answers


# --- AT-SPI ---------------------------------------------------------------------------------------
def name_of(accessible):
    """The name as the program gives it now, not as libatspi last cached it."""
    accessible.clear_cache()
    return accessible.get_name()


def find_application(Atspi, pid, program):
    deadline = time.monotonic() + STARTUP_SECONDS
    while time.monotonic() < deadline:
        if program.poll() is not None:
            raise CheckFailed("the program ended %s before its window was on the AT-SPI bus" % ended_how(program))
        desktop = Atspi.get_desktop(0)
        for index in range(desktop.get_child_count()):
            try:
                application = desktop.get_child_at_index(index)
                if application is not None and application.get_process_id() == pid \
                        and application.get_child_count() > 0:
                    return application
            except Exception:  # an application still registering, or gone
                continue
        time.sleep(0.1)
    raise CheckFailed("the program's window did not appear on the AT-SPI bus within %d s" % STARTUP_SECONDS)


def descendants(accessible):
    for index in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(index)
        if child is not None:
            yield child
            yield from descendants(child)


def find_status_and_button(Atspi, application):
    status = button = None
    for accessible in descendants(application):
        role = accessible.get_role()
        name, description = accessible.get_name(), accessible.get_description()
        if role == Atspi.Role.PUSH_BUTTON and name == RUN_BUTTON:
            button = accessible
        elif role != Atspi.Role.PUSH_BUTTON and (START_STATUS in (name, description)
                                                 or (role == Atspi.Role.LABEL and name == FIXED_NAME)):
            status = accessible
    if button is None:
        raise CheckFailed("the window has no push button named " + quoted(RUN_BUTTON))
    if status is None:
        raise CheckFailed("nothing in the window is named or described " + quoted(START_STATUS))
    name = status.get_name()
    if name == FIXED_NAME:
        raise CheckFailed("the status line's accessible name is the fixed word %s, not its text %s"
                          % (quoted(FIXED_NAME), quoted(START_STATUS)))
    if name != START_STATUS:
        raise CheckFailed("the status line's accessible name is %s, not its text %s"
                          % (quoted(name), quoted(START_STATUS)))
    if status.get_role() != Atspi.Role.LABEL:
        raise CheckFailed("the status line's role is %s, not label (static text)" % status.get_role_name())
    return status, button


def press(button):
    """Presses the button as a screen reader does: its "Press" action, else its first."""
    with warnings.catch_warnings():  # get_action_name is deprecated, but libatspi 2.46 has no other
        warnings.simplefilter("ignore", DeprecationWarning)
        names = [button.get_action_name(index) for index in range(button.get_n_actions())]
    if not names:
        raise CheckFailed("the button %s has no AT-SPI action" % quoted(RUN_BUTTON))
    index = names.index("Press") if "Press" in names else 0
    if not button.do_action(index):
        raise CheckFailed("the button %s did not take its %s action" % (quoted(RUN_BUTTON), names[index]))


def toolkit_version(application):
    text = application.get_toolkit_version() or ""
    try:
        return tuple(int(part) for part in text.split(".")[:2]), text
    except ValueError:
        raise CheckFailed("the program gives no readable toolkit version (%s)" % quoted(text))


def run_check(program, adb, timeout, keep=False):
    start = time.monotonic()
    try:
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
    except (ImportError, ValueError) as error:
        raise CheckFailed("libatspi cannot be used from this Python (python3-gi, gir1.2-atspi-2.0): %s" % error)
    folder = tempfile.mkdtemp(prefix="atspi-status-")
    processes = Processes()
    atspi = None
    try:
        runtime = os.path.join(folder, "runtime")
        home = os.path.join(folder, "home")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(home)
        # Nothing of the machine's desktop session: its own home, buses and display.
        env = {name: value for name, value in os.environ.items()
               if not name.startswith(("DBUS_", "AT_SPI_", "XDG_", "QT_", "WAYLAND_", "GTK_", "GSETTINGS"))
               and name not in ("DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "NO_AT_BRIDGE")}
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   GSETTINGS_BACKEND="memory")
        env["DISPLAY"] = start_xvfb(processes, env)
        env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(processes, env, folder)
        processes.start("the AT-SPI bus launcher", [LAUNCHER, "--launch-immediately"], env,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env["AT_SPI_BUS_ADDRESS"] = accessibility_bus(env["DBUS_SESSION_BUS_ADDRESS"])

        # This process is the screen reader: libatspi reads the buses from the environment.
        os.environ.update({name: env[name] for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS")})
        if Atspi.init() != 0:
            raise CheckFailed("libatspi did not connect to the private accessibility bus")
        atspi = Atspi

        # Listening from before the program starts, so that it sends these events from its start.
        heard = []  # of the status line: (event type, text it carried or None, the line's name right after)
        loop = GLib.MainLoop()
        watch = {"status": None, "wants": None}

        def on_event(event):
            if watch["status"] is None:
                return
            try:
                if event.source != watch["status"]:
                    return
                carried = event.any_data if isinstance(event.any_data, str) else None
                heard.append((event.type, carried, name_of(event.source)))
            except Exception:
                return
            if watch["wants"](heard[-1]):
                loop.quit()

        listener = Atspi.EventListener.new(on_event)
        for event_type in (ANNOUNCEMENT, NAME_CHANGE):
            if not listener.register(event_type):
                raise CheckFailed("libatspi did not register a listener for " + event_type)

        tools, answers = fake_adb(folder, adb)
        # The program finds the accessibility bus as on a desktop, through the session bus.
        program_env = dict(env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", FAKE_ADB_DIR=answers,
                           PATH=tools + os.pathsep + env.get("PATH", "/usr/bin:/bin"))
        del program_env["AT_SPI_BUS_ADDRESS"]
        with open(os.path.join(folder, "program.log"), "wb") as log:
            program = processes.start("the program", [program], program_env, stdout=log, stderr=log, cwd=home)

        application = find_application(Atspi, program.pid, program)
        version, version_text = toolkit_version(application)
        status, button = find_status_and_button(Atspi, application)

        # Qt 6.8 announces the result; before it, the status line's name change is what is heard.
        announces = version >= (6, 8)
        expected = ANNOUNCEMENT if announces else NAME_CHANGE

        def result_heard(record):
            event_type, carried, name_after = record
            said = carried if carried is not None else name_after
            return event_type == expected and said == FINAL_STATUS

        watch["wants"] = result_heard
        watch["status"] = status
        pressed = time.monotonic()
        press(button)
        if not any(result_heard(record) for record in heard):
            def program_ended():
                if program.poll() is None:
                    return True
                loop.quit()
                return False
            GLib.timeout_add(int(timeout * 1000), loop.quit)
            GLib.timeout_add(200, program_ended)
            Interruption.loop = loop
            loop.run()
            Interruption.check()
        waited = seconds_since(pressed)
        if program.poll() is not None and not any(result_heard(record) for record in heard):
            raise CheckFailed("the program ended %s %.1f s after %s was pressed, before the status line told "
                              "the scan's result" % (ended_how(program), waited, quoted(RUN_BUTTON)))

        result = next((record for record in heard if result_heard(record)), None)
        if result is None:
            of_kind = [record for record in heard if record[0] == expected]
            if not of_kind:
                other = "; it sent only name changes" if heard else ""
                raise CheckFailed("no %s event came from the status line within %d s of pressing %s (Qt %s)%s"
                                  % (expected, timeout, quoted(RUN_BUTTON), version_text, other))
            said = sorted({carried if carried is not None else name for _, carried, name in of_kind})
            raise CheckFailed("the status line's %s events carried %s, never %s (Qt %s)"
                              % (expected, ", ".join(quoted(text) for text in said), quoted(FINAL_STATUS),
                                 version_text))
        name_now = name_of(status)
        if name_now != FINAL_STATUS:
            raise CheckFailed("after the scan the status line's accessible name is %s, not %s"
                              % (quoted(name_now), quoted(FINAL_STATUS)))
        calls = os.path.join(answers, "calls.log")
        if not os.path.exists(calls) or "devices" not in open(calls, encoding="utf-8", errors="replace").read():
            raise CheckFailed("the scan did not ask the fake adb first on its PATH for its devices")
        carried = "carrying " + quoted(result[1]) if result[1] is not None else "then named " + quoted(result[2])
        print("status line: label named %s; after pressing %s, %s %s %.1f s later (Qt %s, %d events of the line: %s); "
              "name now %s; whole check %.1f s"
              % (quoted(START_STATUS), quoted(RUN_BUTTON), expected, carried, waited, version_text, len(heard),
                 ", ".join(event_type.split(":")[-1] for event_type, _, _ in heard), quoted(name_now),
                 seconds_since(start)))
    finally:
        if atspi is not None:
            atspi.exit()
        processes.end()
        if keep:
            print("kept: " + folder, file=sys.stderr)
        else:
            shutil.rmtree(folder, ignore_errors=True)


class Interruption:
    """SIGTERM or SIGINT, as a failure. Raised at once outside GLib's main loop; inside it, where
    an exception would not leave the loop, the loop is ended and the failure raised after it."""
    signal = None
    loop = None

    @classmethod
    def handle(cls, number, frame):
        cls.signal = number
        if cls.loop is not None and cls.loop.is_running():
            cls.loop.quit()
        else:
            cls.check()

    @classmethod
    def check(cls):
        if cls.signal is not None:
            raise CheckFailed("interrupted by signal %d" % cls.signal)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("program", help="the native program built by CMake")
    parser.add_argument("fake_adb", help="the project's fake adb (tests/fake_adb.cpp)")
    parser.add_argument("--timeout", type=float, default=30, help="seconds to wait for the scan's result")
    parser.add_argument("--keep", action="store_true", help="keep the working folder, with the program's messages")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, Interruption.handle)
    signal.signal(signal.SIGINT, Interruption.handle)
    try:
        run_check(os.path.abspath(args.program), os.path.abspath(args.fake_adb), args.timeout, args.keep)
    except CheckFailed as failure:
        print("FAIL: " + str(failure) + ".", file=sys.stderr)
        return 1
    except Exception as error:  # an AT-SPI call that failed, say because the program died
        print("FAIL: the check stopped on %s: %s." % (type(error).__name__, str(error).rstrip(".")), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
