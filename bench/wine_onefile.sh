#!/usr/bin/env bash
# The one-file download against the unpacked folder, under Wine, side by side in one run: sizes,
# and start to a shown window (and close to the end of the process, which for the one file
# includes removing its unpacked directory). Both are started alternately, ROUNDS times each after
# one unmeasured start of each, from a new Wine prefix on a private Xvfb display, with Wine's server
# kept running throughout. Prints figures; asserts nothing.
#
#   bash bench/wine_onefile.sh --zip PACKAGE.zip --onefile LAUNCHER.exe [--rounds N]
set -euo pipefail

zip="" onefile="" rounds=7
while (($#)); do
    case "$1" in
        --zip) zip="$(realpath "$2")"; shift 2 ;;
        --onefile) onefile="$(realpath "$2")"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        *) echo "wine_onefile: unknown argument $1" >&2; exit 2 ;;
    esac
done
[[ -f "$zip" && -f "$onefile" ]] || { echo "wine_onefile: needs --zip FILE and --onefile FILE" >&2; exit 2; }

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[[ -x "$wine" ]] || wine="$(command -v wine64 || command -v wine)"
[[ -x "$wineserver" ]] || wineserver="$(command -v wineserver64 || command -v wineserver)"
python=/usr/bin/python3

work="$(mktemp -d "${TMPDIR:-/tmp}/kestrune-bench-onefile.XXXXXX")"
xvfb_pid="" pid=""
cleanup() {
    [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
    WINEPREFIX="$work/prefix" timeout 30 "$wineserver" -k >/dev/null 2>&1 || true
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "wine_onefile: $*" >&2; exit 1; }

exec 8< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r -t 30 -u 8 display || fail "Xvfb did not start"
export DISPLAY=":$display" DBUS_SESSION_BUS_ADDRESS=disabled:
unset WAYLAND_DISPLAY WINEPATH
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
timeout -k 10 300 "$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot -i failed"
timeout 60 "$wineserver" -w || true
# Wine's server and services kept running between starts, as Windows is when a person starts a
# program: each start then costs what it costs the program, not Wine's own start.
"$wineserver" -p

profile="$(timeout 60 "$wine" cmd /c 'echo %USERPROFILE%' 2>/dev/null | tr -d '\r')"
downloads="$(timeout 60 "$wine" winepath -u "$profile\\Downloads" 2>/dev/null)"
mkdir -p "$downloads/onefile"
"$python" -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$downloads"
top="$(basename "$zip" .zip)"
folder_exe="$(cd "$downloads/$top" && ls *.exe | head -n 1)"
cp "$onefile" "$downloads/onefile/"

# start_and_close FORM: prints "seconds to a shown window" and "seconds from close to exit".
start_and_close() {
    local dir exe t0 t1 t2 t3 window=""
    if [[ "$1" == folder ]]; then
        dir="$downloads/$top" exe="$profile\\Downloads\\$top\\$folder_exe"
    else
        dir="$downloads/onefile" exe="$profile\\Downloads\\onefile\\$(basename "$onefile")"
    fi
    t0=$(date +%s.%N)
    (cd "$dir" && exec "$wine" "$exe") >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 1 3000); do
        window="$(xdotool search --onlyvisible --name '^Velquist Compatibility Check$' 2>/dev/null | head -n 1 || true)"
        [[ -n "$window" ]] && break
        kill -0 "$pid" 2>/dev/null || fail "$1: the program ended before showing its window"
        sleep 0.01
    done
    t1=$(date +%s.%N)
    [[ -n "$window" ]] || fail "$1: no window within 60 s"
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$window")"
    # A click on the window's margin gives it the focus; Alt+F4 closes it.
    t2=$(date +%s.%N)
    xdotool mousemove $((X + 4)) $((Y + 4)) click 1 key alt+F4
    for _ in $(seq 1 1500); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.01
    done
    kill -0 "$pid" 2>/dev/null && fail "$1: did not end within 15 s of the close"
    wait "$pid" || fail "$1: ended with a non-zero status"
    t3=$(date +%s.%N)
    pid=""
    awk -v a="$t0" -v b="$t1" -v c="$t2" -v d="$t3" 'BEGIN { printf "%.3f %.3f\n", b - a, d - c }'
}

start_and_close folder >/dev/null
start_and_close onefile >/dev/null
: >"$work/folder" && : >"$work/onefile"
for _ in $(seq 1 "$rounds"); do
    start_and_close folder >>"$work/folder"
    start_and_close onefile >>"$work/onefile"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
stats() { # FILE COLUMN: median, min and max
    local values
    values="$(cut -d' ' -f"$2" "$1")"
    printf '%s (min %s, max %s)' "$(median <<<"$values")" \
        "$(sort -n <<<"$values" | head -n 1)" "$(sort -n <<<"$values" | tail -n 1)"
}
mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB (%.1f MB)", b / 1048576, b / 1000000 }'; }

folder_bytes=$(du -sb "$downloads/$top" | cut -f1)
echo "wine_onefile: $rounds rounds each, alternately, after one unmeasured start of each; seconds"
echo "  size: one file $(mib "$(stat -c %s "$onefile")"); ZIP $(mib "$(stat -c %s "$zip")");" \
    "unpacked folder $(mib "$folder_bytes")"
echo "  start to shown window: folder $(stats "$work/folder" 1); one file $(stats "$work/onefile" 1)"
echo "  close to end of process: folder $(stats "$work/folder" 2); one file $(stats "$work/onefile" 2)"
awk -v a="$(cut -d' ' -f1 "$work/folder" | median)" -v b="$(cut -d' ' -f1 "$work/onefile" | median)" \
    'BEGIN { printf "  one file minus folder, start to window (medians): %+.3f s\n", b - a }'
