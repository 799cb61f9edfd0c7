"""A private X server for the checks that drive real windows from Python (tests/wine/winecheck.py,
tests/atspi_status.py; the shell's is tools/xvfb.sh): Xvfb on a display number that the server
picks itself (-displayfd), so that no fixed number can meet another server's.

    process, name = xvfb.start("1280x1024x24")   # name is ":N"
    ...
    xvfb.stop(process)
"""
import os
import select
import subprocess
import time


class XvfbFailed(Exception):
    """Xvfb did not come up: one sentence of how."""


def start(screen="1280x1024x24", seconds=30, popen=subprocess.Popen):
    """Starts Xvfb with one screen of the size and depth given (WxHxD) and waits at most seconds
    for it to name its display. popen starts the process (argv and keyword arguments as
    subprocess.Popen takes them), for a caller that keeps its processes in groups of its own.
    Returns the process and the display's name; raises XvfbFailed, the server stopped, when it
    did not come up."""
    read_end, write_end = os.pipe()
    process = None
    try:
        process = popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"],
                        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        write_end = None
        number = b""
        deadline = time.monotonic() + seconds
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([read_end], [], [], left)[0]:
                raise XvfbFailed("Xvfb did not start within %d s" % seconds)
            chunk = os.read(read_end, 64)
            if not chunk:
                raise XvfbFailed("Xvfb ended before it started")
            number += chunk
        if not number.strip().isdigit():
            raise XvfbFailed("Xvfb named no display number but %r" % number.decode(errors="replace"))
        return process, ":" + number.decode().strip()
    except XvfbFailed:
        if process is not None:
            stop(process)
        raise
    finally:
        os.close(read_end)
        if write_end is not None:
            os.close(write_end)


def stop(process, seconds=10):
    """Ends the server (SIGTERM, then SIGKILL after seconds) and reaps it."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(seconds)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
