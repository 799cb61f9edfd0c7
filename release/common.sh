# shellcheck shell=bash
# common.sh: what the release's scripts share, each rule once. Sourced by them:
#
#   source release/common.sh
#   release_commit        prints the commit the downloads are built from
#   release_epoch         prints SOURCE_DATE_EPOCH, the time that lands in the downloads
#   release_deps [PKG...] installs what the release's steps need (and PKG...) where it is missing
#   release_npm           installs release/licences/node_modules (licence texts, SBOM validator)
#                         when it is missing or older than its lock file
#   release_python ARG... runs the release's Python tools (python3 -m kestrune_release ARG...)
#                         with Debian's python3, which has the Debian libraries they read with
#
# or run, for a caller that is no shell script (CMake): bash release/common.sh commit|epoch
#
# The commit: KESTRUNE_SOURCE_COMMIT from the environment (a rebuild from a copy without git is
# given it), else this checkout's, marked "-modified" when its files differ from the commit, else
# "unknown" (no git, or git not installed).
# The time: SOURCE_DATE_EPOCH from the environment, else the time of the checkout's last commit,
# else (a copy of the source without its git history) the time of its newest source file.

release_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

release_commit() {
    local commit="${KESTRUNE_SOURCE_COMMIT:-}"
    if [[ -z "$commit" ]]; then
        if commit="$(git -C "$release_root" rev-parse HEAD 2>/dev/null)"; then
            git -C "$release_root" diff --quiet HEAD -- 2>/dev/null || commit+="-modified"
        else
            commit=unknown
        fi
    fi
    if [[ ! "$commit" =~ ^([0-9a-f]{40}(-modified)?|unknown)$ ]]; then
        echo "release: KESTRUNE_SOURCE_COMMIT is no commit: $commit" >&2
        return 1
    fi
    echo "$commit"
}

release_epoch() {
    local epoch="${SOURCE_DATE_EPOCH:-}"
    if [[ -z "$epoch" ]]; then
        epoch="$(git -C "$release_root" log -1 --format=%ct 2>/dev/null)" ||
            epoch="$(cd "$release_root" && find . \( -name 'build*' -o -name dist -o -name node_modules -o -name .git \) \
                -prune -o -type f -printf '%T@\n' | sort -n | tail -n 1 | cut -d. -f1)"
    fi
    if [[ ! "$epoch" =~ ^[0-9]+$ ]]; then
        echo "release: SOURCE_DATE_EPOCH is no number of seconds since 1970: ${epoch:-(empty)}" >&2
        return 1
    fi
    echo "$epoch"
}

# The packages the release's steps need: the MinGW-w64 toolchain and zlib of the launcher, signing,
# git (the commit and time), xz (the source archive), hwdata (whose copyright file states the terms
# of the monitor makers' list in Qt Gui), Debian's python3 with the libraries its tools parse Debian
# files, licence expressions and PE files with, and Node.js for the npm packages.
release_deps() {
    bash "$release_root/tools/deps.sh" g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev \
        osslsigncode openssl git xz-utils hwdata python3 python3-debian python3-license-expression python3-pefile "$@"
    # (npm may come from elsewhere than Debian: any npm will do.)
    command -v npm >/dev/null || bash "$release_root/tools/deps.sh" nodejs npm
}

release_npm() {
    local folder="$release_root/release/licences"
    command -v npm >/dev/null || { echo "release: npm is not installed (Debian packages nodejs and npm)" >&2; return 1; }
    if [[ ! "$folder/node_modules/.package-lock.json" -nt "$folder/package-lock.json" ]]; then
        nice npm ci --prefix "$folder" --no-audit --no-fund >/dev/null
    fi
}

release_python() {
    PYTHONPATH="$release_root/release${PYTHONPATH:+:$PYTHONPATH}" /usr/bin/python3 -m kestrune_release "$@"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
    set -euo pipefail
    case "${1:-}" in
    commit) release_commit ;;
    epoch) release_epoch ;;
    *) echo "usage: bash release/common.sh commit|epoch" >&2; exit 2 ;;
    esac
fi
