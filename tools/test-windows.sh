#!/usr/bin/env bash
# The Windows stage of the test command: cross-builds the program and its whole test suite for
# 64-bit Windows with MinGW-w64, runs every test under Wine in a fresh Wine prefix, makes the two
# downloads (the ZIP and the one-file launcher, left in dist/), starts the program from each in a
# new Wine prefix, driving it with the mouse on a private X display, and checks code signing with a
# throwaway certificate.
#
# It needs a Qt for Windows (MinGW-w64, the same version as the host's Qt, whose moc, rcc and uic
# it uses): the folder named by KESTRUNE_WINDOWS_QT, or else the prebuilt archive in
# ../shared/windows-qt/, unpacked once into build-windows-qt/. With neither, it prints one line
# saying so and how to get one (bash tools/windows-qt.sh), and succeeds.
#
#   bash tools/test-windows.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
started=$(date +%s)
mark() { echo "windows: $* ($(($(date +%s) - started)) s)"; }

# --- a Qt for Windows -----------------------------------------------------------------------------
archive="$root/../shared/windows-qt/qt-6.4.2-mingw-w64-x86_64.tar.xz"
qt=""
if [[ -n "${KESTRUNE_WINDOWS_QT:-}" ]]; then
    qt="$(realpath "$KESTRUNE_WINDOWS_QT")"
    [[ -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ]] ||
        { echo "windows: KESTRUNE_WINDOWS_QT=$KESTRUNE_WINDOWS_QT holds no Qt 6 (no lib/cmake/Qt6)" >&2; exit 1; }
elif [[ -f "$archive" ]]; then
    qt="$root/build-windows-qt/qt-6.4.2-mingw-w64-x86_64"
    stamp="$root/build-windows-qt/unpacked-from"
    if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$(stat -c '%s %Y' "$archive")" ]]; then
        rm -rf "$root/build-windows-qt"
        mkdir -p "$root/build-windows-qt"
        tar -xJf "$archive" -C "$root/build-windows-qt"
        stat -c '%s %Y' "$archive" >"$stamp"
    fi
else
    echo "windows: skipped: no Qt for Windows at hand (set KESTRUNE_WINDOWS_QT=DIR to a Qt built for" \
        "MinGW-w64, or make one with: bash tools/windows-qt.sh, about an hour)"
    exit 0
fi

# The host's moc, rcc and uic must be those of the Windows Qt's version. Checked before anything
# is installed for the stage, so that a machine that cannot run it installs nothing for it.
bash tools/deps.sh >/dev/null # the host's Qt
host_cmake="$(dirname "$(dirname "$(find /usr/lib -path '*/cmake/Qt6/Qt6ConfigVersion.cmake' -print -quit)")")"
version_of() {
    sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)")$/\1/p' "$1/Qt6/Qt6ConfigVersionImpl.cmake" "$1/Qt6/Qt6ConfigVersion.cmake" 2>/dev/null |
        head -n 1
}
host_version="$(version_of "$host_cmake")"
windows_version="$(version_of "$qt/lib/cmake")"
if [[ -z "$host_version" || "$host_version" != "$windows_version" ]]; then
    echo "windows: skipped: this machine's Qt is $host_version, the Qt for Windows is $windows_version;" \
        "the cross build needs both at one version (set KESTRUNE_WINDOWS_QT to a Qt $host_version for" \
        "MinGW-w64, e.g. made with: bash tools/windows-qt.sh)"
    exit 0
fi

# --- tools ----------------------------------------------------------------------------------------
bash tools/deps.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 xvfb xdotool xclip \
    x11-utils python3-pil nsis osslsigncode openssl >/dev/null

mark "Qt $windows_version for Windows in $qt"

# --- cross build ----------------------------------------------------------------------------------
build="$root/build-windows"
nice cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/tools/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" >/dev/null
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
wineserver=/usr/lib/wine/wineserver64
[[ -x "$wineserver" ]] || wineserver="$(command -v wineserver64 || command -v wineserver)"
WINEPREFIX="$build/wine-prefix" timeout 60 "$wineserver" -k >/dev/null 2>&1 || true
((status == 0)) || { echo "windows: tests failed under Wine" >&2; exit 1; }
mark "tests passed under Wine"

# --- the download ---------------------------------------------------------------------------------
rm -rf "$root/dist/"*.zip
mkdir -p "$root/dist"
(cd "$build" && cpack -G ZIP -B "$build/package" >/dev/null)
cp "$build/package/"*.zip "$root/dist/"
zip_file="$(ls "$root/dist/"*.zip)"
mark "$(basename "$zip_file"): $(($(stat -c %s "$zip_file") / 1024)) KiB"

rm -f "$root/dist/"*.exe
bash tools/onefile.sh "$build" "$root/dist"
onefile="$(ls "$root/dist/"VelquistCompatibilityCheck-*.exe)"
mark "$(basename "$onefile"): $(($(stat -c %s "$onefile") / 1024)) KiB"

bash tests/wine/downloaded_folder.sh --zip "$zip_file" --adb "$build/fake_adb.exe" \
    ${KESTRUNE_WINDOWS_SCREENSHOT:+--screenshot "$KESTRUNE_WINDOWS_SCREENSHOT"}
bash tests/wine/downloaded_folder.sh --zip "$zip_file" --adb "$build/fake_adb.exe" --close-during-scan
mark "the unpacked ZIP passed"
for mode in "" --close-during-scan --two-at-once --killed --crash; do
    bash tests/wine/downloaded_folder.sh --onefile "$onefile" --adb "$build/fake_adb.exe" $mode
done
mark "the one file passed"
bash tests/wine/onefile_signing.sh "$build"
mark "passed"
