#!/usr/bin/env bash
# Builds the benchmarks in Release (build-bench, or BENCH_BUILD_DIR) and runs them all, printing
# for each figure the median of several runs next to its reference, measured in the same run.
#
#   bench/run.sh
#
#   [1] _run of /bin/true per call, against posix_spawn + waitpid
#   [2] a headless scan against the fake adb, against the same commands started by a bare
#       posix_spawn (the fake's own run times as context)
#   [3] cold start of the program to its window's first paint, against a bare main window and
#       against the floor: the same widgets and style sheet and nothing else
#   [4] closing the window during a scan: close request to process exit, processes left
#   [5] a 4K-screenshot-sized and a 120 MiB capture through _run: throughput, peak memory
#   [6] a child outliving its time-out: deadline to the call's return
#
# Figures [3] and [4] drive the real program on a private Xvfb display. Installs what it lacks
# with apt-get. Other load on the machine shows in the figures: run it on a quiet machine.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
started=$SECONDS

bash "$root/tools/deps.sh" xvfb libx11-dev libxtst-dev >/dev/null

mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRUNE_BENCH=ON -DBUILD_TESTING=OFF \
    >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
nice cmake --build "$build" -j"$(nproc)" --target compatibility_entry bench_runner bench_scan bench_window \
    bench_bare_window bench_floor_window bench_fake_adb bench_fake_child \
    >"$build/build.log" 2>&1 || { tail -n 60 "$build/build.log"; exit 1; }

# shellcheck source=SCRIPTDIR/../tools/xvfb.sh
source "$root/tools/xvfb.sh"
start_xvfb
unset QT_QPA_PLATFORM

bin="$build/bench"
echo "Machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(nproc) cores," \
    "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), Linux $(uname -r)," \
    "load average $(cut -d ' ' -f 1-3 /proc/loadavg) at start"
echo "$("$bin/bench_runner" about), $(c++ --version | head -n 1), Release build; X display: Xvfb"
echo
"$bin/bench_runner" spawn
"$bin/bench_scan"
"$bin/bench_window" startup 15 "$build/VelquistCompatibilityCheck" "$bin/bench_floor_window" "$bin/bench_bare_window"
echo "  (target: program / floor <= 1.10)"
"$bin/bench_window" close 10 "$build/VelquistCompatibilityCheck" "$bin/bench_fake_adb" \
    | grep -v -e '^close-mid-scan:' -e ': ok$' || echo "  (a round failed: see its line above)"
"$bin/bench_runner" capture
"$bin/bench_runner" timeout
echo
echo "load average $(cut -d ' ' -f 1-3 /proc/loadavg) at the end; $((SECONDS - started)) s in all"
