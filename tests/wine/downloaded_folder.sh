#!/usr/bin/env bash
# The Windows program as a person gets it, started in a new Wine prefix that has no Qt and no MinGW
# on its PATH, with the windows platform plugin on a private Xvfb display, and driven with the
# mouse: "Run compatibility check", then "Copy report" once the scan is done. The report on the
# clipboard must equal the expected report of a scan against the project's fake adb.exe, installed
# where Android's SDK puts it (%LOCALAPPDATA%\Android\Sdk\platform-tools). The Qt plugins must load
# from the program's folder, the window must have an icon, Qt must report no plugin, image or icon
# problem, and closing the window must end the program with status 0.
#
#   downloaded_folder.sh (--zip PACKAGE.zip | --onefile LAUNCHER.exe) --adb fake_adb.exe
#                        [--screenshot FILE.png] [--close-during-scan | --two-at-once | --killed | --crash]
#
# --zip: the ZIP unpacked into the Downloads folder and the program started from there.
# --onefile: the one-file launcher, alone in the Downloads folder, started from there. While the
#   program runs, its folder must be a new directory of the prefix's %TEMP% (the plugins load from
#   there); once the launcher has ended, %TEMP% must hold exactly what it held before the start.
# --close-during-scan: the device listing answers only after 60 s; the window is closed while the
#   scan waits for it, and the program must still end at once with status 0, leaving no process.
# --two-at-once (with --onefile): two launchers started together must unpack into two different
#   directories; the first window closed removes only its own, the other program then still scans
#   to the expected report, and after it closes %TEMP% is as before.
# --killed (with --onefile): the program is ended from outside (taskkill /f, as Task Manager does)
#   once its window shows; the launcher must end too, and %TEMP% be as before.
# --crash (with --onefile): the program is given a platform plugin that does not exist, so Qt
#   gives up (a message box, then the end with status 2) before any window; the launcher must end
#   with the program's status rather than a status of its own, and %TEMP% be as before.
# Prints one line of figures when it passes; on failure, what went wrong and the program's log.
set -euo pipefail

zip="" onefile="" adb="" screenshot="" close_during_scan=0 two_at_once=0 killed=0 crash=0
while (($#)); do
    case "$1" in
        --zip) zip="$(realpath "$2")"; shift 2 ;;
        --onefile) onefile="$(realpath "$2")"; shift 2 ;;
        --adb) adb="$(realpath "$2")"; shift 2 ;;
        --screenshot) screenshot="$(realpath -m "$2")"; shift 2 ;;
        --close-during-scan) close_during_scan=1; shift ;;
        --two-at-once) two_at_once=1; shift ;;
        --killed) killed=1; shift ;;
        --crash) crash=1; shift ;;
        *) echo "downloaded_folder: unknown argument $1" >&2; exit 2 ;;
    esac
done
usage="downloaded_folder: needs --zip FILE or --onefile FILE, and --adb FILE"
if [[ -n "$zip" ]]; then
    [[ -f "$zip" && -z "$onefile" ]] || { echo "$usage" >&2; exit 2; }
else
    [[ -f "$onefile" ]] || { echo "$usage" >&2; exit 2; }
fi
[[ -f "$adb" ]] || { echo "$usage" >&2; exit 2; }
if ((two_at_once + killed + crash)) && [[ -z "$onefile" ]] ||
    ((two_at_once + killed + crash + close_during_scan > 1)); then
    echo "downloaded_folder: --two-at-once, --killed and --crash go with --onefile; one mode at most" >&2
    exit 2
fi

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[[ -x "$wine" ]] || wine="$(command -v wine64 || command -v wine)"
[[ -x "$wineserver" ]] || wineserver="$(command -v wineserver64 || command -v wineserver)"
python=/usr/bin/python3 # Debian's, with Pillow

work="$(mktemp -d "${TMPDIR:-/tmp}/kestrune-download.XXXXXX")"
xvfb_pid=""
program_pids=()
cleanup() {
    local pid
    for pid in "${program_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    WINEPREFIX="$work/prefix" timeout 30 "$wineserver" -k >/dev/null 2>&1 || true
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Qt's messages, less the plugin loader's own tracing (QT_DEBUG_PLUGINS) and blank lines.
qt_messages() {
    cat "$work"/program.*.err 2>/dev/null | tr -d '\r' |
        grep -v -E '^qt\.core\.|^[ {}]|^$|^"[^"]*" (un)?loaded library' || true
}

fail() {
    echo "downloaded_folder: $*" >&2
    if compgen -G "$work/program.*.err" >/dev/null; then
        echo "---- the program's messages ----" >&2
        qt_messages | tail -n 40 >&2 || true
    fi
    exit 1
}

now() { date +%s.%N; }
span() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# --- a private display and a new Wine prefix ------------------------------------------------------
exec 8< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r -t 30 -u 8 display || fail "Xvfb did not start"
export DISPLAY=":$display"
export DBUS_SESSION_BUS_ADDRESS=disabled:
unset WAYLAND_DISPLAY WINEPATH
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
timeout -k 10 300 "$wine" wineboot -i >/dev/null 2>&1 || fail "wineboot -i failed or timed out"
timeout 60 "$wineserver" -w || true

windows_path_of() { timeout 60 "$wine" winepath -u "$1" 2>/dev/null; }
windows_variable() { timeout 60 "$wine" cmd /c "echo %$1%" 2>/dev/null | tr -d '\r'; }
local_app_data="$(windows_variable LOCALAPPDATA)"
profile="$(windows_variable USERPROFILE)"
temp="$(windows_variable TEMP)"
[[ "$local_app_data" == C:* && "$profile" == C:* && "$temp" == C:* ]] || fail "no user folders in the new prefix"

# Nothing of Qt or MinGW may be reachable but what the download brings.
system_path="$(windows_variable PATH)"
[[ "$system_path" != *[Qq]t* && "$system_path" != *[Mm]in[Gg][Ww]* ]] ||
    fail "the new prefix's PATH reaches Qt or MinGW: $system_path"

# --- the download ---------------------------------------------------------------------------------
# A new prefix links the user's Downloads folder to $HOME: a folder of the prefix's own instead.
downloads_unix="$WINEPREFIX/drive_c/${profile#C:\\}/Downloads"
downloads_unix="${downloads_unix//\\//}"
[[ -L "$downloads_unix" ]] && rm "$downloads_unix"
mkdir -p "$downloads_unix"
[[ "$(windows_path_of "$profile\\Downloads")" -ef "$downloads_unix" ]] ||
    fail "the Downloads folder is not $downloads_unix"
if [[ -n "$zip" ]]; then
    "$python" -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$downloads_unix"
    top="$(basename "$zip" .zip)"
    exe_unix="$(find "$downloads_unix/$top" -maxdepth 1 -name '*.exe' | head -n 1)"
    [[ -f "$exe_unix" ]] || fail "no program at the top of the unpacked folder"
    exe_windows="$profile\\Downloads\\$top\\$(basename "$exe_unix")"
    program_name="$(basename "$exe_unix")"
else
    # The one file alone in its folder, as a browser leaves it.
    [[ -z "$(ls -A "$downloads_unix")" ]] || fail "the new prefix's Downloads folder is not empty"
    exe_unix="$downloads_unix/$(basename "$onefile")"
    cp "$onefile" "$exe_unix"
    exe_windows="$profile\\Downloads\\$(basename "$onefile")"
    program_name="VelquistCompatibilityCheck.exe"
    temp_unix="$(windows_path_of "$temp")"

    # What Explorer shows of the file: the program's icon (every image of it) and the version of
    # its name in the version information.
    version="$(basename "$onefile" .exe)"
    version="${version##*-}"
    [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no version in the name $(basename "$onefile")"
    "$python" - "$onefile" "$(dirname "${BASH_SOURCE[0]}")/../../packaging/vq-mascot.ico" <<'PY' ||
import struct, sys
launcher = open(sys.argv[1], "rb").read()
icon = open(sys.argv[2], "rb").read()
count = struct.unpack_from("<H", icon, 4)[0]
for i in range(count):
    size, offset = struct.unpack_from("<II", icon, 6 + 16 * i + 8)
    if icon[offset:offset + size] not in launcher:
        sys.exit(1)
PY
        fail "the launcher does not carry every image of packaging/vq-mascot.ico"
    resources="$(x86_64-w64-mingw32-windres -J coff -O rc -i "$onefile" 2>/dev/null | tr -d '\r')" ||
        fail "the launcher's resources cannot be read"
    for value in "FileVersion\", \"$version" "ProductVersion\", \"$version" \
        "ProductName\", \"Velquist Compatibility Check" "OriginalFilename\", \"$(basename "$onefile")"; do
        grep -qF "VALUE \"$value\"" <<<"$resources" || fail "the launcher's version information lacks $value"
    done
    grep -qE "^ *FILEVERSION ${version//./, }, 0$" <<<"$resources" ||
        fail "the launcher's FILEVERSION is not $version"
    [[ -d "$temp_unix" ]] || fail "the prefix's temporary folder $temp does not exist"
fi

# --- the fake adb where Android's SDK puts it, and its answers ------------------------------------
sdk_unix="$(windows_path_of "$local_app_data\\Android\\Sdk\\platform-tools")"
mkdir -p "$sdk_unix"
cp "$adb" "$sdk_unix/adb.exe"
answers="$work/answers"
mkdir -p "$answers"
serial=emulator-5554
key() { "$python" -c 'import sys, urllib.parse; print(urllib.parse.quote(" ".join(sys.argv[1:]), safe="._-"))' "$@"; }
printf 'List of devices attached\n%s\tdevice\n\n' "$serial" >"$answers/$(key devices).stdout"
if ((close_during_scan)); then
    echo 60000 >"$answers/$(key devices).sleep"
fi
printf 'Physical size: 960x540\n' >"$answers/$(key -s $serial shell wm size).stdout"
printf 'Physical density: 160\n' >"$answers/$(key -s $serial shell wm density).stdout"
printf 'package:/data/app/com.igg.android.doomsdaylastsurvivors-1/base.apk\n' \
    >"$answers/$(key -s $serial shell pm path com.igg.android.doomsdaylastsurvivors).stdout"
"$python" -c '
import struct, sys
sys.stdout.buffer.write(b"\x89PNG\r\n\x1a\n" + struct.pack(">I", 13) + b"IHDR" + struct.pack(">II", 960, 540)
                        + bytes([8, 6, 0, 0, 0]) + bytes(4))' >"$answers/$(key -s $serial exec-out screencap -p).stdout"
export FAKE_ADB_DIR="Z:${answers//\//\\}"

# What the report must say. The memory figure is the prefix's own, as GlobalMemoryStatusEx gives it
# (Wine takes it from the kernel's MemTotal).
gb="$("$python" -c '
for line in open("/proc/meminfo"):
    if line.startswith("MemTotal:"):
        total = int(line.split()[1]) * 1024
        print("{:.1f}".format(total / 1073741824), "PASS" if total >= 8589934592 else "WARNING")')"
read -r gb memory_status <<<"$gb"
memory_detail="$gb GB"
[[ "$memory_status" == PASS ]] || memory_detail="$gb GB; about 8 GB is recommended, more for multiple instances"
summary="Compatible setup detected"
[[ "$memory_status" == PASS ]] || summary="Compatible setup detected (review the warnings)"
expected="Velquist Compatibility Check
$summary

[PASS] Windows 64-bit: Windows 64-bit
[$memory_status] System memory: $memory_detail
[PASS] ADB client: Found
[PASS] Connected emulators: 1
[PASS] Emulator 1 profile: 960x540 at 160 DPI
[PASS] Emulator 1 game installation: Doomsday: Last Survivors detected
[PASS] Emulator 1 screen capture: 960x540 PNG captured
[PASS] Compatibility result: 1 emulator instance(s) passed the preflight checks

This local preflight does not run the bot or upload diagnostic data.
Passing does not guarantee future game compatibility or account safety."

# --- starting, watching and closing the program ---------------------------------------------------
# Starts the download as Explorer would, from its own folder; the Wine process's id is appended to
# program_pids, Qt's messages go to program.N.err.
start_program() {
    local n=${#program_pids[@]}
    (cd "$(dirname "$exe_unix")" || exit 1
        if ((crash)); then export WINEQT_QPA_PLATFORM=no-such-platform; fi
        WINEQT_FORCE_STDERR_LOGGING=1 WINEQT_DEBUG_PLUGINS=1 exec "$wine" "$exe_windows") \
        >"$work/program.$n.out" 2>"$work/program.$n.err" &
    program_pids+=($!)
}

# Waits until COUNT windows of the program are shown; sets windows=(ids).
wait_for_windows() {
    local count=$1 pid
    windows=()
    for _ in $(seq 1 300); do
        mapfile -t windows < <(xdotool search --onlyvisible --name '^Velquist Compatibility Check$' 2>/dev/null || true)
        ((${#windows[@]} >= count)) && return 0
        for pid in "${program_pids[@]}"; do
            kill -0 "$pid" 2>/dev/null || fail "the program ended before showing its window"
        done
        sleep 0.1
    done
    fail "not $count window(s) within 30 s"
}

# The run button is the one cyan (#3ee9ee) area of the window; "Copy report" is the button of the
# same size beside it, 12 px to its right. Sets run_x, run_y, copy_x and above_y (a point of the
# window above the buttons, clicked to give the window the focus).
find_buttons() {
    local x0 x1 y0 y1
    read -r x0 x1 y0 y1 < <("$python" - "$DISPLAY" <<'PY'
import sys
from PIL import ImageGrab
image = ImageGrab.grab(xdisplay=sys.argv[1]).convert("RGB")
pixels = image.load()
xs, ys = [], []
for y in range(image.height):
    for x in range(image.width):
        if pixels[x, y] == (0x3e, 0xe9, 0xee):
            xs.append(x)
            ys.append(y)
print(min(xs), max(xs), min(ys), max(ys)) if xs else print("- - - -")
PY
)
    [[ "$x0" != - ]] || fail "the run button is not drawn (no cyan area on the screen)"
    run_x=$(((x0 + x1) / 2)) run_y=$(((y0 + y1) / 2))
    copy_x=$((x1 + 12 + (x1 - x0) / 2))
    above_y=$((y0 - 100))
}

# Runs a scan and checks the report that "Copy report" puts on the clipboard; sets scanned.
scan_and_check_report() {
    local report=""
    xdotool mousemove "$run_x" "$run_y" click 1
    # Copy is disabled until the scan ends: press it until the clipboard holds the report.
    for _ in $(seq 1 120); do
        sleep 0.5
        xdotool mousemove "$copy_x" "$run_y" click 1
        report="$(timeout 5 xclip -o -selection clipboard 2>/dev/null || true)"
        [[ -n "$report" ]] && break
    done
    scanned=$(now)
    [[ -n "$report" ]] || fail "no report on the clipboard within 60 s"
    if [[ "$report" != "$expected" ]]; then
        diff <(printf '%s\n' "$expected") <(printf '%s\n' "$report") >&2 || true
        fail "the report on the clipboard differs from the expected report (above: - expected, + copied)"
    fi
}

# Gives the window under the buttons the focus and closes it with Alt+F4; sets closing.
close_window() {
    closing=$(now)
    xdotool mousemove "$run_x" "$above_y" click 1 key alt+F4
}

# Waits up to 15 s for one of the started programs to end, which must be with status EXPECTED
# (0 when not given); removes it from program_pids and sets ended_index (its number) and ended.
wait_for_an_end() {
    local i status=0 expected_status=${1:-0}
    for _ in $(seq 1 300); do
        for i in "${!program_pids[@]}"; do
            if ! kill -0 "${program_pids[$i]}" 2>/dev/null; then
                wait "${program_pids[$i]}" || status=$?
                unset 'program_pids[i]'
                ended_index=$i ended=$(now)
                ((status == expected_status)) ||
                    fail "the program ended with status $status, not $expected_status"
                return 0
            fi
        done
        sleep 0.05
    done
    fail "the program did not end within 15 s of closing its window"
}

# The entries of the prefix's %TEMP%, one a line; and those of them that are a directory holding
# the program (an unpacked one-file download).
temp_entries() { ls -A "$temp_unix" | sort; }
unpacked_folders() {
    local entry
    for entry in $(temp_entries); do
        [[ -f "$temp_unix/$entry/$program_name" ]] && echo "$entry"
    done
    return 0
}
files_of() { (cd "$temp_unix/$1" && find . -type f | sort); }

# Once the launchers have ended, %TEMP% must hold what it held before the start.
check_temp_as_before() {
    temp_entries >"$work/temp.after"
    if ! diff "$work/temp.before" "$work/temp.after" >"$work/temp.diff"; then
        fail "the temporary folder $temp differs from before the start (< before, > after):
$(cat "$work/temp.diff")"
    fi
}

if [[ -n "$onefile" ]]; then
    temp_entries >"$work/temp.before"
fi

# --- start it, scan, close ------------------------------------------------------------------------
started=$(now)
start_program
if ((crash)); then
    # Qt shows its fatal message in a message box; a person presses Enter on it, and the program
    # then ends with status 2 (as it does started from the unpacked ZIP under Wine; the launcher's
    # own status when it cannot start the program is 126).
    box=""
    for _ in $(seq 1 300); do
        box="$(xdotool search --onlyvisible --name '.' 2>/dev/null | head -n 1 || true)"
        [[ -n "$box" ]] && break
        sleep 0.1
    done
    [[ -n "$box" ]] || fail "no message box within 30 s"
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$box")"
    xdotool mousemove $((X + WIDTH / 2)) $((Y + 8)) click 1 key Return
    wait_for_an_end 2
    timeout 30 "$wineserver" -w || fail "processes of the prefix were still running 30 s after the end"
    grep -q "no-such-platform" "$work/program.0.err" || fail "the program did not fail for its platform plugin"
    check_temp_as_before
    echo "downloaded_folder: crash: the launcher ended with the program's status 2" \
        "$(span "$started" "$ended") s after start, nothing left in %TEMP%"
    exit 0
fi
((two_at_once)) && start_program
wait_for_windows ${#program_pids[@]}
shown=$(now)
window="${windows[0]}"

# Where the program runs from: its own folder, or the directory the launcher made for it.
folder_windows="${exe_windows%\\*}"
if [[ -n "$onefile" ]]; then
    mapfile -t unpacked < <(unpacked_folders)
    ((${#unpacked[@]} == ${#program_pids[@]})) ||
        fail "${#program_pids[@]} launcher(s) running, but ${#unpacked[@]} folder(s) with the program in $temp: ${unpacked[*]}"
    folder_windows="$temp\\${unpacked[0]}"
    files_of "${unpacked[0]}" >"$work/files.unpacked"
    grep -qx "./plugins/platforms/qwindows.dll" "$work/files.unpacked" ||
        fail "the unpacked folder has no plugins/platforms/qwindows.dll"
fi

sleep 0.5
find_buttons

if ((two_at_once)); then
    # Close the window on top; its launcher ends and removes its own directory, not the other's.
    close_window
    wait_for_an_end
    mapfile -t remaining < <(unpacked_folders)
    ((${#remaining[@]} == 1)) ||
        fail "after one of two programs ended, $temp holds ${#remaining[@]} folder(s) with the program: ${remaining[*]}"
    [[ " ${unpacked[*]} " == *" ${remaining[0]} "* ]] || fail "the remaining folder ${remaining[0]} is not one of those unpacked"
    for folder in "${unpacked[@]}"; do
        [[ "$folder" == "${remaining[0]}" ]] && continue
        [[ ! -e "$temp_unix/$folder" ]] || fail "the ended launcher left (part of) its folder $folder"
    done
    files_of "${remaining[0]}" | diff "$work/files.unpacked" - >&2 ||
        fail "the remaining program's folder lost files when the other program ended"
    folder_windows="$temp\\${remaining[0]}"
    wait_for_windows 1
    sleep 0.5
    find_buttons
fi

# Wine's taskkill /f ends a process with status 0 (Windows' with 1).
killed_status=0
if ((killed)); then
    closing=$(now)
    timeout 30 "$wine" taskkill /f /im "$program_name" >/dev/null 2>&1 || fail "taskkill could not end the program"
elif ((close_during_scan)); then
    xdotool mousemove "$run_x" "$run_y" click 1
    sleep 1
    close_window
else
    scan_and_check_report
    if [[ -n "$screenshot" ]]; then
        "$python" - "$DISPLAY" "$screenshot" "$window" <<'PY'
import subprocess, sys
from PIL import ImageGrab
geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", sys.argv[3]],
                          capture_output=True, text=True, check=True).stdout
values = dict(line.split("=") for line in geometry.split())
x, y, w, h = (int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
ImageGrab.grab(xdisplay=sys.argv[1]).crop((x, y, x + w, y + h)).save(sys.argv[2])
PY
    fi
    mapfile -t windows < <(xdotool search --onlyvisible --name '^Velquist Compatibility Check$' 2>/dev/null || true)
    xprop -id "${windows[0]}" _NET_WM_ICON 2>/dev/null | grep -q 'Icon (' || fail "the window has no icon"
    close_window
fi
if ((killed)); then
    wait_for_an_end $killed_status
else
    wait_for_an_end
fi

# Every Windows process of the prefix has ended: no scan child is left behind.
timeout 30 "$wineserver" -w || fail "processes of the prefix were still running 30 s after the close"

# --- what Qt said ---------------------------------------------------------------------------------
folder_qt="${folder_windows//\\//}"
for plugin in platforms/qwindows.dll imageformats/qsvg.dll; do
    grep -qiF "\"$folder_qt/plugins/$plugin\" loaded library" "$work"/program.*.err ||
        fail "Qt did not load $plugin from the program's folder $folder_windows"
done
problems="$(qt_messages |
    grep -i -E 'plugin|image|icon|svg|pixmap|could not|cannot' || true)"
[[ -z "$problems" ]] || fail "Qt reported problems: $problems"

# --- what the one file left behind ----------------------------------------------------------------
left=""
if [[ -n "$onefile" ]]; then
    check_temp_as_before
    left=", nothing left in %TEMP%"
fi

if ((two_at_once)); then
    echo "downloaded_folder: two at once: two folders, the first close removed only its own," \
        "the other scanned and closed$left"
elif ((killed)); then
    echo "downloaded_folder: killed: the launcher ended with the program's status $killed_status" \
        "$(span "$closing" "$ended") s after the kill$left"
elif ((close_during_scan)); then
    echo "downloaded_folder: closed during the scan: ended with status 0 after" \
        "$(span "$closing" "$ended") s, no process left$left; window shown $(span "$started" "$shown") s after start"
else
    echo "downloaded_folder: passed: window shown $(span "$started" "$shown") s after start," \
        "scan and copy $(span "$shown" "$scanned") s, close to exit $(span "$closing" "$ended") s$left"
fi
