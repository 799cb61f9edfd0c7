#!/usr/bin/env bash
# The Windows stage of the test command: cross-builds the program and its whole test suite for
# 64-bit Windows with MinGW-w64, runs every test under Wine in a fresh Wine prefix, makes the two
# downloads (the ZIP and the one-file launcher, left in dist/), reads the program's application
# manifest back from the ZIP, starts the program from each download in a new Wine prefix, driving it
# with the mouse on a private X display, runs it on small screens at 100 to 200 % scaling in Wine's
# virtual desktop, and checks code signing with a throwaway certificate. Each download gets a CycloneDX SBOM in dist/ (validated with the
# CycloneDX library's schema validator), and every .exe and .dll in it must be listed there with
# its SHA-256 and have its notice in the download's LICENSES/ folder (packaging/licences/). Last,
# the downloads and the signed ones are built again from a copy of the source elsewhere and must
# come out byte for byte the same (tools/reproduce.sh).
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
bash tools/deps.sh g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 xvfb \
    python3-pil python3-xlib python3-pefile libz-mingw-w64-dev osslsigncode openssl fonts-dejavu-core git >/dev/null

# The licence texts that the install puts into LICENSES/ and the SBOM validator (npm packages,
# pinned by packaging/licences/package-lock.json).
command -v npm >/dev/null || bash tools/deps.sh nodejs npm >/dev/null
if [[ ! packaging/licences/node_modules/.package-lock.json -nt packaging/licences/package-lock.json ]]; then
    nice npm ci --prefix packaging/licences --no-audit --no-fund >/dev/null
fi

mark "Qt $windows_qt_version for Windows in $windows_qt, host tools in $windows_qt_host"

# Times that land in the downloads are the last commit's (tools/downloads.sh); in a copy of the
# source without its git history, the newest source file's.
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
    SOURCE_DATE_EPOCH="$(git log -1 --format=%ct 2>/dev/null)" ||
        SOURCE_DATE_EPOCH="$(find . \( -name 'build*' -o -name dist -o -name node_modules -o -name .git \) -prune \
            -o -type f -printf '%T@\n' | sort -n | tail -n 1 | cut -d. -f1)"
fi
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
wineserver=/usr/lib/wine/wineserver64
[[ -x "$wineserver" ]] || wineserver="$(command -v wineserver64 || command -v wineserver)"
WINEPREFIX="$build/wine-prefix" timeout 60 "$wineserver" -k >/dev/null 2>&1 || true
((status == 0)) || { echo "windows: tests failed under Wine" >&2; exit 1; }
mark "tests passed under Wine"

# --- the downloads --------------------------------------------------------------------------------
rm -rf "$root/dist/"*.zip "$root/dist/"*.exe "$root/dist/"*.cdx.json "$root/dist/"*.buildinfo "$root/dist/"*-signatures \
    "$root/dist/"*-third-party-source.tar.xz "$root/dist/SHA256SUMS"
# First the corresponding source of the Qt in the downloads (Debian's source package and the rest
# that the Qt prefix was built from, each file checked against the hashes the Qt build recorded),
# so that the downloads' notices can name it by file name and SHA-256.
bash tools/third-party-source.sh | tail -n 1
source_archive="$(ls "$root/dist/"*-third-party-source.tar.xz)"
# Debian's patches of the Qt that ships, with the CVEs they fix, for the SBOMs.
debian_tarball="$(ls "$root/build-third-party-source/fetch/"qt6-base_*.debian.tar.xz)"
KESTRUNE_SOURCE_ARCHIVE="$source_archive" bash tools/downloads.sh "$build" "$root/dist" | grep -v '^downloads: unsigned build'
zip_file="$(ls "$root/dist/"*-win64.zip)"
onefile="$(ls "$root/dist/"VelquistCompatibilityCheck-*.exe)"
mark "made the downloads"

# One SBOM per download, of the files it holds (the unpacked ZIP; the one file's payload, the
# installed folder with the launcher's notices that downloads.sh packed, and the launcher's own
# components; the Qt modules with Debian's and our patches, the CVEs those fix marked resolved; what
# only the source archive shows: Ryu in libstdc++, mingw-w64 12's headers in qwindows),
# validated against the CycloneDX schema; and nothing
# ships unlisted: every .exe and .dll is in the SBOM with its SHA-256 and has its notice in LICENSES/.
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
# (A copy of the project without git, or without git installed, gives no commit.)
if commit="$(git rev-parse HEAD 2>/dev/null)"; then
    git diff --quiet HEAD -- 2>/dev/null || commit+="-modified"
else
    commit=unknown
fi
rm -rf "$build/zip-unpacked"
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip_file" "$build/zip-unpacked"
sbom_check() { # DOWNLOAD FOLDER [--launcher]
    local sbom="$root/dist/$(basename "${1%.*}").cdx.json"
    /usr/bin/python3 packaging/licences/licences.py sbom --qt-prefix "$windows_qt" --folder "$2" \
        --download "$1" --version "$version" --commit "$commit" --output "$sbom" ${3:-} \
        ${windows_qt_archive_sha256:+--qt-archive-sha256 "$windows_qt_archive_sha256"} \
        --debian-source "$debian_tarball" --source-archive-file "$source_archive" >/dev/null
    node packaging/licences/validate-sbom.js "$sbom"
    /usr/bin/python3 packaging/licences/licences.py check --folder "$2" --sbom "$sbom"
}
unpacked="$build/zip-unpacked/$(basename "${zip_file%.zip}")"
# Screen readers reach the window through the platform plugin's UI Automation bridge, whose
# providers answer Windows' UI Automation requests for the window: a Qt built without the bridge
# would leave them out.
grep -qa QWindowsUiaMainProvider "$unpacked/plugins/platforms/qwindows.dll" ||
    { echo "windows: the ZIP's qwindows.dll has no UI Automation bridge" >&2; exit 1; }
# The program's application manifest, as Windows reads it from the program in the ZIP: the one the
# build configured, naming every DLL beside the program.
/usr/bin/python3 tests/wine/check_manifest.py "$unpacked/VelquistCompatibilityCheck.exe" --folder "$unpacked" \
    --expected "$build/compatibility_entry.manifest" | tail -n 1
sbom_check "$zip_file" "$unpacked"
sbom_check "$onefile" "$build/downloads/onefile" --launcher
# Every file of the release in dist/, with its SHA-256.
(cd "$root/dist" && sha256sum -- "$(basename "$zip_file")" "$(basename "$onefile")" "$(basename "$source_archive")" \
    ./*.cdx.json ./*.buildinfo | sed 's|  \./|  |' >SHA256SUMS)
grep -q "$(basename "$source_archive") (SHA-256 $(sha256sum "$source_archive" | cut -d' ' -f1))" \
    "$unpacked/LICENSES/NOTICES.txt" ||
    { echo "windows: the ZIP's NOTICES.txt does not name the source archive by its SHA-256" >&2; exit 1; }
# The program names the same commit in its version information (Properties, Details: Comments).
/usr/bin/python3 -c 'import sys; sys.exit(("Built from source commit " + sys.argv[2]).encode("utf-16-le") not in open(sys.argv[1], "rb").read())' \
    "$unpacked/VelquistCompatibilityCheck.exe" "$commit" ||
    { echo "windows: the ZIP's program does not name commit $commit in its version information" >&2; exit 1; }
mark "SBOMs valid, every binary listed with its notice, the source archive named in the notices, the commit in the program"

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
bash tools/reproduce.sh "$root/dist" "$build/signed"
mark "passed: the downloads reproduced"
