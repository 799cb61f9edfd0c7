#!/usr/bin/env bash
# How the one-file launcher cleans up after itself, under Wine, each case in a new prefix of its
# own. Prints one line of figures a case; a case that fails says what went wrong, and the script
# then ends with status 1 (after the other cases it was asked for).
#
#   launcher_cases.sh --onefile LAUNCHER.exe [--adb fake_adb.exe]
#                     [working-directory] [links] [leftovers] [full-disk]   (all four by default)
#
# working-directory: the scan's adb leaves a detached process behind (tests/wine/launcher_helper.c)
#   that lives on for 40 s in the working directory it inherited, as an adb server does. Once the
#   window is closed the launcher must end with the unpacked folder removed while that process
#   still runs, leaving %TEMP% as it was; printed: the process's working directory and the time
#   from the program's end to the launcher's.
# links: while the program runs, a link to a folder of files outside is put into the unpacked
#   folder (a Unix symbolic link: Wine 8 shows it as a reparse point; its mklink and
#   CreateSymbolicLink make nothing), and a link to one file outside. After the launcher ended,
#   every one of those files must still be there, unchanged. If the folder stays (Wine 8 cannot
#   remove a directory link through the Windows calls), its reservation must stay with it.
# leftovers: a first launcher's folder is held (another process's working directory) until after
#   it ended: the folder and its reservation must both stay. Once the hold is gone, a second
#   launcher started must remove them, and a third launcher started while the second runs must
#   leave the second's folder whole. After both closed, %TEMP% is as it was.
# full-disk: %TEMP% is a 600 KiB file system (in a mount namespace of its own), too small for the
#   program's folder: the launcher must end with status 126 and leave %TEMP% empty.
# --adb: the fake adb for the cases that only show the window (links, leftovers); without it,
#   the adb is missing and the window shows without a scan.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

onefile="" adb="" cases=()
while (($#)); do
    case "$1" in
        --onefile) onefile="$(realpath "$2")"; shift 2 ;;
        --adb) adb="$(realpath "$2")"; shift 2 ;;
        working-directory | links | leftovers | full-disk) cases+=("$1"); shift ;;
        --case-inside-namespace) inside_namespace="$2"; shift 2 ;; # internal: full-disk's own run
        *) echo "launcher_cases: unknown argument $1" >&2; exit 2 ;;
    esac
done
[[ -f "$onefile" ]] || { echo "launcher_cases: needs --onefile LAUNCHER.exe" >&2; exit 2; }
((${#cases[@]})) || cases=(working-directory links leftovers full-disk)

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[[ -x "$wine" ]] || wine="$(command -v wine64 || command -v wine)"
[[ -x "$wineserver" ]] || wineserver="$(command -v wineserver64 || command -v wineserver)"
python=/usr/bin/python3 # Debian's, with Pillow
program_name="VelquistCompatibilityCheck.exe"
launcher_name="$(basename "$onefile")"

now() { date +%s.%N; }
span() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# --- the full-disk case, run by this script again inside a mount namespace -----------------------
# Everything of it (the prefix, its wineserver, the small file system) lives and ends in there.
if [[ -n "${inside_namespace:-}" ]]; then
    work="$inside_namespace"
    export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
    export DBUS_SESSION_BUS_ADDRESS=disabled: DISPLAY=""
    unset WAYLAND_DISPLAY WINEPATH
    timeout -k 10 300 "$wine" wineboot -i >/dev/null 2>&1 || { echo "wineboot -i failed" >&2; exit 1; }
    timeout 60 "$wineserver" -w || true
    temp="$(timeout 60 "$wine" cmd /c "echo %TEMP%" 2>/dev/null | tr -d '\r')"
    temp_unix="$(timeout 60 "$wine" winepath -u "$temp" 2>/dev/null)"
    timeout 60 "$wineserver" -w || true
    [[ -d "$temp_unix" ]] || { echo "no %TEMP% folder in the prefix" >&2; exit 1; }
    mount -t tmpfs -o size=600k tmpfs "$temp_unix"
    cp "$onefile" "$work/$launcher_name"
    status=0
    (cd "$work" && timeout 120 "$wine" "$launcher_name") >/dev/null 2>&1 || status=$?
    timeout 30 "$wineserver" -w || true
    echo "status=$status"
    echo "left=$(cd "$temp_unix" && find . -mindepth 1 | sort | head -n 20 | tr '\n' ' ')"
    exit 0
fi

failures=0
work="$(mktemp -d "${TMPDIR:-/tmp}/kestrune-launcher.XXXXXX")"
xvfb_pid=""
launcher_pids=()
cleanup() {
    local pid
    for pid in "${launcher_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    if [[ -n "${WINEPREFIX:-}" ]]; then timeout 30 "$wineserver" -k >/dev/null 2>&1 || true; fi
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work" # removes links (the prefix's own, the cases' ones), never what they point to
}
trap cleanup EXIT

nice x86_64-w64-mingw32-gcc-posix -municode -static -O2 -o "$work/helper.exe" "$here/launcher_helper.c"

# --- a private display, and a new prefix a case --------------------------------------------------
exec 8< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r -t 30 -u 8 display || { echo "launcher_cases: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display" DBUS_SESSION_BUS_ADDRESS=disabled:
unset WAYLAND_DISPLAY WINEPATH
export WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="

# A case failed: says why, ends the case's prefix; the script goes on with the next case.
case_failed() {
    echo "launcher_cases: $case: FAILED: $*" >&2
    failures=$((failures + 1))
    return 1
}

windows_variable() { timeout 60 "$wine" cmd /c "echo %$1%" 2>/dev/null | tr -d '\r'; }
windows_path_of() { timeout 60 "$wine" winepath -u "$1" 2>/dev/null; }

# A new prefix for CASE; sets temp (Windows) and temp_unix, downloads (where the launcher is) and
# the user's profile; the fake adb, when given, where Android's SDK puts it.
new_prefix() {
    export WINEPREFIX="$work/$case/prefix"
    mkdir -p "$work/$case"
    timeout -k 10 300 "$wine" wineboot -i >/dev/null 2>&1 || { case_failed "wineboot -i failed"; return 1; }
    timeout 60 "$wineserver" -w || true
    temp="$(windows_variable TEMP)"
    profile="$(windows_variable USERPROFILE)"
    local_app_data="$(windows_variable LOCALAPPDATA)"
    temp_unix="$(windows_path_of "$temp")"
    [[ -d "$temp_unix" && "$profile" == C:* ]] || { case_failed "no user folders in the new prefix"; return 1; }
    downloads="$work/$case/downloads"
    mkdir -p "$downloads"
    cp "$onefile" "$downloads/$launcher_name"
    sdk_unix="$(windows_path_of "$local_app_data\\Android\\Sdk\\platform-tools")"
    mkdir -p "$sdk_unix"
    if [[ -n "$adb" ]]; then
        cp "$adb" "$sdk_unix/adb.exe"
        mkdir -p "$work/$case/answers"
        printf 'List of devices attached\n\n' >"$work/$case/answers/devices.stdout"
        export FAKE_ADB_DIR="Z:${work//\//\\}\\$case\\answers"
    fi
    ls -A "$temp_unix" | sort >"$work/$case/temp.before"
}

# Starts the launcher from the downloads folder; its Wine process id is appended to launcher_pids.
start_launcher() {
    (cd "$downloads" && exec "$wine" "$launcher_name") >/dev/null 2>&1 &
    launcher_pids+=($!)
}

# Waits (up to 60 s) for the launcher PID to end; sets ended and launcher_status.
wait_for_launcher() {
    local pid=$1 i
    for _ in $(seq 1 1200); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -0 "$pid" 2>/dev/null && { case_failed "the launcher did not end within 60 s"; return 1; }
    ended=$(now)
    launcher_status=0
    wait "$pid" || launcher_status=$?
    for i in "${!launcher_pids[@]}"; do [[ "${launcher_pids[$i]}" == "$pid" ]] && unset 'launcher_pids[i]'; done
    return 0
}

# The Unix processes of this prefix whose command line matches PATTERN, one id a line.
prefix_processes() {
    local pid
    for pid in $(pgrep -f -- "$1" 2>/dev/null || true); do
        { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
    done
    return 0
}
# Those of the Windows program (not the launcher).
program_processes() { prefix_processes "\\\\$program_name"; }

# Waits until COUNT windows of the program are shown; sets windows=(ids).
wait_for_windows() {
    local count=$1
    windows=()
    for _ in $(seq 1 600); do
        mapfile -t windows < <(xdotool search --onlyvisible --name '^Velquist Compatibility Check$' 2>/dev/null || true)
        ((${#windows[@]} >= count)) && return 0
        sleep 0.1
    done
    case_failed "not $count window(s) of the program within 60 s"
}

# Closes the window WINDOW as a person does (a click into it, then Alt+F4) and waits for the
# program to end; sets program_ended.
close_and_wait() {
    local window=$1 before X Y WIDTH HEIGHT SCREEN
    before="$(program_processes | wc -l)"
    eval "$(xdotool getwindowgeometry --shell "$window")"
    xdotool mousemove $((X + 12)) $((Y + 12)) click 1 key alt+F4
    for _ in $(seq 1 600); do
        (($(program_processes | wc -l) < before)) && { program_ended=$(now); return 0; }
        sleep 0.05
    done
    case_failed "the program did not end within 30 s of Alt+F4"
}

# The folders of %TEMP% that hold the program (unpacked ones), one a line.
unpacked_folders() {
    local entry
    while IFS= read -r entry; do
        [[ -f "$temp_unix/$entry/$program_name" ]] && echo "$entry"
    done < <(ls -A "$temp_unix")
    return 0
}

# What %TEMP% holds now that it did not hold before the case, one a line.
new_in_temp() { ls -A "$temp_unix" | sort | comm -13 "$work/$case/temp.before" -; }

# The reservation that goes with an unpacked folder: its name without ".d".
reservation_of() { echo "${1%.d}"; }

end_prefix() {
    local pid
    for pid in "${launcher_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    launcher_pids=()
    timeout 30 "$wineserver" -k >/dev/null 2>&1 || true
}

# --- working directory -----------------------------------------------------------------------------
case_working_directory() {
    new_prefix || return 1
    # The stand-in adb: answers `devices` (no device), leaving its lingering process behind.
    cp "$work/helper.exe" "$sdk_unix/adb.exe"
    export LINGER_LOG="Z:${work//\//\\}\\$case\\linger.txt" LINGER_MS=40000
    local log_unix="$work/$case/linger.txt"
    start_launcher
    local launcher=${launcher_pids[-1]}
    wait_for_windows 1 || return 1
    sleep 0.5
    # The scan: the run button is the one cyan (#3ee9ee) area of the window.
    local x y
    read -r x y < <("$python" - "$DISPLAY" <<'PY'
import sys
from PIL import ImageGrab
image = ImageGrab.grab(xdisplay=sys.argv[1]).convert("RGB")
pixels = image.load()
points = [(x, y) for y in range(image.height) for x in range(image.width) if pixels[x, y] == (0x3e, 0xe9, 0xee)]
print(sum(p[0] for p in points) // len(points), sum(p[1] for p in points) // len(points)) if points else print("- -")
PY
)
    [[ "$x" != - ]] || { case_failed "the run button is not drawn"; return 1; }
    xdotool mousemove "$x" "$y" click 1
    for _ in $(seq 1 300); do [[ -s "$log_unix" ]] && break; sleep 0.1; done
    [[ -s "$log_unix" ]] || { case_failed "the scan did not call adb devices within 30 s"; return 1; }
    local lingering_in
    lingering_in="$(cat "$log_unix")"
    sleep 1
    close_and_wait "${windows[0]}" || return 1
    wait_for_launcher "$launcher" || return 1
    local left
    left="$(new_in_temp | tr '\n' ' ')"
    local lingering=no
    [[ -n "$(prefix_processes 'adb\.exe.* --linger')" ]] && lingering=yes
    echo "launcher_cases: $case: adb's lingering process runs in $lingering_in;" \
        "launcher ended $(span "$program_ended" "$ended") s after the program, with status $launcher_status;" \
        "lingering process still running then: $lingering; new in %TEMP% then: ${left:-nothing}"
    [[ "$lingering" == yes ]] || case_failed "the lingering process had ended before the launcher (the case shows nothing)" || return 1
    ((launcher_status == 0)) || case_failed "the launcher ended with status $launcher_status, not the program's 0" || return 1
    [[ -z "$left" ]] || case_failed "once the launcher ended, %TEMP% held what it did not before: $left" || return 1
}

# --- links -------------------------------------------------------------------------------------------
case_links() {
    new_prefix || return 1
    # Files outside, in the user's profile, and their checksums.
    local victims="$WINEPREFIX/drive_c/${profile#C:\\}/victims"
    victims="${victims//\\//}"
    mkdir -p "$victims/inner"
    local n
    for n in 1 2 3; do echo "victim $n" >"$victims/file$n.txt"; echo "inner $n" >"$victims/inner/file$n.txt"; done
    (cd "$victims" && find . -type f -exec sha256sum {} + | sort -k 2) >"$work/$case/victims.before"
    start_launcher
    local launcher=${launcher_pids[-1]}
    wait_for_windows 1 || return 1
    local folder
    folder="$(unpacked_folders | head -n 1)"
    [[ -n "$folder" ]] || { case_failed "no unpacked folder in %TEMP% while the program runs"; return 1; }
    # Links at the top and deeper down of the unpacked folder, to the folder and to one file.
    ln -s "$victims" "$temp_unix/$folder/aa-link"
    ln -s "$victims" "$temp_unix/$folder/plugins/zz-link"
    ln -s "$victims/file1.txt" "$temp_unix/$folder/kestrune/file-link.txt"
    close_and_wait "${windows[0]}" || return 1
    wait_for_launcher "$launcher" || return 1
    local changes kept="" reservation_state=""
    changes="$( (cd "$victims" 2>/dev/null && find . -type f -exec sha256sum {} + | sort -k 2) |
        diff "$work/$case/victims.before" - || true)"
    if [[ -e "$temp_unix/$folder" ]]; then
        kept="$(cd "$temp_unix/$folder" && find . -mindepth 1 | sort | tr '\n' ' ')"
        reservation_state="its reservation $(reservation_of "$folder") is gone"
        [[ -f "$temp_unix/$(reservation_of "$folder")" ]] && reservation_state="its reservation stays"
    fi
    local outcome="folder removed"
    [[ -n "$kept" ]] && outcome="folder kept, holding: ${kept% }; $reservation_state"
    echo "launcher_cases: $case: launcher ended $(span "$program_ended" "$ended") s after the program;" \
        "victims $( [[ -z "$changes" ]] && echo "all intact" || echo "CHANGED" ); $outcome"
    [[ -z "$changes" ]] || case_failed "files outside the unpacked folder changed (< before, > after):
$changes" || return 1
    if [[ -n "$kept" && "$reservation_state" != "its reservation stays" ]]; then
        case_failed "the folder $folder stays, but $reservation_state" || return 1
    fi
}

# --- leftovers ---------------------------------------------------------------------------------------
case_leftovers() {
    new_prefix || return 1
    cp "$work/helper.exe" "$work/$case/holder.exe"
    # A first launcher whose folder is held by another process until after the launcher ended.
    start_launcher
    local first=${launcher_pids[-1]}
    wait_for_windows 1 || return 1
    local folder
    folder="$(unpacked_folders | head -n 1)"
    [[ -n "$folder" ]] || { case_failed "no unpacked folder in %TEMP% while the program runs"; return 1; }
    "$wine" "Z:${work//\//\\}\\$case\\holder.exe" --hold "$temp\\$folder\\kestrune" 20000 >/dev/null 2>&1 &
    local holder=$!
    sleep 2
    close_and_wait "${windows[0]}" || return 1
    wait_for_launcher "$first" || return 1
    local first_span
    first_span="$(span "$program_ended" "$ended")"
    [[ -d "$temp_unix/$folder" ]] || {
        case_failed "the held folder $folder was removed anyway: the case shows nothing"; return 1; }
    local reservation
    reservation="$(reservation_of "$folder")"
    local truthful=yes
    [[ -f "$temp_unix/$reservation" ]] || truthful=no
    echo "launcher_cases: $case: the first launcher ended $first_span s after its program," \
        "its folder held: folder kept, reservation $reservation kept: $truthful"
    # On to the second launcher even so: what it does with the leftover is the next check.
    [[ "$truthful" == yes ]] ||
        case_failed "the first launcher deleted its reservation $reservation although its folder $folder stays" || true
    wait "$holder" || true

    # A second launcher, then a third one while the second runs.
    start_launcher
    local second=${launcher_pids[-1]}
    wait_for_windows 1 || return 1
    local second_folder
    second_folder="$(unpacked_folders | grep -vxF "$folder" | head -n 1)"
    [[ -n "$second_folder" ]] || { case_failed "no folder of the second launcher"; return 1; }
    (cd "$temp_unix/$second_folder" && find . | sort) >"$work/$case/second.files"
    local leftover_after_second=gone
    [[ -e "$temp_unix/$folder" || -e "$temp_unix/$reservation" ]] && leftover_after_second="still there"
    local second_window="${windows[0]}"
    start_launcher
    local third=${launcher_pids[-1]}
    wait_for_windows 2 || return 1
    local second_whole=yes
    (cd "$temp_unix/$second_folder" 2>/dev/null && find . | sort) | cmp -s "$work/$case/second.files" - || second_whole=no
    [[ -f "$temp_unix/$(reservation_of "$second_folder")" ]] || second_whole=no
    # Two windows, one possibly over the other: the one shown at the time is closed, twice.
    local round
    for round in 1 2; do
        wait_for_windows 1 || return 1
        close_and_wait "${windows[0]}" || return 1
    done
    wait_for_launcher "$second" || return 1
    wait_for_launcher "$third" || return 1
    local left
    left="$(new_in_temp | tr '\n' ' ')"
    echo "launcher_cases: $case: once the hold was gone, a second launcher started: the leftover is" \
        "$leftover_after_second; with a third launcher started, the second's folder whole: $second_whole;" \
        "new in %TEMP% once both ended: ${left:-nothing}"
    [[ "$leftover_after_second" == gone ]] ||
        case_failed "the second launcher did not remove the leftover $folder and its reservation" || return 1
    [[ "$second_whole" == yes ]] ||
        case_failed "the third launcher took files or the reservation of the running second one" || return 1
    [[ -z "$left" ]] || case_failed "%TEMP% holds what it did not before: $left" || return 1
}

# --- full disk ---------------------------------------------------------------------------------------
case_full_disk() {
    mkdir -p "$work/$case"
    local namespace=(unshare --mount --propagation private)
    ((EUID == 0)) || namespace=(unshare --user --map-root-user --mount)
    local result
    result="$("${namespace[@]}" bash "${BASH_SOURCE[0]}" --onefile "$onefile" \
        --case-inside-namespace "$work/$case")" || { case_failed "the run in a mount namespace failed"; return 1; }
    local status left
    status="$(sed -n 's/^status=//p' <<<"$result")"
    left="$(sed -n 's/^left=//p' <<<"$result")"
    left="${left% }"
    echo "launcher_cases: $case: on a 600 KiB %TEMP% the launcher ended with status $status;" \
        "left in %TEMP%: ${left:-nothing}"
    [[ "$status" == 126 ]] || case_failed "the status is $status, not 126 (could not unpack)" || return 1
    [[ -z "$left" ]] || case_failed "the failed unpacking left $left" || return 1
}

for case in "${cases[@]}"; do
    case "$case" in
        working-directory) case_working_directory || true ;;
        links) case_links || true ;;
        leftovers) case_leftovers || true ;;
        full-disk) case_full_disk || true ;;
    esac
    [[ "$case" == full-disk ]] || end_prefix
done
((failures == 0)) || { echo "launcher_cases: $failures case(s) failed" >&2; exit 1; }
echo "launcher_cases: passed: ${cases[*]}"
