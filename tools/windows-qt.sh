#!/usr/bin/env bash
# windows-qt.sh: makes the Qt for Windows that the Windows stage of the tests builds against
# (tools/test-windows.sh): Qt 6 (qtbase, then qtsvg) cross-built for 64-bit Windows
# (x86_64-w64-mingw32) with Debian's MinGW-w64 in the posix thread model, from Debian's own source
# package qt6-base and Qt SVG's source, at the same version as the host Qt whose moc, rcc and uic it
# uses (6.4.2 on Debian 12). Never run by the tests themselves: about an hour on two cores.
#
# Usage (idempotent: a finished step is skipped when run again; uses sudo for apt-get when not root):
#   bash tools/windows-qt.sh
#   KESTRUNE_WINDOWS_QT=<printed prefix> bash tools/test-windows.sh
# Settings (environment):
#   WQT_ROOT      work folder for sources, build trees and logs          (default: build-windows-qt-src/)
#   QT_PREFIX     where the Windows Qt is installed                      (default: $WQT_ROOT/qt-mingw)
#   JOBS          parallel compile jobs                                  (default: nproc)
#   QTSVG_SOURCE  a qtsvg 6.4.2 source tarball or folder, used when `apt-get source qt6-svg`
#                 cannot fetch Debian's source (some archives lack it); default: the copy in
#                 ../shared/windows-qt/ when there is one.
#   QT_TARBALL    when set to a path, also pack the installed prefix with `tar -cJf` there.
#
# What it builds (release, shared libraries): QtCore, QtGui, QtWidgets, QtTest, the windows,
# offscreen and minimal platform plugins, the Windows styles, the ico/gif image plugins; then QtSvg,
# QtSvgWidgets, the svg image-format plugin and the svg icon engine. Off: OpenGL, Vulkan, Direct2D,
# tablet, network, sql, printsupport, dbus, concurrent, xml, jpeg, ICU, zstd, examples and tests.
# Bundled zlib, libpng, PCRE2, HarfBuzz, double-conversion and FreeType (the offscreen platform
# plugin, on which the GUI tests run, needs FreeType). One source fix on top of Debian's patches
# (step 2).
set -euo pipefail

project_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WQT_ROOT="${WQT_ROOT:-$project_root/build-windows-qt-src}"
# Debian 12's archive may not serve the qt6-svg source; a copy of Qt's own 6.4.2 source of it may
# lie in the shared folder beside the project.
shared_svg="$project_root/../shared/windows-qt/qtsvg-everywhere-src-6.4.2.tar.xz"
[[ -n "${QTSVG_SOURCE:-}" || ! -f "$shared_svg" ]] || QTSVG_SOURCE="$shared_svg"
QT_PREFIX="${QT_PREFIX:-$WQT_ROOT/qt-mingw}"
JOBS="${JOBS:-$(nproc)}"
SRC="$WQT_ROOT/src"
BUILD="$WQT_ROOT/build"
LOGS="$WQT_ROOT/logs"
QT_VERSION_WANTED="6.4.2"
SUDO=()
[[ $(id -u) -eq 0 ]] || SUDO=(sudo)
APT=("${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=1200)

say() { printf '\n== %s [%s]\n' "$*" "$(date +%H:%M:%S)"; }
die() { printf 'build-qt-mingw: %s\n' "$*" >&2; exit 1; }
timed() { # timed NAME COMMAND...: runs the command, logs to $LOGS/NAME.log, records the wall time
    local name="$1"; shift
    local t0=$(date +%s) rc=0
    echo "   \$ $*"
    "$@" >"$LOGS/$name.log" 2>&1 || rc=$?
    local secs=$(( $(date +%s) - t0 ))
    echo "$name $secs" >>"$LOGS/times.txt"
    if (( rc != 0 )); then
        tail -n 60 "$LOGS/$name.log" >&2
        die "$name failed (exit $rc) after ${secs}s; full log: $LOGS/$name.log"
    fi
    echo "   done in ${secs}s (log: $LOGS/$name.log)"
}

mkdir -p "$SRC" "$BUILD" "$LOGS"

# --- 1. package sources and tools ---------------------------------------------------------------
say "1. Debian source packages (deb-src) and build tools"
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
        echo "   adding /etc/apt/sources.list.d/debian-src.sources (deb-src twin of debian.sources)"
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
            "${SUDO[@]}" tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
    elif [[ -f /etc/apt/sources.list ]]; then
        echo "   adding /etc/apt/sources.list.d/debian-src.list (deb-src twin of sources.list)"
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
            "${SUDO[@]}" tee /etc/apt/sources.list.d/debian-src.list >/dev/null
    else
        die "no /etc/apt/sources.list.d/debian.sources nor /etc/apt/sources.list to derive deb-src from"
    fi
    stamp_update=1
fi
packages=(dpkg-dev xz-utils perl cmake ninja-build
          g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
          qt6-base-dev qt6-base-dev-tools qt6-svg-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [[ -n "${stamp_update:-}" || ${#missing[@]} -gt 0 || ! -f "$LOGS/.apt-updated" ]]; then
    timed apt-update "${APT[@]}" update
    touch "$LOGS/.apt-updated"
fi
if (( ${#missing[@]} )); then
    echo "   installing: ${missing[*]}"
    timed apt-install "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=1200 install -y --no-install-recommends "${missing[@]}"
fi

host_qt="$(dpkg-query -W -f='${Version}' qt6-base-dev)"
echo "   host Qt (qt6-base-dev): $host_qt"
[[ "$host_qt" == "$QT_VERSION_WANTED"* ]] || die "host Qt is $host_qt, this script is written for $QT_VERSION_WANTED"

# --- 2. sources ---------------------------------------------------------------------------------
say "2. sources in $SRC"
cd "$SRC"
qtbase_src="$(ls -d "$SRC"/qt6-base-"$QT_VERSION_WANTED"*/ 2>/dev/null | head -n1 || true)"
if [[ -z "$qtbase_src" ]]; then
    # --download-only then dpkg-source: one failing package must not stop the other's unpacking.
    timed apt-source-qtbase "${APT[@]}" source --download-only "qt6-base=$host_qt"
    timed unpack-qtbase dpkg-source -x "$(ls "$SRC"/qt6-base_"$QT_VERSION_WANTED"*.dsc | head -n1)"
    qtbase_src="$(ls -d "$SRC"/qt6-base-"$QT_VERSION_WANTED"*/ | head -n1)"
fi
qtbase_src="${qtbase_src%/}"
echo "   qtbase: $qtbase_src (Debian patches applied by dpkg-source)"
# One fix on top: Qt 6.4.2 compiles QWindowsDirectWriteFontDatabase into QtGui only when direct2d is
# on, but the windows platform plugin uses it whenever directwrite3 is on; with direct2d off,
# qwindows.dll fails to link (undefined QWindowsDirectWriteFontDatabase::QWindowsDirectWriteFontDatabase()).
fix="$qtbase_src/src/plugins/platforms/windows/qwindowsintegration.cpp"
if ! grep -q 'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)' "$fix"; then
    sed -i 's|^#if QT_CONFIG(directwrite3)$|#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d) // Gui builds QWindowsDirectWriteFontDatabase only with direct2d|' "$fix"
    echo "   patched $fix (directwrite3 font database only with direct2d)"
fi
[[ $(grep -c 'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)' "$fix") -eq 2 ]] || die "could not patch $fix"

qtsvg_src="$(ls -d "$SRC"/qt6-svg-"$QT_VERSION_WANTED"*/ "$SRC"/qtsvg-everywhere-src-"$QT_VERSION_WANTED"/ 2>/dev/null | head -n1 || true)"
if [[ -z "$qtsvg_src" ]]; then
    svg_version="$(apt-cache showsrc qt6-svg | sed -n 's/^Version: //p' | grep "^$QT_VERSION_WANTED" | head -n1 || true)"
    if [[ -n "$svg_version" ]] && "${APT[@]}" source --download-only "qt6-svg=$svg_version" >"$LOGS/apt-source-qtsvg.log" 2>&1; then
        timed unpack-qtsvg dpkg-source -x "$(ls "$SRC"/qt6-svg_"$QT_VERSION_WANTED"*.dsc | head -n1)"
    elif [[ -n "${QTSVG_SOURCE:-}" ]]; then
        echo "   apt-get source qt6-svg failed (see $LOGS/apt-source-qtsvg.log); using QTSVG_SOURCE=$QTSVG_SOURCE"
        if [[ -d "$QTSVG_SOURCE" ]]; then
            cp -a "$QTSVG_SOURCE" "$SRC/qtsvg-everywhere-src-$QT_VERSION_WANTED"
        else
            mkdir -p "$SRC/qtsvg-everywhere-src-$QT_VERSION_WANTED"
            tar -xf "$QTSVG_SOURCE" -C "$SRC/qtsvg-everywhere-src-$QT_VERSION_WANTED" --strip-components=1
        fi
    else
        tail -n 5 "$LOGS/apt-source-qtsvg.log" >&2 || true
        die "cannot fetch the qt6-svg source package; pass a qtsvg $QT_VERSION_WANTED source as QTSVG_SOURCE=..."
    fi
    qtsvg_src="$(ls -d "$SRC"/qt6-svg-"$QT_VERSION_WANTED"*/ "$SRC"/qtsvg-everywhere-src-"$QT_VERSION_WANTED"/ 2>/dev/null | head -n1 || true)"
fi
qtsvg_src="${qtsvg_src%/}"
grep -q "QT_REPO_MODULE_VERSION \"$QT_VERSION_WANTED\"" "$qtsvg_src/.cmake.conf" ||
    die "$qtsvg_src is not qtsvg $QT_VERSION_WANTED"
echo "   qtsvg:  $qtsvg_src"

# --- 3. toolchain file --------------------------------------------------------------------------
# Kept inside the prefix: Qt's installed qt.toolchain.cmake chain-loads it by this path.
mkdir -p "$QT_PREFIX"
toolchain="$QT_PREFIX/mingw-w64-x86_64-posix.cmake"
cp "$project_root/tools/mingw-w64-x86_64.cmake" "$toolchain"
echo "   $toolchain"

# --- 4. qtbase ----------------------------------------------------------------------------------
qtbase_options=(
    -G Ninja
    -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
    -DCMAKE_INSTALL_PREFIX="$QT_PREFIX"
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_pkg_config=OFF
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF
    -DFEATURE_direct2d=OFF -DFEATURE_tabletevent=OFF -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF
    -DFEATURE_jpeg=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF
)
if [[ -f "$QT_PREFIX/lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake" && -f "$QT_PREFIX/plugins/platforms/qwindows.dll" && -f "$BUILD/.qtbase-installed" ]]; then
    say "4. qtbase: already installed in $QT_PREFIX, skipped"
else
    say "4. qtbase: configure, build ($JOBS jobs), install"
    [[ -f "$BUILD/qtbase/CMakeCache.txt" ]] ||
        timed qtbase-configure cmake -S "$qtbase_src" -B "$BUILD/qtbase" "${qtbase_options[@]}"
    timed qtbase-build cmake --build "$BUILD/qtbase" --parallel "$JOBS"
    timed qtbase-install cmake --install "$BUILD/qtbase"
    touch "$BUILD/.qtbase-installed"
fi

# --- 5. qtsvg -----------------------------------------------------------------------------------
if [[ -f "$QT_PREFIX/lib/cmake/Qt6Svg/Qt6SvgConfig.cmake" && -f "$QT_PREFIX/plugins/imageformats/qsvg.dll" && -f "$BUILD/.qtsvg-installed" ]]; then
    say "5. qtsvg: already installed in $QT_PREFIX, skipped"
else
    say "5. qtsvg: configure (through the new prefix's qt-cmake), build, install"
    [[ -f "$BUILD/qtsvg/CMakeCache.txt" ]] ||
        timed qtsvg-configure "$QT_PREFIX/bin/qt-cmake" -S "$qtsvg_src" -B "$BUILD/qtsvg" -G Ninja \
            -DCMAKE_BUILD_TYPE=Release -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
    timed qtsvg-build cmake --build "$BUILD/qtsvg" --parallel "$JOBS"
    timed qtsvg-install cmake --install "$BUILD/qtsvg"
    touch "$BUILD/.qtsvg-installed"
fi

# --- 6. what came out ---------------------------------------------------------------------------
say "6. result"
for f in bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll bin/Qt6Test.dll bin/Qt6Svg.dll \
         plugins/platforms/qwindows.dll plugins/imageformats/qsvg.dll plugins/iconengines/qsvgicon.dll; do
    [[ -f "$QT_PREFIX/$f" ]] || die "missing $QT_PREFIX/$f"
    echo "   ok  $f"
done
echo "   prefix size: $(du -sh "$QT_PREFIX" | cut -f1)"
if [[ -n "${QT_TARBALL:-}" ]]; then
    t0=$(date +%s)
    tar -C "$(dirname "$QT_PREFIX")" -cJf "$QT_TARBALL" "$(basename "$QT_PREFIX")"
    echo "   $QT_TARBALL: $(du -h "$QT_TARBALL" | cut -f1) ($(( $(date +%s) - t0 ))s to pack)"
fi
echo "   step times (s):"; sed 's/^/     /' "$LOGS/times.txt" 2>/dev/null || true
echo "Qt for Windows (MinGW-w64) is in $QT_PREFIX; use it with:"
echo "   KESTRUNE_WINDOWS_QT=$QT_PREFIX bash tools/test-windows.sh"
