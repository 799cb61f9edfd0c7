#!/usr/bin/env bash
# Makes a release: every file of dist/, in order, from a Windows build of this source.
#
#   bash release/release.sh [BUILD_FOLDER]     (default: build-windows)
#
#   1. the build: BUILD_FOLDER configured for 64-bit Windows with the pinned Qt for Windows
#      (tools/windows-qt-env.sh), when it is not yet, and built;
#   2. <Name>-<version>-third-party-source.tar.xz, the corresponding source of every third-party
#      part (third-party-source.sh), first, since the downloads' notices name it by its SHA-256,
#      with every input of the Qt recipe checked to be in it with its pinned SHA-256
#      (kestrune_release recipe);
#   3. <Name>-<version>-win64.zip and <Name>-<version>.exe, from one install whose LICENSES/ hold
#      the notices (downloads.sh; signed when KESTRUNE_SIGN_PKCS12 is set, see there);
#   4. <Name>-<version>-win64.cdx.json and <Name>-<version>.cdx.json, a CycloneDX SBOM of each
#      download, validated against the CycloneDX schema, and checked: every .exe and .dll listed
#      with its SHA-256 and with its notice in LICENSES/, the notices naming the source archive,
#      the program naming the commit;
#   5. <Name>-<version>.buildinfo, what they were built with, for a rebuilder (reproduce.sh);
#   6. SHA256SUMS of all of them.
#
# The commit and the time that land in them are release/common.sh's. release/README.md says what
# each file of release/ does.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source release/common.sh
started=$(date +%s)
mark() { echo "release: $* ($(($(date +%s) - started)) s)"; }
fail() { echo "release: $*" >&2; exit 1; }

build="$(realpath -m "${1:-$root/build-windows}")"
dist="$root/dist"

release_deps >/dev/null
release_npm
SOURCE_DATE_EPOCH="$(release_epoch)" || exit 1
export SOURCE_DATE_EPOCH
commit="$(release_commit)" || exit 1

# --- 1. the build ---------------------------------------------------------------------------------
source tools/windows-qt-env.sh
windows_qt_find || fail "$windows_qt_problem"
if [[ ! -f "$build/CMakeCache.txt" ]]; then
    nice cmake -S . -B "$build" "${windows_cross_args[@]}" -DBUILD_TESTING=OFF >/dev/null
fi
if ! nice cmake --build "$build" -j"$(nproc)" >"$build/release-build.log" 2>&1; then
    grep -v '^\[' "$build/release-build.log" | tail -n 60 >&2
    fail "building $build failed (log: $build/release-build.log)"
fi

rm -rf "$dist/"*.zip "$dist/"*.exe "$dist/"*.cdx.json "$dist/"*.buildinfo "$dist/"*-signatures \
    "$dist/"*-third-party-source.tar.xz "$dist/SHA256SUMS"
mkdir -p "$dist"

# --- 2. the third-party source archive ------------------------------------------------------------
bash release/third-party-source.sh "$windows_qt" | tail -n 1
source_archive="$(ls "$dist/"*-third-party-source.tar.xz)"
source_archive_sha256="$(sha256sum "$source_archive" | cut -d' ' -f1)"
# Everything the Qt recipe took, in the archive with its pinned SHA-256, checked without building.
release_python recipe "$source_archive" --root "$root"
mark "the source archive made"

# --- 3. the downloads -----------------------------------------------------------------------------
KESTRUNE_SOURCE_ARCHIVE="$source_archive" bash release/downloads.sh "$build" "$dist" | grep -v '^downloads: unsigned build'
zip_file="$(ls "$dist/"*-win64.zip)"
onefile="$(ls "$dist/"VelquistCompatibilityCheck-*.exe)"
mark "the downloads made"

# --- 4. the SBOMs and the check -------------------------------------------------------------------
# One SBOM per download, of the files it holds: the unpacked ZIP; the one file's payload (the
# installed folder with the launcher's notices that downloads.sh packed) and the launcher's own
# components. The Qt modules carry Debian's and our patches, the CVEs those fix marked resolved;
# Debian's patches come from the qt6-base source package the source archive holds.
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
debian_tarball="$(ls "$root/build-third-party-source/fetch/"qt6-base_*.debian.tar.xz)"
rm -rf "$build/zip-unpacked"
/usr/bin/python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip_file" "$build/zip-unpacked"
unpacked="$build/zip-unpacked/$(basename "${zip_file%.zip}")"
sbom_check() { # DOWNLOAD FOLDER [--launcher]
    local sbom="$dist/$(basename "${1%.*}").cdx.json"
    release_python sbom --qt-prefix "$windows_qt" --folder "$2" \
        --download "$1" --version "$version" --commit "$commit" --output "$sbom" ${3:-} \
        ${windows_qt_archive_sha256:+--qt-archive-sha256 "$windows_qt_archive_sha256"} \
        --debian-source "$debian_tarball" --source-archive-file "$source_archive" >/dev/null
    node release/licences/validate-sbom.js "$sbom"
    release_python check --folder "$2" --sbom "$sbom"
}
sbom_check "$zip_file" "$unpacked"
sbom_check "$onefile" "$build/downloads/onefile" --launcher
grep -q "$(basename "$source_archive") (SHA-256 $source_archive_sha256)" \
    "$unpacked/LICENSES/NOTICES.txt" ||
    fail "the ZIP's NOTICES.txt does not name the source archive by its SHA-256"
# The program names the same commit in its version information (Properties, Details: Comments).
/usr/bin/python3 -c 'import sys; sys.exit(("Built from source commit " + sys.argv[2]).encode("utf-16-le") not in open(sys.argv[1], "rb").read())' \
    "$unpacked/VelquistCompatibilityCheck.exe" "$commit" ||
    fail "the ZIP's program does not name commit $commit in its version information"
mark "SBOMs valid, every binary listed with its notice, the source archive named in the notices, the commit in the program"

# --- 5. the build record --------------------------------------------------------------------------
release_python buildinfo write "$dist/$(basename "${onefile%.exe}").buildinfo" --commit "$commit" \
    --source-archive "$(basename "$source_archive"):$source_archive_sha256" \
    --build "$build" "$zip_file" "$onefile"

# --- 6. SHA256SUMS --------------------------------------------------------------------------------
(cd "$dist" && sha256sum -- "$(basename "$zip_file")" "$(basename "$onefile")" "$(basename "$source_archive")" \
    ./*.cdx.json ./*.buildinfo | sed 's|  \./|  |' >SHA256SUMS)
mark "done: $(wc -l <"$dist/SHA256SUMS") files in $dist, listed in SHA256SUMS"
