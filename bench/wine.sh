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
#   bash bench/wine.sh
#
# Needs a Qt 6 for Windows of the host Qt's version: KESTRUNE_WINDOWS_QT=DIR, else the one the
# Windows test stage unpacked (build-windows-qt/), else the archive in ../shared/windows-qt/,
# unpacked into the build folder. Builds in build-bench-wine/ (or BENCH_WINE_BUILD_DIR). Rounds:
# BENCH_WINE_ROUNDS (window figures, default 7), BENCH_WINE_CALLS (calls per round of [W1], default
# 10). Installs what it lacks with apt-get. Other load on the machine shows in the figures.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BENCH_WINE_BUILD_DIR:-$root/build-bench-wine}"
rounds="${BENCH_WINE_ROUNDS:-7}"
calls="${BENCH_WINE_CALLS:-10}"
started=$SECONDS
mkdir -p "$build"

# --- a Qt for Windows -----------------------------------------------------------------------------
qt_name=qt-6.4.2-mingw-w64-x86_64
archive="$root/../shared/windows-qt/$qt_name.tar.xz"
if [[ -n "${KESTRUNE_WINDOWS_QT:-}" ]]; then
    qt="$(realpath "$KESTRUNE_WINDOWS_QT")"
elif [[ -f "$root/build-windows-qt/$qt_name/lib/cmake/Qt6/Qt6Config.cmake" ]]; then
    qt="$root/build-windows-qt/$qt_name"
elif [[ -f "$archive" ]]; then
    qt="$build/$qt_name"
    [[ -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ]] || tar -xJf "$archive" -C "$build"
else
    echo "wine.sh: no Qt for Windows: set KESTRUNE_WINDOWS_QT=DIR (make one with bash tools/windows-qt.sh)" >&2
    exit 1
fi
[[ -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ]] || { echo "wine.sh: $qt holds no Qt 6" >&2; exit 1; }

bash "$root/tools/deps.sh" g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 xvfb twm >/dev/null
host_cmake="$(dirname "$(dirname "$(find /usr/lib -path '*/cmake/Qt6/Qt6ConfigVersion.cmake' -print -quit)")")"
cross=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/tools/mingw-w64-x86_64.cmake"
    -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake")

# --- the program's folder and the benchmark programs ----------------------------------------------
build_step() { # NAME LOG COMMAND...: runs the command, shows the log's end if it fails
    local name="$1" log="$2"
    shift 2
    "$@" >"$log" 2>&1 || { tail -n 40 "$log" >&2; echo "wine.sh: $name failed (log: $log)" >&2; exit 1; }
}
build_step "configuring the program" "$build/program-configure.log" \
    cmake -S "$root" -B "$build/program" "${cross[@]}" -DBUILD_TESTING=OFF
build_step "building the program" "$build/program-build.log" \
    nice cmake --build "$build/program" -j2 --target compatibility_entry
build_step "configuring bench/wine" "$build/bench-configure.log" \
    cmake -S "$root/bench/wine" -B "$build/bench" "${cross[@]}" -DKESTRUNE_SOURCE_DIR="$root"
build_step "building bench/wine" "$build/bench-build.log" nice cmake --build "$build/bench" -j2

folders="$build/folders"
rm -rf "$folders"
build_step "installing the program" "$build/install.log" \
    cmake --install "$build/program" --prefix "$folders/program"
program_exe="$(cd "$folders/program" && ls ./*.exe | head -n 1)"
program_exe="${program_exe#./}"
strip_exe() { x86_64-w64-mingw32-strip --strip-unneeded "$@"; }
# Each reference beside the same DLLs, plugins and qt.conf as the program; the floor also with the
# style sheet's images, which it finds where the program finds them.
deploy_beside_qt() { # FOLDER EXE [with-assets]
    mkdir -p "$folders/$1"
    (cd "$folders/program" && cp -r ./*.dll qt.conf plugins "$folders/$1/")
    [[ "${3:-}" == with-assets ]] && cp -r "$folders/program/kestrune" "$folders/$1/"
    cp "$build/bench/$2" "$folders/$1/"
    strip_exe "$folders/$1/$2"
}
deploy_beside_qt floor bench_wine_floor.exe with-assets
deploy_beside_qt bare-qt bench_wine_bare_qt.exe
deploy_beside_qt runner bench_wine_runner.exe
mkdir -p "$folders/win32"
cp "$build/bench/bench_wine_bare_win32.exe" "$folders/win32/"
cp "$build/bench/bench_wine_child.exe" "$folders/runner/"
cp "$build/bench/bench_wine_window.exe" "$folders/"
strip_exe "$folders/win32/bench_wine_bare_win32.exe" "$folders/runner/bench_wine_child.exe" \
    "$folders/bench_wine_window.exe"

# --- a private display and one new Wine prefix ----------------------------------------------------
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[[ -x "$wine" ]] || wine="$(command -v wine64 || command -v wine)"
[[ -x "$wineserver" ]] || wineserver="$(command -v wineserver64 || command -v wineserver)"
work="$(mktemp -d "${TMPDIR:-/tmp}/kestrune-bench-wine.XXXXXX")"
xvfb_pid="" wm_pid=""
cleanup() {
    [[ -n "$wm_pid" ]] && kill "$wm_pid" 2>/dev/null || true
    WINEPREFIX="$work/prefix" timeout 30 "$wineserver" -k >/dev/null 2>&1 || true
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
exec 8< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r -t 30 -u 8 display || { echo "wine.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display" DBUS_SESSION_BUS_ADDRESS=disabled:
unset WAYLAND_DISPLAY WINEPATH
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
timeout -k 10 300 "$wine" wineboot -i >/dev/null 2>&1 || { echo "wine.sh: wineboot -i failed" >&2; exit 1; }
timeout 60 "$wineserver" -w || true

windows() { printf 'Z:%s' "${1//\//\\}"; }
echo "Machine: $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1), $(nproc) cores," \
    "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), Linux $(uname -r)," \
    "load average $(cut -d ' ' -f 1-3 /proc/loadavg) at start"
echo "$("$wine" --version), Qt $(basename "$qt" | cut -d - -f 2) for Windows, $(x86_64-w64-mingw32-g++-posix --version |
    head -n 1), Release; Xvfb display, one new Wine prefix"
echo

"$wine" "$(windows "$folders/runner/bench_wine_runner.exe")" \
    "$(windows "$folders/runner/bench_wine_child.exe")" 9 "$calls"

programs=(
    "program=$(windows "$folders/program/$program_exe")"
    "floor=$(windows "$folders/floor/bench_wine_floor.exe")"
    "bare-qt=$(windows "$folders/bare-qt/bench_wine_bare_qt.exe")"
    "bare-win32=$(windows "$folders/win32/bench_wine_bare_win32.exe")"
)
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
echo "load average $(cut -d ' ' -f 1-3 /proc/loadavg) at the end; $((SECONDS - started)) s in all"
