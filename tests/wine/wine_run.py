#!/usr/bin/python3
"""tools/wine-run.sh.in, CTest's emulator for the Windows build, run with stand-ins for Wine's
loader and server that behave as Wine does where it matters here: wineboot writes system.reg
early and returns while its session's server still runs, the prefix is whole only once that
server has ended, and a program started in a half-made prefix ends at once with status 53,
saying nothing (Wine's loader when a DLL cannot be found, its messages off).

    wine_run.py [WINE_RUN_SH_IN]    (default: tools/wine-run.sh.in beside this project)

Needs bash, flock and timeout; no Wine.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TEMPLATE = os.path.join(ROOT, "tools", "wine-run.sh.in")

# wineboot: system.reg at once, back after BOOT_RETURNS s, its server ending at SERVER_ENDS s.
BOOT_RETURNS, SERVER_ENDS = 0.6, 1.5
STAND_IN_WINE = r"""#!/bin/bash
if [[ "$1" == wineboot ]]; then
    echo boot >>"$STUB/boots"
    if [[ -f "$STUB/fail-boot" ]]; then echo "wineboot: the services did not start" >&2; exit 3; fi
    (sleep %(server_ends)s; touch "$WINEPREFIX/whole") </dev/null >/dev/null 2>&1 &
    echo $! >"$STUB/server"
    : >"$WINEPREFIX/system.reg"
    sleep %(boot_returns)s
    exit 0
fi
[[ -f "$WINEPREFIX/whole" ]] || exit 53
case "$1" in
    silent-*) exit "${1#silent-}" ;;
    saying-*) echo "a word"; exit "${1#saying-}" ;;
esac
echo "ran $1"
""" % {"server_ends": SERVER_ENDS, "boot_returns": BOOT_RETURNS}
STAND_IN_SERVER = r"""#!/bin/bash
[[ "$1" == -w ]] || exit 2
while [[ -f "$STUB/server" ]] && kill -0 "$(cat "$STUB/server")" 2>/dev/null; do sleep 0.02; done
"""


class WineRun(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kestrune-wine-run-test.")
        self.stub = os.path.join(self.folder, "stub")
        os.makedirs(self.stub)
        for name, text in (("wine", STAND_IN_WINE), ("wineserver", STAND_IN_SERVER)):
            with open(os.path.join(self.stub, name), "w") as file:
                file.write(text)
            os.chmod(os.path.join(self.stub, name), 0o755)
        with open(TEMPLATE) as file:
            script = file.read()
        for key, value in (("KESTRUNE_WINEPREFIX", os.path.join(self.folder, "build", "wine-prefix")),
                           ("KESTRUNE_WINEPATH", "Z:\\qt\\bin"), ("KESTRUNE_WINE", os.path.join(self.stub, "wine")),
                           ("KESTRUNE_WINESERVER", os.path.join(self.stub, "wineserver"))):
            script = script.replace("@%s@" % key, value)
        self.script = os.path.join(self.folder, "build", "wine-run.sh")
        os.makedirs(os.path.dirname(self.script))
        with open(self.script, "w") as file:
            file.write(script)
        os.chmod(self.script, 0o755)
        self.env = {k: v for k, v in os.environ.items() if k != "KESTRUNE_WINEPREFIX"}
        self.env.update(STUB=self.stub, TMPDIR=self.folder)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, program):
        return subprocess.Popen([self.script, program], env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def run_one(self, program):
        process = self.start(program)
        out, err = process.communicate(timeout=60)
        return process.returncode, out.decode(), err.decode()

    def boots(self):
        path = os.path.join(self.stub, "boots")
        return open(path).read().count("boot") if os.path.exists(path) else 0

    def test_runs_started_while_the_prefix_is_made_wait_for_it_whole(self):
        # Started before wineboot writes system.reg, after it, after wineboot returned, and while
        # its session's server still runs: each must run in the whole prefix.
        runs = []
        started = time.monotonic()
        for at in (0, 0.05, 0.3, 0.5, 0.8, 1.1, 1.3):
            time.sleep(max(0.0, started + at - time.monotonic()))
            runs.append(self.start("program-%g" % at))
        for at, run in zip((0, 0.05, 0.3, 0.5, 0.8, 1.1, 1.3), runs):
            out, err = run.communicate(timeout=60)
            self.assertEqual((run.returncode, out.decode(), err.decode()), (0, "ran program-%g\n" % at, ""),
                             "the run started %g s after the first" % at)
        self.assertEqual(self.boots(), 1)
        self.assertEqual(self.run_one("later"), (0, "ran later\n", ""))
        self.assertEqual(self.boots(), 1)

    def test_a_program_ended_without_a_word_is_explained(self):
        cases = [
            # program, status, the line on standard error (None: none)
            ("silent-53", 53, "ended under Wine with status 53 and printed nothing: 0xC0000135, a DLL that the "
                              "program imports was not found (WINEDEBUG=err+module names it)"),
            ("silent-123", 123, "status 123 and printed nothing: 0xC000007B"),
            ("silent-137", 137, "status 137 and printed nothing: Wine's process was ended by signal 9 (KILL)"),
            ("silent-1", 1, "silent-1 ended under Wine with status 1 and printed nothing\n"),
            ("silent-0", 0, None),
            ("saying-53", 53, None),
        ]
        for program, status, line in cases:
            with self.subTest(program=program):
                code, out, err = self.run_one(program)
                self.assertEqual(code, status)
                if line is None:
                    self.assertEqual(err, "")
                else:
                    self.assertIn(line, err)
                    self.assertEqual(err.count("\n"), 1, err)
        self.assertEqual(self.boots(), 1)

    def test_a_prefix_that_could_not_be_made_fails_every_run_saying_why(self):
        open(os.path.join(self.stub, "fail-boot"), "w").close()
        why = "failed: wineboot -i ended with status 3; it said: wineboot: the services did not start"
        for _ in range(2):
            code, out, err = self.run_one("program")
            self.assertEqual((code, out), (1, ""))
            self.assertIn(why, err)
        self.assertEqual(self.boots(), 1)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        TEMPLATE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
