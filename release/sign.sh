#!/usr/bin/env bash
# Signs Windows executables and DLLs in place with osslsigncode (Authenticode, SHA-256), with the
# code-signing certificate given by the environment:
#
#   KESTRUNE_SIGN_PKCS12          the PKCS#12 file (certificate, its chain and private key)
#   KESTRUNE_SIGN_PASSWORD        its password (may be empty)
#   KESTRUNE_SIGN_PASSWORD_FILE   or else a file holding the password: its content, less a line
#                                 break (LF or CR LF) at its end; read once, so <(...) will do
#   KESTRUNE_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamp server; none when unset
#
#   bash release/sign.sh FILE...
#
# Without KESTRUNE_SIGN_PKCS12 it signs nothing and succeeds. The password file keeps the password
# out of the environment of every process of an install (only this script reads it, and does not
# export it). Giving both KESTRUNE_SIGN_PASSWORD and KESTRUNE_SIGN_PASSWORD_FILE (non-empty) is an
# error, rather than one silently winning. The password reaches osslsigncode on its standard
# input, never on a command line, and is never printed.
set -euo pipefail

pkcs12="${KESTRUNE_SIGN_PKCS12:-}"
[[ -n "$pkcs12" ]] || exit 0
[[ -f "$pkcs12" ]] || { echo "sign: KESTRUNE_SIGN_PKCS12 names no file: $pkcs12" >&2; exit 1; }
command -v osslsigncode >/dev/null ||
    { echo "sign: osslsigncode is not installed (Debian package osslsigncode)" >&2; exit 1; }

password="${KESTRUNE_SIGN_PASSWORD:-}"
password_file="${KESTRUNE_SIGN_PASSWORD_FILE:-}"
if [[ -n "$password_file" ]]; then
    [[ -z "$password" ]] || {
        echo "sign: KESTRUNE_SIGN_PASSWORD and KESTRUNE_SIGN_PASSWORD_FILE are both set;" \
            "set one of them" >&2
        exit 1
    }
    [[ -r "$password_file" && ! -d "$password_file" ]] || {
        echo "sign: KESTRUNE_SIGN_PASSWORD_FILE names no readable file: $password_file" >&2
        exit 1
    }
    # read is a shell builtin: the password is on no command line. It ends at the end of the file.
    IFS= read -r -d '' password <"$password_file" || true
    password="${password%$'\n'}"
    password="${password%$'\r'}"
fi

timestamp=()
[[ -n "${KESTRUNE_SIGN_TIMESTAMP_URL:-}" ]] && timestamp=(-ts "$KESTRUNE_SIGN_TIMESTAMP_URL")

for file in "$@"; do
    signed="$file.signed"
    rm -f "$signed"
    # printf is a shell builtin: the password is on no process's command line. osslsigncode
    # reads it from a file name; "-" is no special name to it, /dev/stdin is the pipe.
    if ! printf '%s' "$password" |
        osslsigncode sign -pkcs12 "$pkcs12" -readpass /dev/stdin -h sha256 \
            -n "Velquist Compatibility Check" "${timestamp[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
        echo "sign: could not sign $file:" >&2
        cat "$signed.log" >&2
        rm -f "$signed" "$signed.log"
        exit 1
    fi
    rm -f "$signed.log"
    chmod --reference="$file" "$signed"
    mv -f "$signed" "$file"
done
echo "sign: signed $# file(s) with $(basename "$pkcs12")"
