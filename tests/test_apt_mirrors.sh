#!/usr/bin/env bash
# release/apt-mirrors.sh: the sources.list lines for Debian 13 derived from what this machine's apt
# reports, fed here by a stand-in apt-get that answers `indextargets --format FORMAT` from a fixture
# written like apt's own deb822 listing (one stanza per index file whose lists are present).
#
#   bash tests/test_apt_mirrors.sh    (run by CTest as apt_mirrors)
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL $case_name: $*"; failures=$((failures + 1)); }

# The stand-in apt-get: renders FORMAT for each stanza of $fixture as apt does, each $(FIELD) taken
# from the stanza's field of that name (Repo-URI is $(REPO_URI)); a field the stanza lacks is left
# as written, as apt leaves $(LABEL) when a repository's Release file has not been fetched.
fixture=""
fake_apt_get() {
    [[ $# -eq 3 && "$1" == indextargets && "$2" == --format ]] || { echo "unexpected: apt-get $*" >&2; return 100; }
    [[ "$fixture" != FAILS ]] || { echo "E: apt-get is broken" >&2; return 100; }
    local line key out="$3" fields=0
    while IFS= read -r line; do
        if [[ -z "$line" ]]; then
            ((fields == 0)) || printf '%s\n' "$out"
            out="$3" fields=0
            continue
        fi
        key="${line%%: *}"
        key="${key^^}"
        out="${out//"\$(${key//-/_})"/"${line#*: }"}"
        fields=$((fields + 1))
    done <<<"$fixture"$'\n'
}
APT_MIRRORS_APT_GET=fake_apt_get
# shellcheck source=SCRIPTDIR/../release/apt-mirrors.sh
source "$root/release/apt-mirrors.sh"

# target URI RELEASE [LABEL]: the stanza of one index file; LABEL (and Origin) only when the
# repository's Release file names one. Each release has its amd64, i386 and Translation files.
target() {
    local identifier
    for identifier in Packages Packages Translations; do
        printf 'Repo-URI: %s\nRelease: %s\nTarget-Of: deb\nIdentifier: %s\n' "$1" "$2" "$identifier"
        [[ -z "${3:-}" ]] || printf 'Label: %s\nOrigin: %s\n' "$3" "${3%%-*}"
        echo
    done
}

# The layout of a fresh Debian 12 install (main and updates on one host, the security archive
# beside them), with a stand-in host name.
debian12="$(target http://deb.example.org/debian/ bookworm Debian
            target http://deb.example.org/debian/ bookworm-updates Debian
            target http://deb.example.org/debian-security/ bookworm-security Debian-Security)"
local_mirror="$(target http://mirror.example.internal/debian/ bookworm Debian
                target http://mirror.example.internal/debian/ bookworm-updates Debian
                target http://mirror.example.internal/debian-security/ bookworm-security Debian-Security)"
caching_proxy="$(target http://apt-cache.local:3142/debian/ bookworm Debian
                 target http://apt-cache.local:3142/debian-security/ bookworm-security Debian-Security)"
security_elsewhere="$(target http://mirror.example.internal/debian/ bookworm Debian
                      target http://security.example.org/debian-security/ bookworm-security Debian-Security)"
# Other repositories before the Debian archive, which must not be taken for it: one without a
# Label, an installation disc, backports, and a second Debian archive further down.
mixed="$(target https://packages.example.com/node/ nodistro
         target 'cdrom:[Debian GNU/Linux 12.5.0 _Bookworm_ - Official amd64 DVD Binary-1]/' bookworm Debian
         target http://backports.example.net/debian/ bookworm-backports 'Debian Backports'
         target http://apt-cache.local:3142/debian-security/ bookworm-security Debian-Security
         target http://apt-cache.local:3142/debian/ bookworm Debian
         target http://other.example.net/debian/ bookworm Debian
         target http://other.example.net/debian-security/ bookworm-security Debian-Security)"
no_security="$(target http://mirror.example.internal/debian/ bookworm Debian
               target http://mirror.example.internal/debian/ bookworm-updates Debian)"
only_others="$(target http://archive.example.com/ubuntu/ noble Ubuntu
               target https://packages.example.com/node/ nodistro)"
# Sources name a Debian archive, but apt has fetched no lists yet: apt lists nothing.
no_lists=""

# derives NAME FIXTURE TYPE CODENAME LINE...: the lines written for TYPE and CODENAME, and a note on
# standard error exactly when no security archive is among them.
derives() {
    case_name="$1" fixture="$2"
    local type="$3" codename="$4" out="$tmp/$1.list" expected got note
    shift 4
    expected="$(printf '%s\n' "$@")"
    if ! debian_sources_list "$type" "$codename" "$out" 2>"$tmp/stderr"; then
        fail "failed: $debian_archive_problem"
        return
    fi
    got="$(cat "$out")"
    [[ "$got" == "$expected" ]] || fail "$(printf 'wrote\n%s\nexpected\n%s' "$got" "$expected")"
    note="$(cat "$tmp/stderr")"
    if [[ "$expected" == *-security* ]]; then
        [[ -z "$note" ]] || fail "said: $note"
    elif [[ "$note" != *"no Debian security archive"* || "$note" == *$'\n'* ]]; then
        fail "no one-line note that the security archive is left out: '$note'"
    fi
}

derives debian12 "$debian12" deb-src trixie \
    "deb-src http://deb.example.org/debian/ trixie main" \
    "deb-src http://deb.example.org/debian/ trixie-updates main" \
    "deb-src http://deb.example.org/debian-security/ trixie-security main"
derives local_mirror "$local_mirror" deb-src trixie \
    "deb-src http://mirror.example.internal/debian/ trixie main" \
    "deb-src http://mirror.example.internal/debian/ trixie-updates main" \
    "deb-src http://mirror.example.internal/debian-security/ trixie-security main"
derives caching_proxy "$caching_proxy" deb trixie \
    "deb http://apt-cache.local:3142/debian/ trixie main" \
    "deb http://apt-cache.local:3142/debian/ trixie-updates main" \
    "deb http://apt-cache.local:3142/debian-security/ trixie-security main"
derives security_elsewhere "$security_elsewhere" deb-src forky \
    "deb-src http://mirror.example.internal/debian/ forky main" \
    "deb-src http://mirror.example.internal/debian/ forky-updates main" \
    "deb-src http://security.example.org/debian-security/ forky-security main"
derives mixed "$mixed" deb trixie \
    "deb http://apt-cache.local:3142/debian/ trixie main" \
    "deb http://apt-cache.local:3142/debian/ trixie-updates main" \
    "deb http://apt-cache.local:3142/debian-security/ trixie-security main"
derives no_security "$no_security" deb-src trixie \
    "deb-src http://mirror.example.internal/debian/ trixie main" \
    "deb-src http://mirror.example.internal/debian/ trixie-updates main"

# fails NAME FIXTURE WORDS...: no lines, and one sentence in debian_archive_problem holding WORDS.
fails() {
    case_name="$1" fixture="$2"
    local out="$tmp/$1.list" word
    shift 2
    if debian_sources_list deb-src trixie "$out" 2>/dev/null; then
        fail "wrote $(cat "$out")"
    fi
    [[ ! -e "$out" ]] || fail "wrote a sources.list"
    [[ -n "$debian_archive_problem" && "$debian_archive_problem" != *$'\n'* ]] ||
        fail "no one-line problem: '$debian_archive_problem'"
    for word in "$@"; do
        [[ "$debian_archive_problem" == *"$word"* ]] || fail "'$debian_archive_problem' does not say '$word'"
    done
}

fails no_lists "$no_lists" "no Debian archive" "/etc/apt/sources.list" "apt-get update"
fails only_others "$only_others" "no Debian archive" "/etc/apt/sources.list" "apt-get update"
fails apt_broken FAILS "apt-get indextargets failed"
# A problem found once is not carried over to a machine where all is well.
derives local_mirror_after_failure "$local_mirror" deb trixie \
    "deb http://mirror.example.internal/debian/ trixie main" \
    "deb http://mirror.example.internal/debian/ trixie-updates main" \
    "deb http://mirror.example.internal/debian-security/ trixie-security main"
[[ -z "$debian_archive_problem" ]] || fail "problem left set: $debian_archive_problem"

if ((failures)); then
    echo "$failures failed"
    exit 1
fi
echo "apt_mirrors: all passed"
