#!/usr/bin/env bash
# Makes the one-file download of a Windows build: the build's installed folder (the same one the
# ZIP holds) packed by makensis into a silent launcher, VelquistCompatibilityCheck-<version>.exe,
# written into OUTPUT_FOLDER. The build must be configured for Windows (it then holds
# onefile.nsi, from packaging/onefile.nsi.in) and built.
#
#   bash tools/onefile.sh BUILD_FOLDER OUTPUT_FOLDER
#
# Signing: with KESTRUNE_SIGN_PKCS12 and KESTRUNE_SIGN_PASSWORD or KESTRUNE_SIGN_PASSWORD_FILE
# (and, if wanted, KESTRUNE_SIGN_TIMESTAMP_URL) set, the install step signs the program and its
# DLLs and this script signs the launcher (tools/sign-windows.sh). Without them it says in one line
# that the build is unsigned. The installed folder is left in BUILD_FOLDER/onefile/stage for
# inspection.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

(($# == 2)) || { echo "usage: onefile.sh BUILD_FOLDER OUTPUT_FOLDER" >&2; exit 2; }
build="$(realpath "$1")"
mkdir -p "$2"
out="$(realpath "$2")"
nsi="$build/onefile.nsi"
[[ -f "$nsi" ]] || {
    echo "onefile: $nsi is missing: configure a Windows build whose packaging.cmake includes onefile.cmake" >&2
    exit 1
}
command -v makensis >/dev/null || { echo "onefile: makensis is not installed (Debian package nsis)" >&2; exit 1; }

version="$(sed -n 's/^VIProductVersion "\([0-9]*\.[0-9]*\.[0-9]*\)\.0"$/\1/p' "$nsi")"
name="$(sed -n 's/^VIAddVersionKey .* "InternalName" "\(.*\)"$/\1/p' "$nsi")"
[[ -n "$version" && -n "$name" ]] || { echo "onefile: no version or name in $nsi" >&2; exit 1; }

# A fresh installed folder, so nothing of an earlier install (or an earlier signature) remains.
stage="$build/onefile/stage"
rm -rf "$build/onefile"
mkdir -p "$stage"
cmake --install "$build" --prefix "$stage" >"$build/onefile/install.log" 2>&1 || {
    cat "$build/onefile/install.log" >&2
    echo "onefile: installing $build failed" >&2
    exit 1
}
[[ -f "$stage/$name.exe" ]] || { echo "onefile: the installed folder has no $name.exe" >&2; exit 1; }

launcher="$out/$name-$version.exe"
rm -f "$launcher"
makensis -V2 -NOCD -DSTAGE="$stage" -DOUTFILE="$launcher" "$nsi" >"$build/onefile/makensis.log" 2>&1 || {
    cat "$build/onefile/makensis.log" >&2
    echo "onefile: makensis failed" >&2
    exit 1
}

if [[ -n "${KESTRUNE_SIGN_PKCS12:-}" ]]; then
    bash "$root/tools/sign-windows.sh" "$launcher" >/dev/null
    echo "onefile: signed with $(basename "$KESTRUNE_SIGN_PKCS12"): the launcher and the program and DLLs it carries"
else
    echo "onefile: unsigned build (set KESTRUNE_SIGN_PKCS12 and KESTRUNE_SIGN_PASSWORD to sign)"
fi
echo "onefile: $launcher ($(($(stat -c %s "$launcher") / 1024)) KiB)"
