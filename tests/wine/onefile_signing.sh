#!/usr/bin/env bash
# Signing of the Windows download: with a throwaway self-signed code-signing certificate, made here
# with openssl, release/downloads.sh must sign the launcher and the program and every DLL it carries,
# each verifying with osslsigncode against that certificate; the password must appear in no
# output. As controls, the same launcher must fail to verify against another certificate, and a
# copy with one byte changed must fail against the right one. Each signature must also be written
# detached; attached to an unsigned build, a missing signature, or one made for another file, must
# fail. (That the right ones, attached to a second, unsigned build of the same source in another
# folder, give the signed downloads byte for byte is for release/reproduce.sh, given the folder
# SIGNED_OUT: the Windows stage runs it once for these and its unsigned downloads together.)
#
# Then `cmake --install` into a prefix that already holds another program: an unstripped .exe and
# .dll files beside ours and in a folder of their own, and a link to an .exe outside the prefix.
# Once without a certificate, into the prefix itself; once with one, whose password comes from a
# file (KESTRUNE_SIGN_PASSWORD_FILE), into DESTDIR with the cross build's default prefix
# /usr/local. Each time every .exe and .dll the install wrote must be stripped (and, the second
# time, verify), and the other program's files, the linked one too, must be byte for byte as
# they were. Giving the password both ways must fail and sign nothing.
#
#   onefile_signing.sh BUILD_FOLDER [SIGNED_OUT]
#
# BUILD_FOLDER is a built Windows build (see release/downloads.sh); its downloads/stage is made again
# and left as the last control made it. Prints osslsigncode's verdict for the launcher when it passes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

(($# >= 1)) || { echo "usage: onefile_signing.sh BUILD_FOLDER [SIGNED_OUT]" >&2; exit 2; }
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
    bash "$root/release/downloads.sh" "$build" "$work/out" >"$work/onefile.log" 2>&1 ||
    { cat "$work/onefile.log" >&2; fail "release/downloads.sh failed with a certificate"; }
grep -qF -- "$password" "$work/onefile.log" && fail "the password appears in the output"
launcher="$(ls "$work/out/"*.exe)"
[[ -f "$launcher" ]] || fail "no launcher made"

verify() { # FILE CERTIFICATE.pem
    osslsigncode verify -CAfile "$2" -in "$1" >"$work/verify.log" 2>&1 &&
        grep -q '^Signature verification: ok' "$work/verify.log" &&
        grep -q 'Subject: /CN=Throwaway signer' "$work/verify.log"
}

mapfile -t binaries < <(find "$build/downloads/stage" -type f \( -iname '*.exe' -o -iname '*.dll' \) | sort)
((${#binaries[@]} >= 8)) || fail "only ${#binaries[@]} binaries in $build/downloads/stage"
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

# --- detached signatures --------------------------------------------------------------------------
# Every signature is also written alone: the launcher's and one for each binary in the folder.
signatures="$(ls -d "$work/out/"*-signatures)"
[[ -f "$signatures/$(basename "$launcher").p7s" ]] || fail "no detached signature of the launcher in $signatures"
detached=$(find "$signatures/folder" -type f -name '*.p7s' | wc -l)
((detached == ${#binaries[@]})) || fail "$detached detached signatures for ${#binaries[@]} binaries in $signatures/folder"
# Controls, on this build unsigned: a missing signature, and one made for another file, fail.
cp -r "$signatures" "$work/broken"
rm "$work/broken/folder/Qt6Gui.dll.p7s"
KESTRUNE_SIGNATURES="$work/broken" bash "$root/release/downloads.sh" "$build" "$work/broken-out" >"$work/broken.log" 2>&1 &&
    fail "making the downloads with a signature missing did not fail"
grep -q 'no signature for .*Qt6Gui.dll' "$work/broken.log" || { cat "$work/broken.log" >&2; fail "no word of the missing signature"; }
cp "$signatures/folder/Qt6Core.dll.p7s" "$work/broken/folder/Qt6Gui.dll.p7s"
KESTRUNE_SIGNATURES="$work/broken" bash "$root/release/downloads.sh" "$build" "$work/broken-out" >"$work/broken.log" 2>&1 &&
    fail "making the downloads with Qt6Core.dll's signature for Qt6Gui.dll did not fail"
grep -q 'does not fit .*Qt6Gui.dll' "$work/broken.log" || { cat "$work/broken.log" >&2; fail "no word of the wrong signature"; }

# --- an install into a prefix that holds another program -----------------------------------------
objdump="$(sed -n 's/^CMAKE_OBJDUMP:FILEPATH=//p' "$build/CMakeCache.txt")"
[[ -x "$objdump" ]] || fail "no CMAKE_OBJDUMP in $build/CMakeCache.txt"
gcc=x86_64-w64-mingw32-gcc-posix
printf 'int main(void) { return 0; }\n' >"$work/other.c"
"$gcc" -g -o "$work/other.exe" "$work/other.c" # with its debugging symbols, which a strip removes
winpthread="$("$gcc" -print-file-name=libwinpthread-1.dll)"
[[ -f "$winpthread" ]] || fail "no libwinpthread-1.dll from $gcc"

other_program() { # FOLDER: another program's files in the prefix FOLDER, their checksums in other.sha256
    mkdir -p "$1/other/lib" "$work/outside"
    cp "$work/other.exe" "$1/other.exe"
    cp "$winpthread" "$1/other-runtime.dll"
    cp "$winpthread" "$1/other/lib/other-helper.dll"
    cp "$work/other.exe" "$work/outside/linked.exe"
    ln -s "$work/outside/linked.exe" "$1/other/linked.exe"
    (cd "$1" && sha256sum other.exe other-runtime.dll other/lib/other-helper.dll other/linked.exe) \
        >"$work/other.sha256"
}
ours_checked() { # FOLDER SIGNED(0|1): every .exe and .dll of ours there stripped (and verifying)
    local -a ours
    mapfile -t ours < <(find "$1" -type f \( -iname '*.exe' -o -iname '*.dll' \) ! -path "$1/other*" | sort)
    ((${#ours[@]} >= 8)) || fail "only ${#ours[@]} of our binaries in $1"
    for file in "${ours[@]}"; do
        [[ "$("$objdump" -h "$file")" == *" .debug_"* ]] && fail "$file was installed unstripped"
        if (($2)); then
            verify "$file" "$work/signer.pem" || { cat "$work/verify.log" >&2; fail "$file does not verify"; }
        fi
    done
    echo "${#ours[@]}"
}
other_untouched() { # FOLDER
    (cd "$1" && sha256sum --quiet -c "$work/other.sha256") >&2 ||
        fail "the install changed another program's files in $1 (above)"
    [[ -L "$1/other/linked.exe" ]] || fail "the install replaced the link $1/other/linked.exe"
}

prefix="$work/prefix"
other_program "$prefix"
env -u KESTRUNE_SIGN_PKCS12 cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "installing without a certificate failed"; }
other_untouched "$prefix"
unsigned=$(ours_checked "$prefix" 0)

# The password in a file, with the line break an editor leaves at its end.
printf '%s\n' "$password" >"$work/password"
chmod 600 "$work/password"
rm -rf "$work/outside"
destdir="$work/destdir"
other_program "$destdir/usr/local"
env -u KESTRUNE_SIGN_PASSWORD DESTDIR="$destdir" KESTRUNE_SIGN_PKCS12="$work/signer.p12" \
    KESTRUNE_SIGN_PASSWORD_FILE="$work/password" \
    cmake --install "$build" --prefix /usr/local >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "installing with a certificate and a password file failed"; }
grep -qF -- "$password" "$work/install.log" && fail "the password appears in the output of the install"
other_untouched "$destdir/usr/local"
signed=$(ours_checked "$destdir/usr/local" 1)

cp "$work/other.exe" "$work/both.exe"
KESTRUNE_SIGN_PKCS12="$work/signer.p12" KESTRUNE_SIGN_PASSWORD="$password" \
    KESTRUNE_SIGN_PASSWORD_FILE="$work/password" \
    bash "$root/release/sign.sh" "$work/both.exe" >"$work/both.log" 2>&1 &&
    fail "signing with the password given both in the environment and in a file did not fail"
grep -qF -- "$password" "$work/both.log" && fail "the password appears in the output"
cmp -s "$work/other.exe" "$work/both.exe" || fail "a file was changed although signing failed"

# The signed downloads with their detached signatures, for release/reproduce.sh.
if [[ -n "$keep" ]]; then
    rm -rf "$keep"
    cp -r "$work/out" "$keep"
fi
echo "onefile_signing: passed: the launcher and ${#binaries[@]} binaries inside verify against the" \
    "throwaway certificate; osslsigncode on the launcher: $verdict; installs into a prefix holding" \
    "another program stripped $unsigned binaries and stripped and signed $signed (password from a" \
    "file), leaving the other program's files as they were"
