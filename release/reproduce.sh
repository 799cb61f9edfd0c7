#!/usr/bin/env bash
# Rebuilds the Windows downloads from this source and checks that they come out byte for byte as
# the ones in each PUBLISHED_FOLDER (by default dist/, where the Windows stage leaves them):
#
#   bash release/reproduce.sh [PUBLISHED_FOLDER...]
#
# The source is built once; its downloads are made from that build for each folder. A
# PUBLISHED_FOLDER holds <Name>-<version>-win64.zip and <Name>-<version>.exe, as release/downloads.sh
# makes them, and, for signed downloads, their detached signatures in
# <Name>-<version>-signatures/, which are attached to the rebuilt, unsigned downloads before they
# are compared: the signed files that were published are then made again exactly, without the
# signing key.
#
# The rebuild is made as unlike the first build as one machine allows: from a copy of the source
# (the files git tracks, and those it does not ignore) in a new folder whose name has blanks,
# accents, an apostrophe, parentheses and CJK letters, with its own build folder and its own
# unpacked Qt, configured without tests, in another time zone (UTC+14, given by its offset, so
# that it needs no tzdata), locale (C.UTF-8, or POSIX when the caller's is C.UTF-8), umask (077),
# HOME, USER and LOGNAME, and at a later time; run as root, it runs as the user nobody. (Not "&"
# in the folder's name: binutils' windres hands include folders to its preprocessor through a
# shell, unquoted, so no Windows build can be made under such a folder.)
# Only SOURCE_DATE_EPOCH and the commit (named in the downloads' NOTICES.txt) are carried over, as
# release/common.sh gives them. Nothing of the rebuild's folder may appear in its downloads.
#
# Reads the build record (<Name>-<version>.buildinfo) in each folder first, naming every tool whose
# version differs here. Prints, for each download, the SHA-256 of both; where they differ, it names the files inside
# that differ and how (release_python compare), and fails, leaving the rebuild in its folder.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
source release/common.sh
started=$(date +%s)
fail() { echo "reproduce: $*" >&2; exit 1; }

(($# > 0)) || set -- dist
folders=()
for folder in "$@"; do
    folder="$(realpath "$folder")"
    [[ -n "$(find "$folder" -maxdepth 1 -type f \( -name '*-win64.zip' -o -name '*.exe' \) -print -quit)" ]] ||
        fail "no Windows download (*-win64.zip, *.exe) in $folder"
    folders+=("$folder")
done

# The tools of a Windows build and of its downloads, and the licence texts' packages.
release_deps >/dev/null
release_npm

SOURCE_DATE_EPOCH="$(release_epoch)" || exit 1
export SOURCE_DATE_EPOCH

source tools/windows-qt-env.sh
windows_qt_find || fail "$windows_qt_problem"

# First, what the published downloads were built with against what this machine has: each tool of
# another version is named, since the bytes may then differ for that reason alone.
for folder in "${folders[@]}"; do
    record="$(find "$folder" -maxdepth 1 -type f -name '*.buildinfo' -print -quit)"
    if [[ -n "$record" ]]; then
        release_python buildinfo check "$record" --root "$root" \
            ${windows_qt_archive_sha256:+--qt-archive-sha256 "$windows_qt_archive_sha256"}
    else
        echo "reproduce: $folder has no build record (*.buildinfo): the tools it was built with are not known"
    fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/kestrune-reproduce.XXXXXX")"
# Removed when the check passes; kept, and named, when it fails, for a closer look.
cleanup() {
    if (($? == 0)); then
        chmod -R u+rwX "$work" 2>/dev/null
        rm -rf "$work"
    else
        echo "reproduce: the rebuild is left in $work" >&2
    fi
}
trap cleanup EXIT
place="$work/Zoë O'Brien (再現 ビルド)"
source_copy="$place/project"
mkdir -p "$source_copy" "$place/home"

# The source as a fresh clone has it, plus the files git does not ignore (a change not yet
# committed is rebuilt as it is), with copies of the Qt archive and the licence texts' packages.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
        tar --null --no-recursion --files-from=- -cf - | tar -xf - -C "$source_copy"
else
    tar --exclude='./build*' --exclude=./dist --exclude=./release/licences/node_modules -cf - . |
        tar -xf - -C "$source_copy"
fi
archive="$root/../shared/windows-qt/$windows_qt_archive_name.tar.xz"
if [[ -z "${KESTRUNE_WINDOWS_QT:-}" && -f "$archive" ]]; then
    mkdir -p "$place/shared/windows-qt"
    cp "$archive" "$place/shared/windows-qt/"
fi
[[ -d release/licences/node_modules ]] && cp -r release/licences/node_modules "$source_copy/release/licences/"
# The published signatures too, wherever they lie (published/N/ for the Nth folder).
for index in "${!folders[@]}"; do
    mkdir -p "$place/published/$index"
    find "${folders[$index]}" -maxdepth 1 -type d -name '*-signatures' -exec cp -r {} "$place/published/$index/" \;
    # and the release's source archive, which the downloads' notices name by its SHA-256
    find "${folders[$index]}" -maxdepth 1 -type f -name '*-third-party-source.tar.xz' -exec cp {} "$place/published/$index/" \;
done

# Run as root, the rebuild runs as the user nobody, which owns the copies; otherwise as the caller.
as_user=()
if (($(id -u) == 0)) && [[ -z "${KESTRUNE_WINDOWS_QT:-}" ]] && command -v setpriv >/dev/null &&
    id nobody >/dev/null 2>&1; then
    as_user=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
    chown -R nobody: "$work"
fi

locale=C.UTF-8
[[ "${LC_ALL:-${LANG:-}}" == C.UTF-8 ]] && locale=POSIX
# The commit, as downloads.sh names it: the copy has no git of its own.
source_commit="$(release_commit)" || exit 1
rebuild() { # the rebuild's whole environment, given to each command
    (
        umask 077
        cd "$source_copy"
        exec "${as_user[@]}" env -u KESTRUNE_SIGN_PKCS12 -u KESTRUNE_SIGN_PASSWORD -u KESTRUNE_SIGN_PASSWORD_FILE \
            -u KESTRUNE_SIGNATURES -u LANG -u LANGUAGE \
            TZ='<+14>-14' LC_ALL="$locale" HOME="$place/home" USER=reproducer LOGNAME=reproducer \
            SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH" KESTRUNE_SOURCE_COMMIT="$source_commit" "$@"
    )
}

# Its own Qt: the same archive (or the same KESTRUNE_WINDOWS_QT), unpacked into the copy.
rebuild bash -c 'source tools/windows-qt-env.sh && windows_qt_find && printf "%s\0" "${windows_cross_args[@]}"' \
    >"$work/cross-args" || fail "no Qt for Windows for the rebuild"
mapfile -d '' -t cross_args <"$work/cross-args"
build="$place/build (ビルド)"
rebuild nice cmake -S . -B "$build" "${cross_args[@]}" -DBUILD_TESTING=OFF >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; fail "configuring the rebuild failed"; }
rebuild nice cmake --build "$build" -j"$(nproc)" >"$work/build.log" 2>&1 ||
    { grep -v '^\[' "$work/build.log" | tail -n 60 >&2; fail "the rebuild failed"; }
commit="$(git rev-parse --short HEAD 2>/dev/null || echo "this source")"
status=0
for index in "${!folders[@]}"; do
    published="${folders[$index]}"
    rebuilt="$place/rebuilt/$index"
    signatures="$(find "$place/published/$index" -maxdepth 1 -type d -name '*-signatures' -print -quit)"
    archive="$(find "$place/published/$index" -maxdepth 1 -type f -name '*-third-party-source.tar.xz' -print -quit)"
    rebuild ${signatures:+env KESTRUNE_SIGNATURES="$signatures"} ${archive:+env KESTRUNE_SOURCE_ARCHIVE="$archive"} \
        bash release/downloads.sh "$build" "$rebuilt" \
        >"$work/downloads.log" 2>&1 || { cat "$work/downloads.log" >&2; fail "making the rebuilt downloads failed"; }

    # Nothing of where the rebuild was made is in what it made: the folder's unique name, as
    # UTF-8 or as Windows' UTF-16, in no file of the installed folder or of the downloads.
    /usr/bin/python3 - "$(basename "$work")" "$build/downloads/stage" "$rebuilt" <<'PYTHON' || fail "the rebuild's folder is written into its downloads (above)"
import os, sys
name, folders = sys.argv[1], sys.argv[2:]
forms = [name.encode(), name.encode("utf-16-le")]
found = False
for folder in folders:
    for parent, _, files in os.walk(folder):
        for file in files:
            with open(os.path.join(parent, file), "rb") as handle:
                data = handle.read()
            if any(form in data for form in forms):
                print(f"reproduce: {name} is written in {os.path.join(parent, file)}", file=sys.stderr)
                found = True
sys.exit(1 if found else 0)
PYTHON

    mapfile -t downloads < <(find "$published" -maxdepth 1 -type f \( -name '*-win64.zip' -o -name '*.exe' \) | sort)
    same=0
    for download in "${downloads[@]}"; do
        if [[ ! -f "$rebuilt/$(basename "$download")" ]]; then
            echo "$(basename "$download"): the rebuild made no file of this name"
        elif release_python compare "$download" "$rebuilt/$(basename "$download")"; then
            same=$((same + 1))
            continue
        fi
        status=1
    done
    ((same < ${#downloads[@]})) ||
        echo "reproduce: ${#downloads[@]} download(s) of $published made again byte for byte${signatures:+" (with the signatures of $(basename "$signatures") attached)"}"
done
((status == 0)) || fail "the rebuilt downloads differ from the published ones (above); the rebuild is of" \
    "$commit with SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S UTC')):" \
    "a download of another commit differs at least in its times"
echo "reproduce: built once, compared in $(($(date +%s) - started)) s"
