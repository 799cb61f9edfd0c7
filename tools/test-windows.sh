#!/usr/bin/env bash
# The Windows stage of the test command: cross-builds the program and its whole test suite for
# 64-bit Windows with MinGW-w64 and runs every test under Wine in a fresh Wine prefix; makes the
# release from that build with the release's own command (release/release.sh: the source archive,
# the ZIP and the one-file launcher, their SBOMs, checked, the build record and SHA256SUMS, in
# dist/); then tests what it made: reads the program's application manifest back from the ZIP,
# starts the program from each download in a new Wine prefix, driving it with the mouse on a
# private X display, runs it on small screens at 100 to 200 % scaling in Wine's virtual desktop,
# checks code signing with a throwaway certificate, and last builds the downloads and the signed
# ones again from a copy of the source elsewhere, which must come out byte for byte the same
# (release/reproduce.sh).
#
# It needs a Qt for Windows with Linux host tools of its own version (tools/windows-qt-env.sh): the
# folder named by KESTRUNE_WINDOWS_QT, or else the prebuilt Qt 6.8.2 archive in ../shared/windows-qt/,
# unpacked once into build-windows-qt/. The host's own Qt is not used, so the stage runs alike on
# Debian 12 and 13. With no Qt for Windows at all, it prints one line saying so and how to get one
# (bash tools/windows-qt.sh), and succeeds.
#
#   bash tools/test-windows.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
started=$(date +%s)
mark() { echo "windows: $* ($(($(date +%s) - started)) s)"; }

# --- a Qt for Windows -----------------------------------------------------------------------------
# Found and its two halves' versions compared before anything is installed for the stage.
source tools/windows-qt-env.sh
found=0
windows_qt_find || found=$?
if ((found == 1)); then
    echo "windows: skipped: $windows_qt_problem"
    exit 0
elif ((found != 0)); then
    echo "windows: $windows_qt_problem" >&2
    exit 1
fi

# --- tools ----------------------------------------------------------------------------------------
# What the tests under Wine need, and what the release's steps need (release/common.sh).
source release/common.sh
bash tools/deps.sh wine64 xvfb python3-pil python3-xlib fonts-dejavu-core >/dev/null
release_deps >/dev/null
release_npm

mark "Qt $windows_qt_version for Windows in $windows_qt, host tools in $windows_qt_host"

SOURCE_DATE_EPOCH="$(release_epoch)" || exit 1
export SOURCE_DATE_EPOCH

# --- cross build ----------------------------------------------------------------------------------
build="$root/build-windows"
nice cmake -S . -B "$build" "${windows_cross_args[@]}" >/dev/null
if ! nice cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1; then
    grep -v '^\[' "$build/build.log" | tail -n 60 >&2
    echo "windows: the cross build failed (log: $build/build.log)" >&2
    exit 1
fi
mark "built"

# --- the test suite under Wine, in a fresh prefix -------------------------------------------------
rm -rf "$build/wine-prefix" "$build/wine-prefix.lock"
unset DISPLAY WAYLAND_DISPLAY
status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 900 || status=$?
source tools/wine-find.sh
wine_find || { echo "windows: $wine_problem" >&2; exit 1; }
WINEPREFIX="$build/wine-prefix" timeout 60 "$wineserver" -k >/dev/null 2>&1 || true
((status == 0)) || { echo "windows: tests failed under Wine" >&2; exit 1; }
mark "tests passed under Wine"

# --- the release ---------------------------------------------------------------------------------
# Every file of dist/, made by the release's one command from this build: the source archive, the
# two downloads, their SBOMs (checked), the build record and SHA256SUMS. What follows tests them.
bash release/release.sh "$build"
zip_file="$(ls "$root/dist/"*-win64.zip)"
onefile="$(ls "$root/dist/"VelquistCompatibilityCheck-*.exe)"
unpacked="$build/zip-unpacked/$(basename "${zip_file%.zip}")"
mark "made the release"

# Screen readers reach the window through the platform plugin's UI Automation bridge, whose
# providers answer Windows' UI Automation requests for the window: a Qt built without the bridge
# would leave them out.
grep -qa QWindowsUiaMainProvider "$unpacked/plugins/platforms/qwindows.dll" ||
    { echo "windows: the ZIP's qwindows.dll has no UI Automation bridge" >&2; exit 1; }
# The program's application manifest, as Windows reads it from the program in the ZIP: the one the
# build configured, naming every DLL beside the program.
/usr/bin/python3 tests/wine/check_manifest.py "$unpacked/VelquistCompatibilityCheck.exe" --folder "$unpacked" \
    --expected "$build/compatibility_entry.manifest" | tail -n 1

# Every case of the two downloads, each in a new Wine prefix on a private display
# (tests/wine/downloads.py; Debian's python3, which has python3-xlib and python3-pil).
/usr/bin/python3 tests/wine/downloads.py --zip "$zip_file" --onefile "$onefile" --adb "$build/fake_adb.exe" \
    --status-probe "$build/status_probe.exe" --planted-dll "$build/planted_dll.dll" \
    ${KESTRUNE_WINDOWS_SCREENSHOT:+--screenshot "$KESTRUNE_WINDOWS_SCREENSHOT"}
mark "the unpacked ZIP and the one file passed"
# The window on small screens at 100 to 200 % scaling, in Wine's virtual desktop with its taskbar:
# its frame, title bar and buttons inside the work area, and a scan run by clicking them.
/usr/bin/python3 tests/wine/small_screens.py --zip "$zip_file" --adb "$build/fake_adb.exe" \
    --probe "$build/window_probe.exe"
mark "the window fitted small screens"
bash tests/wine/onefile_signing.sh "$build" "$build/signed"
mark "signing checked"

# The same source gives the same bytes: built again elsewhere, the downloads come out identical,
# and the signed ones too, with their detached signatures attached.
bash release/reproduce.sh "$root/dist" "$build/signed"
mark "passed: the downloads reproduced"
