#!/usr/bin/env bash
# Closing the window during a scan, on the real program, many times over.
#
#   .ci/soak.sh [RUNS]    RUNS rounds (default 20)
#
# Each round starts the program on a private Xvfb display with the project's fake adb as the
# only `adb` on PATH, its `devices` answer sleeping for 30 s; clicks "Run compatibility check"
# with the XTest extension, waits until the fake has been called, then asks the window to close
# as a window manager does. A round passes when the program exits with status 0 within a second
# of the close request, with no abort or sanitizer message on standard error and no process
# left alive (see bench/bench_window.cpp). The display has no session bus (tools/xvfb.sh), so
# nothing but the program itself can leave a process behind.
#
# Before the rounds, a self-check: one round with a leaky stand-in, the real program started by
# a script that first leaves a detached process behind (as an adb server does), must fail with
# exactly that one process counted; otherwise the soak could not see a leak and fails.
#
# Builds what it needs in build-bench (SOAK_BUILD_DIR to change it) and installs what it lacks
# with apt-get.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SOAK_BUILD_DIR:-$root/build-bench}"
runs="${1:-20}"
started=$SECONDS

bash "$root/tools/deps.sh" xvfb libx11-dev libxtst-dev >/dev/null

mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BENCH=ON -DBUILD_TESTING=OFF \
    >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
nice cmake --build "$build" -j"$(nproc)" --target compatibility_entry bench_window bench_fake_adb \
    >"$build/build.log" 2>&1 || { tail -n 60 "$build/build.log"; exit 1; }

# shellcheck source=SCRIPTDIR/../tools/xvfb.sh
source "$root/tools/xvfb.sh"
start_xvfb
unset QT_QPA_PLATFORM

leaky="$build/soak-leaky-stand-in.sh"
printf '%s\n' '#!/bin/sh' '# Leaves a detached process behind, then becomes the real program.' \
    '( sleep 600 </dev/null >/dev/null 2>&1 & )' "exec '$build/VelquistCompatibilityCheck' \"\$@\"" >"$leaky"
chmod +x "$leaky"
check_status=0
check=$("$build/bench/bench_window" close 1 "$leaky" "$build/bench/bench_fake_adb") || check_status=$?
if [ "$check_status" -eq 1 ] && grep -q "processes left 1 (sleep): FAILED" <<<"$check"; then
    echo "soak: self-check: the one process a leaky stand-in left behind was caught"
else
    echo "$check"
    echo "soak: FAILED: the self-check did not catch exactly the one process a leaky stand-in left behind"
    exit 1
fi

status=0
"$build/bench/bench_window" close "$runs" "$build/VelquistCompatibilityCheck" "$build/bench/bench_fake_adb" || status=$?
echo "soak: $((SECONDS - started)) s in all"
if [ "$status" -ne 0 ]; then
    echo "soak: FAILED"
    exit 1
fi
echo "soak: all $runs closes during a scan were clean"
