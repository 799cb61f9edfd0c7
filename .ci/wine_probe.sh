#!/usr/bin/env bash
# The Windows-only code on a Win32 API: cross-builds tests/wine (host probe, icon and version
# resources, CREATE_NO_WINDOW child start) with MinGW-w64 and runs it under Wine in a fresh,
# temporary prefix; then compiles the command runner's Windows branch against the Qt headers
# with the Windows compiler, and builds packaging.cmake's Windows branch with stand-ins for Qt,
# as far as both can go without a Qt built for Windows.
#
# Non-interactive and quiet: tool output goes to a log that is printed only when a step fails.
# Installs what it lacks with apt-get (CI runs as root on a fresh Debian 12). Every Wine call has a
# time limit, so a stuck Wine fails the step instead of hanging CI.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/kestrune-wine.XXXXXX")"
log="$work/log"
: >"$log"
started=$(date +%s.%N)

span() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }

fail() {
    echo "wine_probe: $*" >&2
    echo "---- log ----" >&2
    tail -n 200 "$log" >&2 || true
    exit 1
}

wineserver_bin=""
cleanup() {
    if [[ -n "$wineserver_bin" && -d "$work/prefix" ]]; then
        WINEPREFIX="$work/prefix" timeout 30 "$wineserver_bin" -k >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# --- tools ---------------------------------------------------------------------------------------

# Wine's loader and server: the project's one rule (tools/wine-find.sh).
source "$root/tools/wine-find.sh"

find_qt_headers() {
    local dir
    for dir in /usr/include/*/qt6 /usr/include/qt6; do
        if [[ -f "$dir/QtCore/qprocess.h" ]]; then
            echo "$dir"
            return
        fi
    done
}

missing=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || missing+=(g++-mingw-w64-x86-64-posix)
command -v x86_64-w64-mingw32-windres >/dev/null || missing+=(binutils-mingw-w64-x86-64)
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || command -v make >/dev/null || missing+=(ninja-build)
wine_find || missing+=(wine64)
/usr/bin/python3 -c 'import pefile' 2>/dev/null || missing+=(python3-pefile)
[[ -n "$(find_qt_headers)" ]] || missing+=(qt6-base-dev)
if ((${#missing[@]})); then
    echo "wine_probe: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >>"$log" 2>&1 || fail "apt-get update failed"
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >>"$log" 2>&1 ||
        fail "apt-get install ${missing[*]} failed"
fi
wine_find || fail "after installing: $wine_problem"
wine_bin="$wine"
wineserver_bin="$wineserver"
qt_headers="$(find_qt_headers)"
[[ -n "$qt_headers" ]] || fail "no Qt 6 headers after installing"
install_done=$(date +%s.%N)

# --- cross-build ---------------------------------------------------------------------------------

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
nice cmake -S "$root/tests/wine" -B "$work/build" "${generator[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/tools/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release >>"$log" 2>&1 || fail "configuring tests/wine failed"
nice cmake --build "$work/build" >>"$log" 2>&1 || fail "cross-building tests/wine failed"
build_done=$(date +%s.%N)

# --- run under Wine ------------------------------------------------------------------------------

unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$work/prefix"
export WINEDEBUG=-all
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=" # no Mono or Gecko installer prompts
mkdir -p "$WINEPREFIX"

timeout -k 10 300 "$wine_bin" wineboot -i >>"$log" 2>&1 || fail "wineboot -i failed or timed out"
prefix_done=$(date +%s.%N)

status=0
timeout -k 10 120 "$wine_bin" "$work/build/windows_checks.exe" 2>>"$log" || status=$?
((status == 0)) || fail "windows_checks.exe failed under Wine (exit status $status)"
run_done=$(date +%s.%N)

# --- the command runner's Windows branch ---------------------------------------------------------
# No Qt built for Windows is available here, so this compiles (without linking) the runner with the
# Windows compiler against this machine's Qt 6 headers, where Q_OS_WIN selects the Windows
# declarations of QProcess. It checks the CREATE_NO_WINDOW modifier against the real
# QProcess::CreateProcessArguments; it is not a Windows build of the program.
runner="$root/kestrune/preflight/command_runner.cpp"
runner_flags=(-std=c++20 -I"$root" -I"$qt_headers" -I"$qt_headers/QtCore" -Wall -Wextra -Wno-attributes)
x86_64-w64-mingw32-g++-posix "${runner_flags[@]}" -E "$runner" -o "$work/runner.ii" 2>>"$log" ||
    fail "preprocessing the command runner for Windows failed"
grep -q 'process\.setCreateProcessArgumentsModifier' "$work/runner.ii" ||
    fail "the command runner's Windows branch is not compiled for Windows"
nice x86_64-w64-mingw32-g++-posix "${runner_flags[@]}" -fsyntax-only "$runner" >>"$log" 2>&1 ||
    fail "the command runner's Windows branch does not compile for Windows"
syntax_done=$(date +%s.%N)

# --- packaging.cmake's Windows branch ------------------------------------------------------------
# Built for Windows with stand-ins for Qt's parts (tests/wine/packaging): the product-named WIN32
# executable must carry the resources, and the install must stop at the plugin check because the
# stand-in deploys no Qt plugins.
nice cmake -S "$root/tests/wine/packaging" -B "$work/packaging" "${generator[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/tools/mingw-w64-x86_64.cmake" >>"$log" 2>&1 ||
    fail "configuring packaging.cmake for Windows failed"
nice cmake --build "$work/packaging" >>"$log" 2>&1 || fail "building with packaging.cmake for Windows failed"
# Its headers, read with python3-pefile as the download checks read theirs.
pe_status=0
/usr/bin/python3 - "$work/packaging/VelquistCompatibilityCheck.exe" 2>>"$log" <<'EOF' || pe_status=$?
import sys
import pefile
try:
    pe = pefile.PE(sys.argv[1], fast_load=True)
except pefile.PEFormatError as error:
    print(error, file=sys.stderr)
    sys.exit(1)
if pe.OPTIONAL_HEADER.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]:
    sys.exit(2)
pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
sys.exit(0 if resources and resources.entries else 3)
EOF
case $pe_status in
    0) ;;
    2) fail "the executable is not a Windows GUI program" ;;
    3) fail "the executable has no resources" ;;
    *) fail "cannot read the Windows executable's headers" ;;
esac
if cmake --install "$work/packaging" --prefix "$work/dist" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >>"$log"
    fail "the install did not notice that no Qt plugins were deployed"
fi
cat "$work/install.log" >>"$log"
grep -q 'Deployment left out the Qt plugin' "$work/install.log" ||
    fail "the install failed, but not at the plugin check"
packaging_done=$(date +%s.%N)

echo "wine_probe: passed in $(span "$started" "$packaging_done") s:" \
    "tools $(span "$started" "$install_done") s," \
    "cross-build $(span "$install_done" "$build_done") s," \
    "fresh Wine prefix $(span "$build_done" "$prefix_done") s," \
    "checks under Wine $(span "$prefix_done" "$run_done") s," \
    "runner compile check $(span "$run_done" "$syntax_done") s," \
    "packaging check $(span "$syntax_done" "$packaging_done") s"
