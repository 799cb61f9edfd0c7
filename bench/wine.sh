#!/usr/bin/env bash
# Benchmarks of the Windows build under Wine, in one command: cross-builds the program (Release,
# MinGW-w64) and the programs of bench/wine/, installs the program's folder as the ZIP holds it,
# starts a private Xvfb display and one new Wine prefix, and prints, each figure a median with its
# reference measured alternately in the same run:
#
#   [W1] one _run of a trivial Windows program against a bare CreateProcessW + WaitForSingleObject
#        of the same program with its pipes read (target: at most 1.15 times);
#   [W2] start to a shown window (and to its first paint) of the installed program, against the
#        floor (the same widgets and style sheet, nothing else), a bare Qt main window deployed
#        beside the same Qt DLLs, and a bare Win32 window without Qt;
#   [W3] a close request to the process's end, against the same references: first on a display
#        without a window manager (as the Windows test stage runs), then again with one (twm).
#
#   bash bench/wine.sh [--help]
#
# Needs a Qt 6 for Windows with host tools of its version, found as the Windows test stage finds it
# (tools/windows-qt-env.sh: KESTRUNE_WINDOWS_QT=DIR with DIR/host or KESTRUNE_WINDOWS_QT_HOST, else
# the Qt 6.8.2 archive in ../shared/windows-qt/). With KESTRUNE_WINDOWS_QT_COMPARE=DIR (host tools in
# DIR/host or KESTRUNE_WINDOWS_QT_COMPARE_HOST, e.g. /usr for a Qt of the host's version), everything
# is also built against that second Qt and measured side by side in the same run: [W1] for each,
# and the window figures with both Qts' programs alternating (names ending in @VERSION).
# Builds in build-bench-wine/ (or BENCH_WINE_BUILD_DIR). Rounds:
# BENCH_WINE_ROUNDS (window figures, default 7), BENCH_WINE_CALLS (calls per round of [W1], default
# 10). Installs what it lacks with apt-get. Other load on the machine shows in the figures.
set -euo pipefail
if [[ "${1:-}" == --help || "${1:-}" == -h ]]; then
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"
    exit 0
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BENCH_WINE_BUILD_DIR:-$root/build-bench-wine}"
rounds="${BENCH_WINE_ROUNDS:-7}"
calls="${BENCH_WINE_CALLS:-10}"
started=$(date +%s)
folders="$build/folders"
mkdir -p "$build"

# The figures are measured in a private display and one new Wine prefix, made as the download
# checks make theirs (tests/wine/winecheck.py session): once built, the script runs itself again
# there with --measure.
if [[ "${1:-}" != --measure ]]; then
    # --- a Qt for Windows, and optionally a second one to compare with ---------------------------
    source "$root/tools/windows-qt-env.sh"
    windows_qt_find || { echo "wine.sh: $windows_qt_problem" >&2; exit 1; }
    bash "$root/tools/deps.sh" g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 xvfb twm >/dev/null
    qts=("$windows_qt_version")
    declare -A cross_of=(["$windows_qt_version"]="$(printf '%q ' "${windows_cross_args[@]}")")
    if [[ -n "${KESTRUNE_WINDOWS_QT_COMPARE:-}" ]]; then
        main_version="$windows_qt_version"
        windows_qt_find_compare() {
            KESTRUNE_WINDOWS_QT="$KESTRUNE_WINDOWS_QT_COMPARE" KESTRUNE_WINDOWS_QT_HOST="${KESTRUNE_WINDOWS_QT_COMPARE_HOST:-}"
            [[ -n "$KESTRUNE_WINDOWS_QT_HOST" ]] || unset KESTRUNE_WINDOWS_QT_HOST
            windows_qt_find
        }
        windows_qt_find_compare || { echo "wine.sh: the Qt to compare with: $windows_qt_problem" >&2; exit 1; }
        [[ "$windows_qt_version" != "$main_version" ]] ||
            { echo "wine.sh: the Qt to compare with is $main_version too" >&2; exit 1; }
        qts+=("$windows_qt_version")
        cross_of["$windows_qt_version"]="$(printf '%q ' "${windows_cross_args[@]}")"
    fi

    # --- the program's folder and the benchmark programs, for each Qt -----------------------------
    build_step() { # NAME LOG COMMAND...: runs the command, shows the log's end if it fails
        local name="$1" log="$2"
        shift 2
        "$@" >"$log" 2>&1 || { tail -n 40 "$log" >&2; echo "wine.sh: $name failed (log: $log)" >&2; exit 1; }
    }
    strip_exe() { x86_64-w64-mingw32-strip --strip-unneeded "$@"; }
    rm -rf "$folders"
    mkdir -p "$folders"
    for version in "${qts[@]}"; do
        eval "cross=(${cross_of[$version]})"
        b="$build/qt-$version" f="$folders/qt-$version"
        mkdir -p "$b"
        build_step "configuring the program (Qt $version)" "$b/program-configure.log" \
            cmake -S "$root" -B "$b/program" "${cross[@]}" -DBUILD_TESTING=OFF
        build_step "building the program (Qt $version)" "$b/program-build.log" \
            nice cmake --build "$b/program" -j2 --target compatibility_entry
        build_step "configuring bench/wine (Qt $version)" "$b/bench-configure.log" \
            cmake -S "$root/bench/wine" -B "$b/bench" "${cross[@]}" -DKESTRUNE_SOURCE_DIR="$root"
        build_step "building bench/wine (Qt $version)" "$b/bench-build.log" nice cmake --build "$b/bench" -j2
        build_step "installing the program (Qt $version)" "$b/install.log" \
            cmake --install "$b/program" --prefix "$f/program"
        # Each reference beside the same DLLs, plugins and qt.conf as the program; the floor also with
        # the style sheet's images, which it finds where the program finds them.
        for reference in floor:bench_wine_floor.exe:with-assets bare-qt:bench_wine_bare_qt.exe: \
            runner:bench_wine_runner.exe:; do
            IFS=: read -r name exe assets <<<"$reference"
            mkdir -p "$f/$name"
            (cd "$f/program" && cp -r ./*.dll qt.conf plugins "$f/$name/")
            [[ "$assets" == with-assets ]] && cp -r "$f/program/kestrune" "$f/$name/"
            cp "$b/bench/$exe" "$f/$name/"
            strip_exe "$f/$name/$exe"
        done
        cp "$b/bench/bench_wine_child.exe" "$f/runner/"
        strip_exe "$f/runner/bench_wine_child.exe"
    done
    # The Qt-free programs once, from the first Qt's build.
    mkdir -p "$folders/win32"
    cp "$build/qt-${qts[0]}/bench/bench_wine_bare_win32.exe" "$folders/win32/"
    cp "$build/qt-${qts[0]}/bench/bench_wine_window.exe" "$folders/"
    strip_exe "$folders/win32/bench_wine_bare_win32.exe" "$folders/bench_wine_window.exe"

    BENCH_WINE_QTS="${qts[*]}" BENCH_WINE_STARTED=$started exec /usr/bin/python3 "$root/tests/wine/winecheck.py" \
        session --screen 1280x1024x24 -- bash "${BASH_SOURCE[0]}" --measure
fi
# --- in the private display and the new Wine prefix --------------------------------------------------
read -r -a qts <<<"$BENCH_WINE_QTS"
started=$BENCH_WINE_STARTED
program_exe="$(cd "$folders/qt-${qts[0]}/program" && ls ./*.exe | head -n 1)"
program_exe="${program_exe#./}"
source "$root/tools/wine-find.sh"
wine_find || { echo "wine.sh: $wine_problem" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/kestrune-bench-wine.XXXXXX")"
wm_pid=""
cleanup() {
    [[ -n "$wm_pid" ]] && kill "$wm_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

windows() { printf 'Z:%s' "${1//\//\\}"; }
echo "Machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(nproc) cores," \
    "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), Linux $(uname -r)," \
    "load average $(cut -d ' ' -f 1-3 /proc/loadavg) at start"
echo "$("$wine" --version), Qt ${qts[*]} for Windows, $(x86_64-w64-mingw32-g++-posix --version |
    head -n 1), Release; Xvfb display, one new Wine prefix"
echo

programs=()
for version in "${qts[@]}"; do
    f="$folders/qt-$version"
    suffix=""
    ((${#qts[@]} == 1)) || suffix="@$version"
    echo "-- [W1] Qt $version:"
    "$wine" "$(windows "$f/runner/bench_wine_runner.exe")" "$(windows "$f/runner/bench_wine_child.exe")" 9 "$calls"
    programs+=(
        "program$suffix=$(windows "$f/program/$program_exe")"
        "floor$suffix=$(windows "$f/floor/bench_wine_floor.exe")"
        "bare-qt$suffix=$(windows "$f/bare-qt/bench_wine_bare_qt.exe")"
    )
done
programs+=("bare-win32=$(windows "$folders/win32/bench_wine_bare_win32.exe")")
echo
echo "-- on a display without a window manager (as the Windows test stage runs):"
"$wine" "$(windows "$folders/bench_wine_window.exe")" "$rounds" 1000 "${programs[@]}"

# The same with a window manager on the display, as on any desktop. twm needs to be told to place
# windows itself and to use the X server's built-in font.
printf '%s\n' 'RandomPlacement' 'UsePPosition "on"' 'TitleFont "fixed"' 'ResizeFont "fixed"' 'MenuFont "fixed"' \
    'IconFont "fixed"' 'IconManagerFont "fixed"' >"$work/twmrc"
twm -f "$work/twmrc" >/dev/null 2>&1 &
wm_pid=$!
sleep 1
kill -0 "$wm_pid" 2>/dev/null || { echo "wine.sh: twm did not start" >&2; exit 1; }
echo
echo "-- the same with a window manager (twm) on the display:"
"$wine" "$(windows "$folders/bench_wine_window.exe")" "$rounds" 1000 "${programs[@]}"

echo
echo "load average $(cut -d ' ' -f 1-3 /proc/loadavg) at the end; $(($(date +%s) - started)) s in all"
