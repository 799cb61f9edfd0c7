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
# left alive (see bench/bench_window.cpp). Builds what it needs in build-bench (SOAK_BUILD_DIR
# to change it) and installs what it lacks with apt-get.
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

# shellcheck source=SCRIPTDIR/../bench/xvfb.sh
source "$root/bench/xvfb.sh"
start_xvfb
unset QT_QPA_PLATFORM

status=0
"$build/bench/bench_window" close "$runs" "$build/VelquistCompatibilityCheck" "$build/bench/bench_fake_adb" || status=$?
echo "soak: $((SECONDS - started)) s in all"
if [ "$status" -ne 0 ]; then
    echo "soak: FAILED"
    exit 1
fi
echo "soak: all $runs closes during a scan were clean"
