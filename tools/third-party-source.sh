#!/usr/bin/env bash
# The corresponding source of the third-party code in the Windows downloads, as one archive:
# dist/VelquistCompatibilityCheck-<version>-third-party-source.tar.xz, holding Debian 13's qt6-base
# source package (.dsc, .orig and .debian tarballs, fetched with apt-get source), the mingw-w64-common
# package whose UI Automation headers the qwindows plugin is built with, Qt SVG's source tarball
# (../shared/windows-qt/), the patches applied on top (from the Qt prefix), the recipe that builds
# them (tools/windows-qt.sh with tools/apt-mirrors.sh, which it sources), the Qt prefix's SOURCES.txt
# and packaging/licences/third-party-sources.txt; and the Debian 12 source packages of the MinGW-w64
# run-time the downloads carry (libstdc++, libgcc: gcc-mingw-w64, built from gcc-12's source;
# winpthreads and the C run-time: mingw-w64). Debian's files come from the Debian archive that the
# machine's own apt sources name (tools/apt-mirrors.sh).
# Every file is checked against the SHA-256 that third-party-sources.txt and the prefix's SOURCES.txt
# give, and the archive's SHA256SUMS lists them.
#
#   bash tools/third-party-source.sh                 makes the archive (fetches about 150 MB)
#   bash tools/third-party-source.sh --check [QT]    only checks that third-party-sources.txt and
#                                                    the Qt prefix's SOURCES.txt and patches agree
# The Qt prefix is the one the Windows stage uses (tools/windows-qt-env.sh), or QT when given.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
manifest="$root/packaging/licences/third-party-sources.txt"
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
declare -A runtime_source
for entry in "${entries[@]}"; do
    read -r file sum how what <<<"$entry"
    if [[ "$how" == debian12-source ]]; then
        runtime_source["${what%%=*}"]="${what#*=}"  # not the Qt prefix's: the MinGW-w64 run-time's
        continue
    fi
    want["$file"]="$sum"
done
# The MinGW-w64 run-time DLLs come from this machine's packages: their sources must be the ones listed.
for package in gcc-mingw-w64-x86-64-posix-runtime mingw-w64-x86-64-dev; do
    here="$(dpkg-query -W -f='${source:Package}=${source:Version}' "$package" 2>/dev/null)" ||
        die "$package is not installed: the MinGW-w64 run-time the downloads carry comes from it"
    [[ "${runtime_source[${here%%=*}]:-}" == "${here#*=}" ]] ||
        die "this machine's $package is built from ${here/=/ }, but third-party-sources.txt lists the source ${here%%=*} ${runtime_source[${here%%=*}]:-(none)}"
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

APT=(apt-get)
[[ "$(id -u)" -eq 0 ]] || APT=(sudo apt-get)
source tools/apt-mirrors.sh
# Debian 13's packages through a private apt configuration, as tools/windows-qt.sh fetches them:
# from the Debian archive (mirror or proxy) that the machine's own apt sources name.
private_apt() { # KIND TYPE [CODENAME]: sets apt_private to the apt-get command for CODENAME's
                 # (trixie's) TYPE (deb, deb-src) lines
    local dir="$work/apt-$1" before=""
    mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
    [[ ! -f "$dir/sources.list" ]] || before="$(cat "$dir/sources.list")"
    debian_sources_list "$2" "${3:-trixie}" "$dir/sources.list" || die "$debian_archive_problem"
    apt_private=("${APT[@]}" -o Dir::Etc::sourcelist="$dir/sources.list" -o Dir::Etc::sourceparts=-
                 -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache")
    # Lists fetched before (a Release file is there) are kept unless the machine's archives have
    # changed since.
    if ! compgen -G "$dir/lists/*Release" >/dev/null || [[ "$(cat "$dir/sources.list")" != "$before" ]]; then
        "${apt_private[@]}" -q update >/dev/null
    fi
}

for entry in "${entries[@]}"; do
    read -r file sum how what <<<"$entry"
    target="$work/$name/$file"
    case "$how" in
    debian-source)
        if [[ ! -f "$work/fetch/$file" ]]; then
            private_apt src deb-src
            (cd "$work/fetch" && "${apt_private[@]}" -q source --download-only "$what" >/dev/null)
        fi
        cp "$work/fetch/$file" "$target" ;;
    debian12-source)
        # Debian 12's source packages of the MinGW-w64 run-time (apt-get source fetches every
        # file of the package; those listed are kept).
        if [[ ! -f "$work/fetch/$file" ]]; then
            private_apt src12 deb-src bookworm
            (cd "$work/fetch" && "${apt_private[@]}" -q source --download-only "$what" >/dev/null 2>&1) || true
            [[ -f "$work/fetch/$file" ]] || die "$file: the Debian archive of apt's sources does not have it (apt-get source $what)"
        fi
        cp "$work/fetch/$file" "$target" ;;
    debian-binary)
        if [[ ! -f "$work/fetch/$file" ]]; then
            private_apt bin deb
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
cp tools/windows-qt.sh tools/apt-mirrors.sh "$qt/SOURCES.txt" "$manifest" "$work/$name/"
(cd "$work/$name" && find . -type f ! -name SHA256SUMS | sort | sed 's|^\./||' | xargs sha256sum >SHA256SUMS)
out="$root/dist/$name.tar.xz"
# The same sources give the same archive: names sorted, one owner, fixed modes, every time the
# source's (SOURCE_DATE_EPOCH, or the last commit's), and xz with fixed settings on one thread: its
# lightest, since nearly all of it is compressed tarballs already.
epoch="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}"
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner --mode='u=rwX,go=rX' --mtime="@$epoch" \
    --format=gnu -cf - "$name" | xz -0 -T1 -c >"$out.part"
mv -f "$out.part" "$out"
echo "third-party-source: $out ($(($(stat -c %s "$out") / 1024)) KiB)"
