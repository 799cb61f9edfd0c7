#!/usr/bin/env bash
# wine-find.sh: the one rule for which Wine the project runs Windows programs with, for every
# script, the CMake side and the Python checks alike.
#
#   source tools/wine-find.sh; wine_find || { echo "$wine_problem" >&2; exit 1; }
#       sets wine (the 64-bit loader) and wineserver (its server), both absolute paths;
#   bash tools/wine-find.sh
#       prints the two paths, one a line, wine first (for tools/wine.cmake and
#       tests/wine/winecheck.py); or one line saying what is missing on standard error, status 1.
#
# The loader and its server come as a pair from Wine's own folder, /usr/lib/wine (Debian's wine64
# package: wine64 and wineserver64 there; other builds name them wine and wineserver), so that the
# server always matches the loader; only without that folder are they looked for on PATH. The
# 64-bit loader comes first: every prefix of the project is a 64-bit one (WINEARCH=win64).

wine_find() {
    local loader server
    wine="" wineserver="" wine_problem=""
    for loader in wine64 wine; do
        for server in wineserver64 wineserver; do
            if [[ -x "/usr/lib/wine/$loader" && -x "/usr/lib/wine/$server" ]]; then
                wine="/usr/lib/wine/$loader" wineserver="/usr/lib/wine/$server"
                return 0
            fi
        done
    done
    wine="$(command -v wine64 || command -v wine || true)"
    wineserver="$(command -v wineserver64 || command -v wineserver || true)"
    if [[ -n "$wine" && -n "$wineserver" ]]; then
        return 0
    fi
    wine_problem="no Wine found (neither /usr/lib/wine/wine64 and wineserver64 nor wine64 or wine and wineserver on PATH): install Debian's wine64"
    wine="" wineserver=""
    return 1
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
    set -euo pipefail
    if ! wine_find; then
        echo "wine-find.sh: $wine_problem" >&2
        exit 1
    fi
    printf '%s\n%s\n' "$wine" "$wineserver"
fi
