# shellcheck shell=bash disable=SC2034 # the variables set here are read by the scripts that source it
# apt-mirrors.sh: the Debian archives this machine's apt uses, for fetching another Debian release's
# packages through a private apt configuration. Sourced by tools/windows-qt.sh and
# release/third-party-source.sh, which fetch Debian 13's qt6-base source and mingw-w64-common, and
# the MinGW-w64 run-time's sources, from the archive the machine already uses: its mirror or proxy,
# never an address of our own choosing.
#
#   source release/apt-mirrors.sh
#   debian_sources_list deb-src trixie "$dir/sources.list" || die "$debian_archive_problem"
#
# The archives are those apt has fetched lists from whose Release file is labelled "Debian" (the
# main archive) and "Debian-Security" (the security archive), as `apt-get indextargets` reports
# them; it reads one-line and deb822 sources alike. The first of each in apt's order is taken.
#
# debian_archives_find sets
#   debian_archive            the main archive's URI
#   debian_security_archive   the security archive's URI, or nothing when apt's sources name none
# and returns 0; or sets debian_archive_problem to one sentence saying what is missing and how to
# fix it, and returns 1.
#
# debian_sources_list TYPE CODENAME FILE writes into FILE the sources.list lines of type TYPE (deb or
# deb-src) for the release CODENAME: "CODENAME main" and "CODENAME-updates main" on the main archive,
# "CODENAME-security main" on the security archive. Without a security archive it says so in one
# line on standard error and writes the main archive's lines only. Returns as debian_archives_find.
#
# debian_private_apt DIR TYPE CODENAME: an apt-get for those lines alone (below).

# The apt-get that is asked (a command or function name; the tests put a stand-in here).
APT_MIRRORS_APT_GET="${APT_MIRRORS_APT_GET:-apt-get}"

debian_archives_find() {
    local targets uri label
    debian_archive=""
    debian_security_archive=""
    debian_archive_problem=""
    # One line per index file whose lists are present: the repository's URI, a tab, the label of
    # its Release file (left as the literal "$(LABEL)" by apt when the Release file has none).
    # shellcheck disable=SC2016 # apt's own field syntax, not the shell's
    if ! targets="$("$APT_MIRRORS_APT_GET" indextargets --format $'$(REPO_URI)\t$(LABEL)')"; then
        debian_archive_problem="could not read apt's configuration (apt-get indextargets failed): Debian's packages are fetched from the Debian archive this machine's apt uses"
        return 1
    fi
    while IFS=$'\t' read -r uri label; do
        # An installation disc carries its own release only.
        [[ "$uri" == cdrom:* ]] && continue
        case "$label" in
        Debian) [[ -n "$debian_archive" ]] || debian_archive="$uri" ;;
        Debian-Security) [[ -n "$debian_security_archive" ]] || debian_security_archive="$uri" ;;
        esac
    done <<<"$targets"
    if [[ -z "$debian_archive" ]]; then
        debian_archive_problem="apt knows no Debian archive on this machine: its sources (/etc/apt/sources.list or /etc/apt/sources.list.d/) must name the Debian archive or a mirror or proxy of it, and \`sudo apt-get update\` must have fetched its lists"
        return 1
    fi
}

debian_sources_list() {
    local type="$1" codename="$2" file="$3"
    debian_archives_find || return 1
    {
        echo "$type $debian_archive $codename main"
        echo "$type $debian_archive $codename-updates main"
        if [[ -n "$debian_security_archive" ]]; then
            echo "$type $debian_security_archive $codename-security main"
        fi
    } >"$file" || { debian_archive_problem="could not write $file"; return 1; }
    if [[ -z "$debian_security_archive" ]]; then
        echo "note: apt's sources name no Debian security archive, so $codename-security is left out: $codename's packages come from $debian_archive alone" >&2
    fi
}

# debian_private_apt DIR TYPE CODENAME sets apt_private to an apt-get command (an array) that reads
# only the TYPE lines of CODENAME that debian_sources_list writes, with its lists and cache in DIR,
# and fetches those lists unless DIR has them already for the same lines. Through sudo when not
# root. Returns as debian_archives_find.
debian_private_apt() {
    local dir="$1" type="$2" codename="$3" before="" sudo=()
    [[ "$(id -u)" -eq 0 ]] || sudo=(sudo)
    mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
    [[ ! -f "$dir/sources.list" ]] || before="$(cat "$dir/sources.list")"
    debian_sources_list "$type" "$codename" "$dir/sources.list" || return 1
    apt_private=("${sudo[@]}" "$APT_MIRRORS_APT_GET" -o DPkg::Lock::Timeout=1200
                 -o Dir::Etc::sourcelist="$dir/sources.list" -o Dir::Etc::sourceparts=-
                 -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache")
    # Lists fetched before (a Release file is there) are kept unless the machine's archives have
    # changed since.
    if ! compgen -G "$dir/lists/*Release" >/dev/null || [[ "$(cat "$dir/sources.list")" != "$before" ]]; then
        "${apt_private[@]}" -q update >/dev/null || {
            debian_archive_problem="could not fetch $codename's package lists ($type) from $debian_archive"
            return 1
        }
    fi
}
