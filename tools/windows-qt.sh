#!/usr/bin/env bash
# windows-qt.sh: makes the Qt for Windows that the Windows stage of the tests and the Windows
# benchmarks build against (tools/windows-qt-env.sh), the same prefix as the prebuilt archive
# qt-6.8.2-mingw-w64-x86_64.tar.xz: Qt 6.8.2 cross-built for 64-bit Windows (x86_64-w64-mingw32,
# MinGW-w64, posix threads) from Debian 13's own source package qt6-base (Debian's patches, security
# fixes included) and Qt SVG's source, together with the Linux host tools (moc, rcc, uic ...) of the
# same version in host/, which need nothing of the host's Qt and run on Debian 12 and 13 alike.
# Never run by the tests themselves: about 40 minutes on two cores (host tools 10, qtbase 26, qtsvg 1).
#
# Usage (idempotent: a finished step is skipped when run again; uses sudo for apt-get when not root):
#   bash tools/windows-qt.sh
#   KESTRUNE_WINDOWS_QT=<printed prefix> bash tools/test-windows.sh
# Settings (environment):
#   WQT_ROOT      work folder for sources, build trees and logs   (default: build-windows-qt-src/);
#                 the prefix is made in $WQT_ROOT/qt-6.8.2-mingw-w64-x86_64. Its path must hold no
#                 white space (compiler flags carry it).
#   JOBS          parallel compile jobs                           (default: nproc)
#   NICE          niceness of the compiles                        (default: 19)
#   QTBASE_DSC    Debian's qt6-base_6.8.2+dfsg-9+deb13u2.dsc with its tarballs beside it. Optional:
#                 without it the source is fetched from Debian 13 (trixie) with apt-get source,
#                 through a private apt configuration (deb-src lines only) under $WQT_ROOT/apt-trixie.
#   MINGW_COMMON_DEB  Debian 13's mingw-w64-common_12.0.0-5_all.deb (only its four UI Automation
#                 headers are used). Optional: without it the package is fetched from Debian 13 with
#                 apt-get download, through a private apt configuration under $WQT_ROOT/apt-trixie-bin.
#                 Both private configurations name the Debian archive and security archive that the
#                 machine's own apt sources name, mirror or proxy included (release/apt-mirrors.sh);
#                 `sudo apt-get update` must have fetched their lists once.
#   QTSVG_SOURCE  the qtsvg 6.8.0 source tarball (Qt's tag v6.8.0; default: the copy in
#                 ../shared/windows-qt/ when there is one; Qt's own is at
#                 https://download.qt.io/official_releases/qt/6.8/6.8.0/submodules/)
#   QT_TARBALL    when set to a path, also pack the prefix there (one top folder), the same bytes
#                 from any work folder at any time (see "Same bytes" below).
#
# Same bytes from any folder, at any time: the compilers map the work folder to /windows-qt
# (-ffile-prefix-map), the DLLs carry no link time (--no-insert-timestamp), SOURCE_DATE_EPOCH is the
# date of Debian's changelog entry (rcc's resource times, the SPDX documents' "Created:"), text files
# in the prefix name /windows-qt in place of the work folder, and the archive is a tar with sorted
# names, owner 0, fixed modes and times, compressed by xz -6 on one thread.
#
# Two patches on top of Debian's (tools/windows-qt-patches/, copied into $QT_PREFIX/patches/ and applied in
# step 2):
#  1. revert Debian's enable_skip_plugins.patch, so that find_package(Qt6 COMPONENTS Gui) creates the
#     plugin targets (Qt6::QWindowsIntegrationPlugin, Qt6::QSvgPlugin ...) as upstream Qt does; the
#     program's install rules deploy plugins by those targets.
#  2. qwindows-uia-with-mingw-w64-12-headers.patch: the qwindows (and qdirect2d) plugin takes the UI
#     Automation headers of mingw-w64 12 (from Debian 13's mingw-w64-common, sha256-checked, not
#     installed), so that its UI Automation bridge, what Windows screen readers talk to, is built
#     with Debian 12's older MinGW-w64 headers.
# Everything else Debian 12's MinGW-w64 (GCC 12, headers v10) needs is a feature switch (step 5:
# stack protector and stack clash protection off; Direct2D and DirectWrite on).
#
# What the Windows part holds (release, shared): QtCore, QtGui, QtWidgets, QtTest, QtSvg,
# QtSvgWidgets; platform plugins qwindows, qoffscreen, qminimal (and qdirect2d); styles plugin
# qmodernwindowsstyle; image formats svg, ico, gif; the svg icon engine. Off: OpenGL, Vulkan, tablet,
# network, sql, printsupport, dbus, concurrent, xml, jpeg, ICU, zstd, qmake, windeployqt. Bundled
# zlib, libpng, PCRE2, HarfBuzz, FreeType, double-conversion, libb2. SPDX documents of Qt's own build
# in sbom/ and host/sbom/.
set -euo pipefail

project_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Its helpers and patches: in the project (release/apt-mirrors.sh, tools/windows-qt-patches/), or beside
# it as the third-party source archive holds them (apt-mirrors.sh, patches/).
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [[ -f "$project_root/release/apt-mirrors.sh" ]]; then
    # shellcheck source=SCRIPTDIR/../release/apt-mirrors.sh
    source "$project_root/release/apt-mirrors.sh"
    PATCHES="$here/windows-qt-patches"
else
    source "$here/apt-mirrors.sh"
    PATCHES="$here/patches"
fi
WQT_ROOT="$(realpath -m "${WQT_ROOT:-$project_root/build-windows-qt-src}")"
[[ "$WQT_ROOT" != *[[:space:]]* ]] ||
    { echo "windows-qt: the work folder's path holds white space: $WQT_ROOT (set WQT_ROOT=...)" >&2; exit 1; }
[[ -z "${QT_PREFIX:-}" || "$(realpath -m "$QT_PREFIX")" == "$WQT_ROOT/qt-6.8.2-mingw-w64-x86_64" ]] ||
    { echo "windows-qt: QT_PREFIX is no longer a setting: the prefix is \$WQT_ROOT/qt-6.8.2-mingw-w64-x86_64" >&2; exit 1; }
QT_PREFIX="$WQT_ROOT/qt-6.8.2-mingw-w64-x86_64"
# What the work folder is called inside the binaries and text files of the prefix.
MAPPED_ROOT=/windows-qt
JOBS="${JOBS:-$(nproc)}"
NICE="${NICE:-19}"
QTSVG_SOURCE="${QTSVG_SOURCE:-$project_root/../shared/windows-qt/qtsvg-everywhere-src-6.8.0.tar.xz}"
SRC="$WQT_ROOT/src"
BUILD="$WQT_ROOT/build"
LOGS="$WQT_ROOT/logs"
HOST="$QT_PREFIX/host"
QTBASE_VERSION="6.8.2"
QTBASE_DEB_VERSION="6.8.2+dfsg-9+deb13u2"
QTSVG_VERSION="6.8.0"
SUDO=()
[[ $(id -u) -eq 0 ]] || SUDO=(sudo)
APT=("${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=1200)

say() { printf '\n== %s [%s]\n' "$*" "$(date +%H:%M:%S)"; }
die() { printf 'windows-qt: %s\n' "$*" >&2; exit 1; }
timed() { # timed NAME COMMAND...: runs the command, logs to $LOGS/NAME.log, records the wall time
    local name="$1"; shift
    local t0 rc=0 secs
    t0=$(date +%s)
    echo "   \$ $*"
    "$@" >"$LOGS/$name.log" 2>&1 || rc=$?
    secs=$(( $(date +%s) - t0 ))
    echo "$name $secs" >>"$LOGS/times.txt"
    if (( rc != 0 )); then
        tail -n 60 "$LOGS/$name.log" >&2
        die "$name failed (exit $rc) after ${secs}s; full log: $LOGS/$name.log"
    fi
    echo "   done in ${secs}s (log: $LOGS/$name.log)"
}
niced() { nice -n "$NICE" "$@"; }

mkdir -p "$SRC" "$BUILD" "$LOGS" "$QT_PREFIX"

# --- 1. build tools -----------------------------------------------------------------------------
say "1. build tools"
# libssl-dev, zlib1g-dev, libicu-dev and libz-mingw-w64-dev build nothing: the configures look for
# them whatever features they are given, and write what they find into the prefix's configuration
# (the host's OpenSSL, zlib and ICU into host/'s qconfig.h, .pri files and Qt6CoreTargets.cmake;
# MinGW-w64's zlib into mkspecs/qmodule.pri). Installed everywhere, those files come out the same
# on a bare machine as on a developer's, and so does the archive's hash.
packages=(dpkg-dev xz-utils patch perl python3 cmake ninja-build g++
          g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          libssl-dev zlib1g-dev libicu-dev libz-mingw-w64-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if (( ${#missing[@]} )); then
    echo "   installing: ${missing[*]}"
    timed apt-update "${APT[@]}" update
    DEBIAN_FRONTEND=noninteractive timed apt-install "${APT[@]}" install -y --no-install-recommends "${missing[@]}"
fi

# --- 2. sources ---------------------------------------------------------------------------------
say "2. sources in $SRC"
qtbase_src="$SRC/qt6-base-${QTBASE_VERSION}+dfsg"
if [[ ! -f "$qtbase_src/.cmake.conf" ]]; then
    dsc="${QTBASE_DSC:-}"
    if [[ -z "$dsc" ]]; then
        # Debian 13's source package, fetched on Debian 12 through a private apt configuration
        # that names the Debian archive (mirror or proxy) the machine's own apt uses.
        debian_private_apt "$WQT_ROOT/apt-trixie" deb-src trixie || die "$debian_archive_problem"
        (cd "$SRC" && timed apt-source-qtbase "${apt_private[@]}" source --download-only "qt6-base=$QTBASE_DEB_VERSION")
        dsc="$SRC/qt6-base_${QTBASE_DEB_VERSION}.dsc"
    fi
    [[ -f "$dsc" ]] || die "no $dsc"
    dsc="$(realpath "$dsc")"
    for f in "$dsc" "$(dirname "$dsc")"/qt6-base_"${QTBASE_VERSION}"+dfsg.orig.tar.xz \
             "$(dirname "$dsc")"/qt6-base_"${QTBASE_DEB_VERSION}".debian.tar.xz; do
        [[ "$(dirname "$f")" == "$SRC" ]] || cp -n "$f" "$SRC/"
    done
    (cd "$SRC" && timed unpack-qtbase dpkg-source -x "$(basename "$dsc")" "$qtbase_src")
fi
echo "   qtbase: $qtbase_src (Debian's patches applied by dpkg-source)"
# Every time the build writes into the prefix is the date of Debian's changelog entry.
SOURCE_DATE_EPOCH="$(dpkg-parsechangelog -l "$qtbase_src/debian/changelog" -STimestamp)"
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
echo "   SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" +%F))"

# The patches on top of Debian's (kept as files in the prefix, listed in SOURCES.txt).
mkdir -p "$QT_PREFIX/patches"
# apply_patch NAME FILE MARKER: copies tools/windows-qt-patches/NAME to $QT_PREFIX/patches/NAME and
# applies it to qtbase unless FILE already holds MARKER (the patched text).
apply_patch() {
    local name="$1" file="$2" marker="$3"
    cp "$PATCHES/$name" "$QT_PREFIX/patches/$name"
    if ! grep -qF -- "$marker" "$qtbase_src/$file"; then
        patch -d "$qtbase_src" -p1 <"$QT_PREFIX/patches/$name" >/dev/null || die "could not apply $name"
        echo "   applied $name"
    fi
    grep -qF -- "$marker" "$qtbase_src/$file" || die "$name is not in $qtbase_src/$file"
}
# 1. Plugin targets after find_package, as upstream (Debian's distribution default undone).
apply_patch revert-debian-enable_skip_plugins.patch cmake/QtPlugins.cmake.in \
    'set(QT_SKIP_AUTO_PLUGIN_INCLUSION OFF)'
# 2. Qt 6.8's qwindows plugin uses the UI Automation declarations of mingw-w64 11+, which Debian 12's
#    mingw-w64 10 lacks: the plugin (and qdirect2d) gets mingw-w64 12's UI Automation headers, on its
#    own include path only (QT_WINDOWS_UIA_INCLUDE_DIR, below). A source tree unpacked by an earlier
#    version of this script carries qwindows-no-uia-with-mingw-w64-10.patch (bridge left out).
if grep -qF 'QT_WINDOWS_NO_UIA' "$qtbase_src/src/plugins/platforms/windows/CMakeLists.txt"; then
    die "$qtbase_src has the old qwindows-no-uia patch: remove it and $BUILD/qtbase-mingw, then run again"
fi
rm -f "$QT_PREFIX/patches/qwindows-no-uia-with-mingw-w64-10.patch"
apply_patch qwindows-uia-with-mingw-w64-12-headers.patch src/plugins/platforms/windows/CMakeLists.txt \
    'QT_WINDOWS_UIA_INCLUDE_DIR'

# The UI Automation headers of mingw-w64 12 (Debian 13's mingw-w64-common, architecture all), for
# the qwindows/qdirect2d plugins only: the package is not installed, four headers are taken from it.
MINGW_COMMON_DEB_VERSION="12.0.0-5"
MINGW_COMMON_DEB_SHA256="97dce5d0d8aff1cade4786ad4ef5078345477a598829afcac2e7f2fbc5399990"
uia_dir="$SRC/mingw-w64-12-uia"
if [[ ! -f "$uia_dir/include/uiautomationcoreapi.h" ]]; then
    deb="${MINGW_COMMON_DEB:-$SRC/mingw-w64-common_${MINGW_COMMON_DEB_VERSION}_all.deb}"
    if [[ ! -f "$deb" ]]; then
        debian_private_apt "$WQT_ROOT/apt-trixie-bin" deb trixie || die "$debian_archive_problem"
        (cd "$SRC" && timed apt-download-mingw-w64-common "${apt_private[@]}" download "mingw-w64-common=$MINGW_COMMON_DEB_VERSION")
        deb="$SRC/mingw-w64-common_${MINGW_COMMON_DEB_VERSION}_all.deb"
    fi
    [[ -f "$deb" ]] || die "no $deb"
    [[ "$(sha256sum "$deb" | cut -d' ' -f1)" == "$MINGW_COMMON_DEB_SHA256" ]] ||
        die "$deb is not mingw-w64-common $MINGW_COMMON_DEB_VERSION (sha256 differs)"
    [[ "$(dirname "$(realpath "$deb")")" == "$SRC" ]] || cp -n "$deb" "$SRC/"
    uia_tmp="$(mktemp -d)"
    dpkg-deb -x "$deb" "$uia_tmp"
    mkdir -p "$uia_dir/include"
    for h in uiautomation.h uiautomationclient.h uiautomationcore.h uiautomationcoreapi.h; do
        cp "$uia_tmp/usr/share/mingw-w64/include/$h" "$uia_dir/include/$h"
    done
    rm -rf "$uia_tmp"
fi
echo "   UI Automation headers (mingw-w64 $MINGW_COMMON_DEB_VERSION) for qwindows: $uia_dir/include"

qtsvg_src="$SRC/qtsvg-everywhere-src-$QTSVG_VERSION"
if [[ ! -f "$qtsvg_src/.cmake.conf" ]]; then
    [[ -f "$QTSVG_SOURCE" ]] || die "no qtsvg source tarball at $QTSVG_SOURCE (set QTSVG_SOURCE=...)"
    mkdir -p "$qtsvg_src"
    tar -xf "$QTSVG_SOURCE" -C "$qtsvg_src" --strip-components=1
fi
grep -q "QT_REPO_MODULE_VERSION \"$QTSVG_VERSION\"" "$qtsvg_src/.cmake.conf" || die "$qtsvg_src is not qtsvg $QTSVG_VERSION"
echo "   qtsvg:  $qtsvg_src"

# Text files of the prefix name the work folder (the host path in Qt's CMake files, the build
# folder in Qt's SPDX documents ...): it becomes /windows-qt, as in the binaries. Done before Qt SVG
# is built, whose SPDX document records the SHA-1 of qtbase's, and again at the end; consumers of
# the prefix give QT_HOST_PATH themselves.
map_text_files() {
    grep -rlIZF -- "$WQT_ROOT" "$QT_PREFIX" | FROM_ROOT="$WQT_ROOT" TO_ROOT="$MAPPED_ROOT" \
        xargs -0 -r perl -pi -e 's/\Q$ENV{FROM_ROOT}\E/$ENV{TO_ROOT}/g'
}

# The work folder mapped out of everything compiled (__FILE__ in Qt's asserts and warnings, and
# any debug information), and no link time in the DLLs.
map_flags="-ffile-prefix-map=$WQT_ROOT=$MAPPED_ROOT"
no_time=-Wl,--no-insert-timestamp
same_bytes_host=(-DCMAKE_C_FLAGS="$map_flags" -DCMAKE_CXX_FLAGS="$map_flags")
same_bytes_windows=("${same_bytes_host[@]}" -DCMAKE_SHARED_LINKER_FLAGS="$no_time"
                    -DCMAKE_MODULE_LINKER_FLAGS="$no_time" -DCMAKE_EXE_LINKER_FLAGS="$no_time")

# --- 3. host tools (Linux) ----------------------------------------------------------------------
# QtCore and the tools only: no Gui/Widgets (uic and qvkgen need QtCore only, and their
# Qt6WidgetsTools/Qt6GuiTools packages are made anyway), no qmake (off in the cross build too),
# nothing that would tie the tools to host libraries.
host_options=(
    -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX="$HOST"
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_UNITY_BUILD=ON
    -DQT_GENERATE_SBOM=ON -DQT_SBOM_GENERATE_JSON=OFF -DQT_SBOM_VERIFY=OFF
    -DFEATURE_pkg_config=OFF
    -DFEATURE_gui=OFF -DFEATURE_widgets=OFF -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF
    -DFEATURE_dbus=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_testlib=OFF
    -DFEATURE_glib=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_journald=OFF -DFEATURE_lttng=OFF
    -DFEATURE_system_pcre2=OFF -DFEATURE_system_zlib=OFF -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
    -DFEATURE_androiddeployqt=OFF -DFEATURE_qmake=OFF
    "${same_bytes_host[@]}"
    # linked with the RUNPATH they are installed with ($ORIGIN/../lib, which the build tree's
    # layout also serves): rewritten at install, the build folder's longer one left padding
    # whose length is the work folder's
    -DCMAKE_BUILD_WITH_INSTALL_RPATH=ON
)
if [[ -f "$BUILD/.host-installed" && -x "$HOST/libexec/moc" && -f "$HOST/lib/cmake/Qt6HostInfo/Qt6HostInfoConfig.cmake" ]]; then
    say "3. host tools: already installed in $HOST, skipped"
else
    say "3. host tools for Linux: configure, build ($JOBS jobs), install into $HOST"
    [[ -f "$BUILD/qtbase-host/CMakeCache.txt" ]] ||
        timed host-configure niced cmake -S "$qtbase_src" -B "$BUILD/qtbase-host" "${host_options[@]}"
    timed host-build niced cmake --build "$BUILD/qtbase-host" --parallel "$JOBS"
    timed host-install cmake --install "$BUILD/qtbase-host"
    touch "$BUILD/.host-installed"
fi
# The tools must run from wherever the archive is unpacked, with base-system libraries only.
for exe in "$HOST"/libexec/moc "$HOST"/libexec/uic "$HOST"/libexec/rcc "$HOST"/lib/libQt6Core.so.6; do
    [[ -e "$exe" ]] || die "missing $exe"
done
if objdump -p "$HOST/libexec/uic" "$HOST/lib/libQt6Core.so.6" | grep NEEDED |
        grep -vE '(lib(c|m|stdc\+\+|gcc_s|Qt6Core)|ld-linux-x86-64)\.so' ; then
    die "the host tools need more than the base system's libraries (above)"
fi
objdump -p "$HOST/libexec/uic" | grep -q 'RUNPATH *\$ORIGIN/../lib' || die "uic has no \$ORIGIN RUNPATH"

# --- 4. toolchain file --------------------------------------------------------------------------
# The project's own toolchain file, the one its Windows build uses, carried in the prefix.
toolchain="$QT_PREFIX/mingw-w64-x86_64-posix.cmake"
if [[ -f "$project_root/tools/mingw-w64-x86_64.cmake" ]]; then
    cp "$project_root/tools/mingw-w64-x86_64.cmake" "$toolchain"
else
    cp "$here/mingw-w64-x86_64.cmake" "$toolchain"
fi
echo "   toolchain: $toolchain"

# --- 5. qtbase for Windows ----------------------------------------------------------------------
# Switches for Debian 12's MinGW-w64 (GCC 12, headers v10), instead of source patches:
#   stack_clash_protection OFF  -fstack-clash-protection (on by default in 6.8) makes this GCC stop
#                               with "internal compiler error: in i386_pe_seh_unwind_emit" (pcre2).
#   stack_protector OFF         -fstack-protector-strong (on by default in 6.8) links GCC's libssp
#                               here, so every DLL would need libssp-0.dll at run time.
#   direct2d ON, directwrite ON, directwrite3 ON  (6.4.2 had Direct2D off)
#                               Qt 6.8 compiles its DirectWrite font code only with Direct2D on, and
#                               its Windows font code no longer builds without it: direct2d off with
#                               directwrite on fails in qwindowsfontdatabasebase.cpp (unique_ptr of the
#                               incomplete QCustomFontFileLoader), directwrite off fails in
#                               qwindowsfontdatabase_p.h (IDWriteFontFace used unconditionally).
#                               Qt's default (all on) builds with the v10 headers; it adds the
#                               qdirect2d platform plugin, which nothing needs to load.
#   qmake OFF, windeployqt OFF  host tools the Linux host build does not make (a cross build
#                               imports every tool it wants from QT_HOST_PATH).
#   QT_WINDOWS_UIA_INCLUDE_DIR  (patch 2) mingw-w64 12's UI Automation headers, for the qwindows and
#                               qdirect2d plugins only, so that their UI Automation bridge is built.
cross_options=(
    -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX="$QT_PREFIX"
    -DQT_HOST_PATH="$HOST" -DQT_HOST_PATH_CMAKE_DIR="$HOST/lib/cmake"
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_UNITY_BUILD=ON
    -DQT_GENERATE_SBOM=ON -DQT_SBOM_GENERATE_JSON=OFF -DQT_SBOM_VERIFY=OFF
    -DFEATURE_pkg_config=OFF
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF
    -DFEATURE_direct2d=ON -DFEATURE_directwrite=ON -DFEATURE_directwrite3=ON -DFEATURE_tabletevent=OFF
    -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF
    -DFEATURE_jpeg=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_pcre2=OFF
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
    -DFEATURE_qmake=OFF -DFEATURE_windeployqt=OFF
    -DFEATURE_stack_protector=OFF -DFEATURE_stack_clash_protection=OFF
    -DQT_WINDOWS_UIA_INCLUDE_DIR="$uia_dir/include"
    "${same_bytes_windows[@]}"
)
if [[ -f "$BUILD/.qtbase-installed" && -f "$QT_PREFIX/plugins/platforms/qwindows.dll" ]]; then
    say "5. qtbase for Windows: already installed in $QT_PREFIX, skipped"
else
    say "5. qtbase for Windows: configure, build ($JOBS jobs), install"
    [[ -f "$BUILD/qtbase-mingw/CMakeCache.txt" ]] ||
        timed qtbase-configure niced cmake -S "$qtbase_src" -B "$BUILD/qtbase-mingw" "${cross_options[@]}"
    timed qtbase-build niced cmake --build "$BUILD/qtbase-mingw" --parallel "$JOBS"
    timed qtbase-install cmake --install "$BUILD/qtbase-mingw"
    # qmake is off here and in host/: the installed qmake wrappers would call a host qmake that
    # does not exist.
    rm -f "$QT_PREFIX/bin/qmake" "$QT_PREFIX/bin/qmake6"
    touch "$BUILD/.qtbase-installed"
fi

# --- 6. qtsvg -----------------------------------------------------------------------------------
# GNU ld orders a DLL's imports by the paths of the libraries they come from: Qt's import libraries
# are given to it by their path relative to the build folder (a link launcher rewrites the
# prefix's absolute paths), so that the order is the same wherever the work folder is.
relative_link="$BUILD/relative-qt-link.sh"
mkdir -p "$BUILD"
cat >"$relative_link" <<'LINK_EOF'
#!/usr/bin/env bash
# relative-qt-link.sh PREFIX COMMAND...: runs the link command with PREFIX/... arguments made
# relative to the current folder.
prefix="$1"; shift
args=()
for arg in "$@"; do
    if [[ "$arg" == "$prefix"/* ]]; then arg="$(realpath -s -m --relative-to=. "$arg")"; fi
    args+=("$arg")
done
exec "${args[@]}"
LINK_EOF
chmod +x "$relative_link"
qtsvg_options=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF
               -DQT_GENERATE_SBOM=ON -DQT_SBOM_GENERATE_JSON=OFF -DQT_SBOM_VERIFY=OFF
               -DQT_HOST_PATH="$HOST" -DQT_HOST_PATH_CMAKE_DIR="$HOST/lib/cmake"
               -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain"
               -DCMAKE_CXX_LINKER_LAUNCHER="$relative_link;$QT_PREFIX" -DCMAKE_C_LINKER_LAUNCHER="$relative_link;$QT_PREFIX"
               "${same_bytes_windows[@]}")
if [[ -f "$BUILD/.qtsvg-installed" && -f "$QT_PREFIX/plugins/imageformats/qsvg.dll" ]]; then
    say "6. qtsvg: already installed in $QT_PREFIX, skipped"
else
    say "6. qtsvg $QTSVG_VERSION: configure (the new prefix's qt-cmake), build, install"
    map_text_files
    [[ -f "$BUILD/qtsvg/CMakeCache.txt" ]] ||
        timed qtsvg-configure niced "$QT_PREFIX/bin/qt-cmake" -S "$qtsvg_src" -B "$BUILD/qtsvg" "${qtsvg_options[@]}"
    timed qtsvg-build niced cmake --build "$BUILD/qtsvg" --parallel "$JOBS"
    timed qtsvg-install cmake --install "$BUILD/qtsvg"
    touch "$BUILD/.qtsvg-installed"
fi

# --- 7. SOURCES.txt and checks ------------------------------------------------------------------
say "7. SOURCES.txt, checks"
# pkg-config files relative to their own place (Qt writes the build machine's prefix into them).
for pc in "$QT_PREFIX"/lib/pkgconfig/*.pc "$HOST"/lib/pkgconfig/*.pc; do
    [[ -f "$pc" ]] || continue
    sed -i -e "s|^prefix=$QT_PREFIX/host\$|prefix=\${pcfiledir}/../..|" \
           -e "s|^prefix=$QT_PREFIX\$|prefix=\${pcfiledir}/../..|" "$pc"
done
sha() { sha256sum "$1" | cut -d' ' -f1; }
relpaths() { FROM_PREFIX="$QT_PREFIX" FROM_SRC="$SRC" FROM_BUILD="$BUILD" FROM_ROOT="$WQT_ROOT" TO_ROOT="$MAPPED_ROOT" \
    perl -pe 's/\Q$ENV{FROM_PREFIX}\E/<prefix>/g; s/\Q$ENV{FROM_SRC}\E/<src>/g; s/\Q$ENV{FROM_BUILD}\E/<build>/g;
              s/\Q$ENV{FROM_ROOT}\E/$ENV{TO_ROOT}/g'; }
{
    echo "Qt 6.8.2 for x86_64-w64-mingw32 (MinGW-w64 posix threads), with Linux x86_64 host tools in host/."
    echo "Built on Debian 12 with g++-mingw-w64-x86-64-posix $(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix),"
    echo "mingw-w64-x86-64-dev $(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev), g++ $(dpkg-query -W -f='${Version}' g++), cmake $(cmake --version | head -n1 | cut -d' ' -f3)."
    echo "Recipe: tools/windows-qt.sh (in the third-party source archive); SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH."
    echo
    echo "Sources"
    echo "  qt6-base $QTBASE_DEB_VERSION (Debian 13 source package; dpkg-source -x applied Debian's patches)"
    for f in "$SRC"/qt6-base_"$QTBASE_DEB_VERSION".dsc "$SRC"/qt6-base_"$QTBASE_VERSION"+dfsg.orig.tar.xz \
             "$SRC"/qt6-base_"$QTBASE_DEB_VERSION".debian.tar.xz; do
        echo "    $(basename "$f")  sha256 $(sha "$f")"
    done
    echo "    Debian patches applied (debian/patches/series):"
    grep -v '^#' "$qtbase_src/debian/patches/series" | sed '/^$/d; s/^/      /'
    echo "  UI Automation headers for the qwindows/qdirect2d plugins only: uiautomation.h, uiautomationclient.h,"
    echo "  uiautomationcore.h, uiautomationcoreapi.h from Debian 13's mingw-w64-common $MINGW_COMMON_DEB_VERSION (mingw-w64 12)"
    echo "    mingw-w64-common_${MINGW_COMMON_DEB_VERSION}_all.deb  sha256 $MINGW_COMMON_DEB_SHA256"
    echo "  qtsvg $QTSVG_VERSION (Qt's git, tag v$QTSVG_VERSION, commit $(cat "$qtsvg_src/.git-commit" 2>/dev/null || echo a96fa8e059b4e969bc79c57a7328e297df138434))"
    echo "    $(basename "$QTSVG_SOURCE")  sha256 $(sha "$QTSVG_SOURCE")"
    echo
    echo "Patches on top of Debian's (in patches/, applied with patch -p1 in the qtbase source)"
    echo "  revert-debian-enable_skip_plugins.patch: undoes Debian's enable_skip_plugins.patch (the upstream"
    echo "    default QT_SKIP_AUTO_PLUGIN_INCLUSION=OFF), so that plugin targets exist after find_package."
    echo "  qwindows-uia-with-mingw-w64-12-headers.patch: the qwindows (and qdirect2d) platform plugin takes"
    echo "    the UI Automation headers from the folder given as QT_WINDOWS_UIA_INCLUDE_DIR (mingw-w64 12's,"
    echo "    above), so that it is built with its UI Automation bridge on Debian 12's mingw-w64 10."
    echo
    echo "Configure lines (paths: <prefix> = this folder, <src> = source folder, $MAPPED_ROOT = the work folder)"
    echo "  host tools:  cmake -S <src>/qt6-base-6.8.2+dfsg -B build-host ${host_options[*]}" | relpaths
    echo "  qtbase:      cmake -S <src>/qt6-base-6.8.2+dfsg -B build-mingw ${cross_options[*]}" | relpaths
    echo "  qtsvg:       <prefix>/bin/qt-cmake -S <src>/qtsvg-everywhere-src-6.8.0 -B build-svg ${qtsvg_options[*]}" | relpaths
    echo
    echo "SBOM (SPDX 2.3 tag:value, made by Qt's build; JSON and verification need Python's spdx-tools, absent):"
    (cd "$QT_PREFIX" && find . -name '*.spdx' | sort | sed 's|^\./|  |')
} >"$QT_PREFIX/SOURCES.txt"
echo "   $QT_PREFIX/SOURCES.txt"
for f in bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll bin/Qt6Test.dll bin/Qt6Svg.dll bin/Qt6SvgWidgets.dll \
         plugins/platforms/qwindows.dll plugins/platforms/qoffscreen.dll plugins/platforms/qminimal.dll \
         plugins/imageformats/qsvg.dll plugins/imageformats/qico.dll plugins/imageformats/qgif.dll \
         plugins/iconengines/qsvgicon.dll host/libexec/moc host/libexec/rcc host/libexec/uic; do
    [[ -f "$QT_PREFIX/$f" ]] || die "missing $QT_PREFIX/$f"
done
# The UI Automation bridge must be in (its Uia* functions are looked up by name at run time).
for f in plugins/platforms/qwindows.dll plugins/platforms/qdirect2d.dll; do
    grep -qa UiaReturnRawElementProvider "$QT_PREFIX/$f" ||
        die "$f has no UI Automation bridge (built from an older source or build tree? remove them)"
done
echo "   prefix size: $(du -sh "$QT_PREFIX" | cut -f1)"
map_text_files
if found="$(grep -rlF -- "$WQT_ROOT" "$QT_PREFIX")"; then
    die "the work folder's path is still in: $found"
fi
if [[ -n "${QT_TARBALL:-}" ]]; then
    t0=$(date +%s)
    QT_TARBALL="$(realpath -m "$QT_TARBALL")"
    tar -C "$(dirname "$QT_PREFIX")" --sort=name --format=gnu --numeric-owner --owner=0 --group=0 \
        --mode='u+rw,go+r,go-w,a+X' --mtime="@$SOURCE_DATE_EPOCH" -cf - "$(basename "$QT_PREFIX")" |
        xz -6 -T1 --check=crc64 >"$QT_TARBALL.part"
    mv "$QT_TARBALL.part" "$QT_TARBALL"
    echo "pack $(( $(date +%s) - t0 ))" >>"$LOGS/times.txt"
    echo "   $QT_TARBALL: $(du -h "$QT_TARBALL" | cut -f1) ($(( $(date +%s) - t0 ))s to pack)"
    echo "   sha256 $(sha "$QT_TARBALL")"
fi
echo "   step times (s):"; sed 's/^/     /' "$LOGS/times.txt" 2>/dev/null || true
echo "Qt 6.8.2 for Windows (MinGW-w64) with host tools is in $QT_PREFIX"
