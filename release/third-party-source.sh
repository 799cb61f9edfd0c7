#!/usr/bin/env bash
# The corresponding source of the third-party code in the Windows downloads, as one archive:
# dist/VelquistCompatibilityCheck-<version>-third-party-source.tar.xz, holding Debian 13's qt6-base
# source package (.dsc, .orig and .debian tarballs, fetched with apt-get source), the mingw-w64-common
# package whose UI Automation headers the qwindows plugin is built with, Qt SVG's source tarball
# (../shared/windows-qt/), the patches applied on top (from the Qt prefix), the recipe that builds
# them (tools/windows-qt.sh with release/apt-mirrors.sh, which it sources, and the MinGW-w64
# toolchain file tools/mingw-w64-x86_64.cmake), the Qt prefix's SOURCES.txt and
# release/licences/third-party-sources.txt; and the source packages of every MinGW-w64 run-time the
# downloads carry:
#   - this machine's, linked into our program and shipped as DLLs (libstdc++, libgcc: gcc-mingw-w64,
#     built from the GCC source its Built-Using names; winpthreads and the C run-time: mingw-w64), of
#     the Debian release the machine runs;
#   - the mingw-w64 whose C run-time is linked into Qt's DLLs, the version the Qt prefix's
#     SOURCES.txt names (Debian 12's mingw-w64 10), whichever release the machine runs.
# third-party-sources.txt lists these for each Debian release; a run-time of this machine's that it
# does not list stops the script. Debian's files come from the Debian archive that the machine's own
# apt sources name (release/apt-mirrors.sh).
# Every file is checked against the SHA-256 that third-party-sources.txt and the prefix's SOURCES.txt
# give, and the archive's SHA256SUMS lists them.
#
#   bash release/third-party-source.sh                 makes the archive (fetches 150 to 250 MB)
#   bash release/third-party-source.sh --check [QT]    only checks that third-party-sources.txt and
#                                                      the Qt prefix's SOURCES.txt and patches agree
# The Qt prefix is the one the Windows stage uses (tools/windows-qt-env.sh), or QT when given.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
manifest="$root/release/licences/third-party-sources.txt"
source release/common.sh
source release/apt-mirrors.sh
die() { echo "third-party-source: $*" >&2; exit 1; }

check_only=no
if [[ "${1:-}" == "--check" ]]; then
    check_only=yes
    shift
fi
if (($# >= 1)); then
    qt="$(realpath "$1")"
else
    source tools/windows-qt-env.sh
    windows_qt_find || die "$windows_qt_problem"
    qt="$windows_qt"
fi
[[ -f "$qt/SOURCES.txt" ]] || die "$qt has no SOURCES.txt"

# The manifest's files and hashes must be those the prefix was built from, and the other way round.
mapfile -t entries < <(grep -v '^\s*\(#\|$\)' "$manifest")
declare -A want
declare -A listed_runtime  # "source=version" of each run-time listed, for any Debian release
for entry in "${entries[@]}"; do
    read -r file sum how what <<<"$entry"
    if [[ "$how" == runtime-source || "$how" == runtime-unserved ]]; then
        listed_runtime["${what#*/}"]=1  # not the Qt prefix's: a MinGW-w64 run-time's
        continue
    fi
    [[ "$how" != debian-copyright ]] || continue  # the release's own copy of a copyright file
    want["$file"]="$sum"
done
# The run-time sources that ship, as "source=version": this machine's MinGW-w64 run-time packages'
# source packages and the GCC they are built from, and the mingw-w64 of Qt's DLLs.
shipped_runtime=()
for package in gcc-mingw-w64-x86-64-posix-runtime mingw-w64-x86-64-dev; do
    here="$(dpkg-query -W -f='${source:Package}=${source:Version}' "$package" 2>/dev/null)" ||
        die "$package is not installed: the MinGW-w64 run-time the downloads carry comes from it"
    shipped_runtime+=("$here")
done
built_using="$(dpkg-query -W -f='${Built-Using}' gcc-mingw-w64-x86-64-posix-runtime)"
[[ "$built_using" =~ ^(gcc-[0-9]+)\ \(=\ ([^\)]+)\)$ ]] ||
    die "gcc-mingw-w64-x86-64-posix-runtime names no GCC source it is built from (Built-Using: ${built_using:-none})"
shipped_runtime+=("${BASH_REMATCH[1]}=${BASH_REMATCH[2]}")
qt_crt="$(sed -n 's/.*mingw-w64-x86-64-dev \([^, ]*\),.*/\1/p' "$qt/SOURCES.txt" | head -n 1)"
[[ -n "$qt_crt" ]] || die "$qt/SOURCES.txt does not name the mingw-w64-x86-64-dev its DLLs were built with"
shipped_runtime+=("mingw-w64=$qt_crt")
declare -A shipped
for source_package in "${shipped_runtime[@]}"; do
    [[ -n "${listed_runtime[$source_package]:-}" ]] ||
        die "the downloads carry the run-time of the source package ${source_package/=/ }, which third-party-sources.txt does not list"
    shipped["$source_package"]=1
done
status=0
while read -r file sum; do
    if [[ "${want[$file]:-}" != "$sum" ]]; then
        echo "third-party-source: $qt/SOURCES.txt lists $file with sha256 $sum, which third-party-sources.txt does not" >&2
        status=1
    fi
done < <(sed -n 's/^ *\([^ ]*\)  sha256 \([0-9a-f]\{64\}\)$/\1 \2/p' "$qt/SOURCES.txt")
for file in "${!want[@]}"; do
    if [[ "$file" == patches/* ]]; then
        [[ -f "$qt/$file" && "$(sha256sum "$qt/$file" | cut -d' ' -f1)" == "${want[$file]}" ]] || {
            echo "third-party-source: $qt/$file is missing or differs from third-party-sources.txt" >&2
            status=1
        }
    elif ! grep -q "^ *$file  sha256 ${want[$file]}$" "$qt/SOURCES.txt"; then
        echo "third-party-source: $file is not in $qt/SOURCES.txt with the sha256 of third-party-sources.txt" >&2
        status=1
    fi
done
for patch in "$qt"/patches/*; do
    [[ -n "${want[patches/$(basename "$patch")]:-}" ]] || {
        echo "third-party-source: $patch is not in third-party-sources.txt" >&2
        status=1
    }
done
((status == 0)) || die "third-party-sources.txt does not match the Qt in $qt"
if [[ "$check_only" == yes ]]; then
    echo "third-party-source: third-party-sources.txt matches $qt/SOURCES.txt (${#want[@]} files)"
    exit 0
fi

version="$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
name="VelquistCompatibilityCheck-$version-third-party-source"
work="$root/build-third-party-source"
rm -rf "$work/$name"
mkdir -p "$work/$name/patches" "$work/fetch" "$root/dist"

# Debian's packages of another release through a private apt configuration (release/apt-mirrors.sh).
private_apt() { # TYPE CODENAME: sets apt_private to the apt-get command for CODENAME's TYPE lines
    debian_private_apt "$work/apt-$2-$1" "$1" "$2" || die "$debian_archive_problem"
}

for entry in "${entries[@]}"; do
    read -r file sum how what <<<"$entry"
    target="$work/$name/$file"
    case "$how" in
    debian-source)
        if [[ ! -f "$work/fetch/$file" ]]; then
            private_apt deb-src trixie
            (cd "$work/fetch" && "${apt_private[@]}" -q source --download-only "$what" >/dev/null)
        fi
        cp "$work/fetch/$file" "$target" ;;
    runtime-source)
        # A MinGW-w64 run-time's source package, WHAT = CODENAME/SOURCE=VERSION, kept when the
        # downloads carry it (apt-get source fetches every file of the package; those listed are kept).
        [[ -n "${shipped[${what#*/}]:-}" ]] || continue
        if [[ ! -f "$work/fetch/$file" ]]; then
            private_apt deb-src "${what%%/*}"
            (cd "$work/fetch" && "${apt_private[@]}" -q source --download-only "${what#*/}" >/dev/null 2>&1) || true
            [[ -f "$work/fetch/$file" ]] || die "$file: the Debian archive of apt's sources does not have it (apt-get source ${what#*/})"
        fi
        cp "$work/fetch/$file" "$target" ;;
    runtime-unserved)
        continue ;; # named in third-party-sources.txt only: Debian's archive does not serve it
    debian-copyright)
        # A copyright file the release carries (release/licences/debian/FILE) for the notices: the
        # debian/copyright of the source package's debian tarball WHAT, word for word, when the
        # archive holds that tarball.
        target="$root/release/licences/debian/$file"
        if [[ -f "$work/$name/$what" ]]; then
            tar -xJOf "$work/$name/$what" debian/copyright | cmp -s - "$target" ||
                die "release/licences/debian/$file is not the debian/copyright of $what"
        fi ;;
    debian-binary)
        if [[ ! -f "$work/fetch/$file" ]]; then
            private_apt deb trixie
            (cd "$work/fetch" && "${apt_private[@]}" -q download "$what" >/dev/null)
        fi
        cp "$work/fetch/$file" "$target" ;;
    shared)
        cp "$root/../shared/$what" "$target" ;;
    qt-prefix)
        cp "$qt/$what" "$target" ;;
    *) die "third-party-sources.txt: unknown source kind $how for $file" ;;
    esac
    [[ "$(sha256sum "$target" | cut -d' ' -f1)" == "$sum" ]] || die "$file: its sha256 is not $sum"
done
cp tools/windows-qt.sh release/apt-mirrors.sh tools/mingw-w64-x86_64.cmake "$qt/SOURCES.txt" "$manifest" "$work/$name/"
(cd "$work/$name" && find . -type f ! -name SHA256SUMS | sort | sed 's|^\./||' | xargs sha256sum >SHA256SUMS)
out="$root/dist/$name.tar.xz"
# The same sources give the same archive: names sorted, one owner, fixed modes, every time the
# source's (SOURCE_DATE_EPOCH, or the last commit's), and xz with fixed settings on one thread: its
# lightest, since nearly all of it is compressed tarballs already.
epoch="$(release_epoch)"
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner --mode='u=rwX,go=rX' --mtime="@$epoch" \
    --format=gnu -cf - "$name" | xz -0 -T1 -c >"$out.part"
mv -f "$out.part" "$out"
echo "third-party-source: $out ($(($(stat -c %s "$out") / 1024)) KiB)"
