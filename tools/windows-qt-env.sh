# windows-qt-env.sh: finds the Qt for Windows that the cross build uses, with the Linux host tools
# (moc, rcc, uic) of the same version. Sourced by the Windows stage and the Windows benchmarks:
#
#   source tools/windows-qt-env.sh   # from the project's root; then, on success:
#   windows_qt_find || { echo "$windows_qt_problem"; ... }
#
# The Qt is, in this order:
#   - KESTRUNE_WINDOWS_QT=DIR, a Qt built for x86_64-w64-mingw32; its host tools are DIR/host, or
#     KESTRUNE_WINDOWS_QT_HOST=DIR (e.g. /usr for a Qt of the host's own Qt version);
#   - the prebuilt archive ../shared/windows-qt/qt-6.8.2-mingw-w64-x86_64-<8 digits>.tar.xz
#     (Windows part and host tools in one folder), the 8 digits the first of the SHA-256 pinned
#     below, which tools/windows-qt.sh makes byte for byte; unpacked once into build-windows-qt/
#     and again when it changes. It must be the archive of that SHA-256 (the downloads' bytes
#     depend on it); any other Qt is taken only when named explicitly with KESTRUNE_WINDOWS_QT.
# The host's own Qt is never used unless named: the archive's host tools run on Debian 12 and 13.
#
# windows_qt_find sets:
#   windows_qt           the Qt for Windows (CMAKE_PREFIX_PATH)
#   windows_qt_host      its host tools (QT_HOST_PATH)
#   windows_qt_version   their version, checked to be one and the same
#   windows_cross_args   the CMake arguments of a cross build with them (an array)
#   windows_qt_archive_sha256   the SHA-256 of the archive it came from (empty for a named Qt)
# and returns 0; or sets windows_qt_problem to one line saying what is missing and returns 1
# (2 when what was named is unusable).

# The archive is looked up by a name that carries the first 8 digits of its pinned SHA-256; it
# holds one folder, windows_qt_folder.
windows_qt_archive_pinned=7d4d27a8cb0e2d41cf88f0e095fd449782d04e844a1d7baa26f6cab7a221e96c
windows_qt_folder=qt-6.8.2-mingw-w64-x86_64
windows_qt_archive_name="$windows_qt_folder-${windows_qt_archive_pinned:0:8}"

# The version a Qt 6 CMake package folder (lib/cmake) declares, or nothing.
windows_qt_version_of() {
    sed -n 's/^set(PACKAGE_VERSION "\([0-9.]*\)")$/\1/p' \
        "$1/Qt6/Qt6ConfigVersionImpl.cmake" "$1/Qt6/Qt6ConfigVersion.cmake" 2>/dev/null | head -n 1
}

windows_qt_find() {
    local root archive stamp host_cmake host_version
    root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
    archive="$root/../shared/windows-qt/$windows_qt_archive_name.tar.xz"
    windows_qt_problem=""
    windows_qt_archive_sha256=""
    if [[ -n "${KESTRUNE_WINDOWS_QT:-}" ]]; then
        windows_qt="$(realpath "$KESTRUNE_WINDOWS_QT")"
        if [[ ! -f "$windows_qt/lib/cmake/Qt6/Qt6Config.cmake" ]]; then
            windows_qt_problem="KESTRUNE_WINDOWS_QT=$KESTRUNE_WINDOWS_QT holds no Qt 6 (no lib/cmake/Qt6)"
            return 2
        fi
    elif [[ -f "$archive" ]]; then
        windows_qt="$root/build-windows-qt/$windows_qt_folder"
        stamp="$root/build-windows-qt/unpacked-from"
        if [[ ! -f "$stamp" || "$(head -n 1 "$stamp")" != "$(stat -c '%s %Y' "$archive")" ||
            "$(sed -n 2p "$stamp")" != "$windows_qt_archive_pinned" ||
            ! -f "$windows_qt/lib/cmake/Qt6/Qt6Config.cmake" ]]; then
            windows_qt_archive_sha256="$(sha256sum "$archive" | cut -d' ' -f1)"
            if [[ "$windows_qt_archive_sha256" != "$windows_qt_archive_pinned" ]]; then
                windows_qt_problem="$archive is not the Qt archive this source is built with (SHA-256 $windows_qt_archive_sha256, pinned $windows_qt_archive_pinned); to build with another Qt, unpack it and name it: KESTRUNE_WINDOWS_QT=DIR"
                return 2
            fi
            rm -rf "$root/build-windows-qt"
            mkdir -p "$root/build-windows-qt"
            tar -xJf "$archive" -C "$root/build-windows-qt"
            printf '%s\n%s\n' "$(stat -c '%s %Y' "$archive")" "$windows_qt_archive_sha256" >"$stamp"
        fi
        windows_qt_archive_sha256="$windows_qt_archive_pinned"
    else
        windows_qt_problem="no Qt for Windows at hand (set KESTRUNE_WINDOWS_QT=DIR to a Qt built for MinGW-w64 with its host tools in DIR/host, or make one with: bash tools/windows-qt.sh, about 30 minutes)"
        return 1
    fi

    windows_qt_host="${KESTRUNE_WINDOWS_QT_HOST:-$windows_qt/host}"
    host_cmake="$(find "$windows_qt_host/lib" -path '*/cmake/Qt6/Qt6ConfigVersion.cmake' -print -quit 2>/dev/null)"
    if [[ -z "$host_cmake" ]]; then
        windows_qt_problem="the Qt for Windows in $windows_qt has no host tools in $windows_qt_host (set KESTRUNE_WINDOWS_QT_HOST=DIR)"
        return 2
    fi
    host_cmake="$(dirname "$(dirname "$host_cmake")")"
    windows_qt_version="$(windows_qt_version_of "$windows_qt/lib/cmake")"
    host_version="$(windows_qt_version_of "$host_cmake")"
    if [[ -z "$windows_qt_version" || "$host_version" != "$windows_qt_version" ]]; then
        windows_qt_problem="the Qt for Windows in $windows_qt is ${windows_qt_version:-of no version}, its host tools in $windows_qt_host are ${host_version:-of no version}; a cross build needs both at one version"
        return 2
    fi
    windows_cross_args=(-G Ninja -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_TOOLCHAIN_FILE="$root/tools/mingw-w64-x86_64.cmake"
        -DCMAKE_PREFIX_PATH="$windows_qt" -DQT_HOST_PATH="$windows_qt_host"
        -DQT_HOST_PATH_CMAKE_DIR="$host_cmake")
}
