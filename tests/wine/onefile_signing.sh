#!/usr/bin/env bash
# Signing of the Windows download: with a throwaway self-signed code-signing certificate, made here
# with openssl, tools/onefile.sh must sign the launcher and the program and every DLL it carries,
# each verifying with osslsigncode against that certificate; the password must appear in no
# output. As controls, the same launcher must fail to verify against another certificate, and a
# copy with one byte changed must fail against the right one.
#
#   onefile_signing.sh BUILD_FOLDER [SIGNED_LAUNCHER_OUT.exe]
#
# BUILD_FOLDER is a built Windows build (see tools/onefile.sh); its onefile/stage is left holding
# the signed folder. Prints osslsigncode's verdict for the launcher when it passes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

(($# >= 1)) || { echo "usage: onefile_signing.sh BUILD_FOLDER [SIGNED_LAUNCHER_OUT.exe]" >&2; exit 2; }
build="$(realpath "$1")"
keep="${2:-}"

work="$(mktemp -d "${TMPDIR:-/tmp}/kestrune-signing.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "onefile_signing: $*" >&2; exit 1; }

# A password with a space and a quote, so that splitting or quoting it anywhere shows.
password="throwaway pass'$RANDOM"
certificate() { # NAME: NAME.pem (certificate) and NAME.p12 (certificate and key)
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Throwaway $1" \
        -addext extendedKeyUsage=codeSigning -keyout "$work/$1.key" -out "$work/$1.pem" 2>/dev/null
    openssl pkcs12 -export -inkey "$work/$1.key" -in "$work/$1.pem" -out "$work/$1.p12" \
        -passout fd:3 3<<<"$password"
}
certificate signer
certificate stranger

KESTRUNE_SIGN_PKCS12="$work/signer.p12" KESTRUNE_SIGN_PASSWORD="$password" \
    bash "$root/tools/onefile.sh" "$build" "$work/out" >"$work/onefile.log" 2>&1 ||
    { cat "$work/onefile.log" >&2; fail "tools/onefile.sh failed with a certificate"; }
grep -qF -- "$password" "$work/onefile.log" && fail "the password appears in the output"
launcher="$(ls "$work/out/"*.exe)"
[[ -f "$launcher" ]] || fail "no launcher made"

verify() { # FILE CERTIFICATE.pem
    osslsigncode verify -CAfile "$2" -in "$1" >"$work/verify.log" 2>&1 &&
        grep -q '^Signature verification: ok' "$work/verify.log" &&
        grep -q 'Subject: /CN=Throwaway signer' "$work/verify.log"
}

mapfile -t binaries < <(find "$build/onefile/stage" -type f \( -iname '*.exe' -o -iname '*.dll' \) | sort)
((${#binaries[@]} >= 8)) || fail "only ${#binaries[@]} binaries in $build/onefile/stage"
for file in "$launcher" "${binaries[@]}"; do
    verify "$file" "$work/signer.pem" || { cat "$work/verify.log" >&2; fail "$file does not verify"; }
done
verdict="$(osslsigncode verify -CAfile "$work/signer.pem" -in "$launcher" 2>&1 |
    grep -E '^(Signature verification|Number of verified signatures|Succeeded)' |
    sort -u | paste -sd ';' | sed 's/;/; /g')"

# Controls: a stranger's certificate, and one changed byte in the packed data.
verify "$launcher" "$work/stranger.pem" && fail "the launcher verifies against an unrelated certificate"
cp "$launcher" "$work/changed.exe"
size=$(stat -c %s "$launcher")
printf '\x5a' | dd of="$work/changed.exe" bs=1 seek=$((size / 2)) conv=notrunc status=none
cmp -s "$launcher" "$work/changed.exe" && { # the byte was 0x5a already
    printf '\xa5' | dd of="$work/changed.exe" bs=1 seek=$((size / 2)) conv=notrunc status=none
}
verify "$work/changed.exe" "$work/signer.pem" && fail "a launcher with a changed byte still verifies"

[[ -n "$keep" ]] && cp "$launcher" "$keep"
echo "onefile_signing: passed: the launcher and ${#binaries[@]} binaries inside verify against the" \
    "throwaway certificate; osslsigncode on the launcher: $verdict"
