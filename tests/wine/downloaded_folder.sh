#!/usr/bin/env bash
# The Windows program as a person gets it: the ZIP unpacked into the Downloads folder of a new
# Wine prefix that has no Qt and no MinGW on its PATH, started from there with the windows
# platform plugin on a private Xvfb display, and driven with the mouse: "Run compatibility check",
# then "Copy report" once the scan is done. The report on the clipboard must equal the expected
# report of a scan against the project's fake adb.exe, installed where Android's SDK puts it
# (%LOCALAPPDATA%\Android\Sdk\platform-tools). The Qt plugins must load from the unpacked folder,
# the window must have an icon, Qt must report no plugin, image or icon problem, and closing the
# window must end the program with status 0.
#
#   downloaded_folder.sh --zip PACKAGE.zip --adb fake_adb.exe [--screenshot FILE.png]
#                        [--close-during-scan]
#
# --close-during-scan: the device listing answers only after 60 s; the window is closed while the
# scan waits for it, and the program must still end at once with status 0, leaving no process.
# Prints one line of figures when it passes; on failure, what went wrong and the program's log.
set -euo pipefail

zip="" adb="" screenshot="" close_during_scan=0
while (($#)); do
    case "$1" in
        --zip) zip="$(realpath "$2")"; shift 2 ;;
        --adb) adb="$(realpath "$2")"; shift 2 ;;
        --screenshot) screenshot="$(realpath -m "$2")"; shift 2 ;;
        --close-during-scan) close_during_scan=1; shift ;;
        *) echo "downloaded_folder: unknown argument $1" >&2; exit 2 ;;
    esac
done
[[ -f "$zip" && -f "$adb" ]] || { echo "downloaded_folder: needs --zip FILE and --adb FILE" >&2; exit 2; }

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[[ -x "$wine" ]] || wine="$(command -v wine64 || command -v wine)"
[[ -x "$wineserver" ]] || wineserver="$(command -v wineserver64 || command -v wineserver)"
python=/usr/bin/python3 # Debian's, with Pillow

work="$(mktemp -d "${TMPDIR:-/tmp}/kestrune-download.XXXXXX")"
xvfb_pid=""
program_pid=""
cleanup() {
    [[ -n "$program_pid" ]] && kill "$program_pid" 2>/dev/null || true
    WINEPREFIX="$work/prefix" timeout 30 "$wineserver" -k >/dev/null 2>&1 || true
    [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Qt's messages, less the plugin loader's own tracing (QT_DEBUG_PLUGINS) and blank lines.
qt_messages() {
    grep -v -E '^qt\.core\.|^[ {}]|^$|^"[^"]*" (un)?loaded library' "$work/program.err" || true
}

fail() {
    echo "downloaded_folder: $*" >&2
    if [[ -f "$work/program.err" ]]; then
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
local_app_data="$(timeout 60 "$wine" cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')"
profile="$(timeout 60 "$wine" cmd /c 'echo %USERPROFILE%' 2>/dev/null | tr -d '\r')"
[[ "$local_app_data" == C:* && "$profile" == C:* ]] || fail "no user folders in the new prefix"

# Nothing of Qt or MinGW may be reachable but what the ZIP brings.
system_path="$(timeout 60 "$wine" cmd /c 'echo %PATH%' 2>/dev/null | tr -d '\r')"
[[ "$system_path" != *[Qq]t* && "$system_path" != *[Mm]in[Gg][Ww]* ]] ||
    fail "the new prefix's PATH reaches Qt or MinGW: $system_path"

# --- the download, unpacked -----------------------------------------------------------------------
downloads_unix="$(windows_path_of "$profile\\Downloads")"
mkdir -p "$downloads_unix"
"$python" -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$zip" "$downloads_unix"
top="$(basename "$zip" .zip)"
exe_unix="$(find "$downloads_unix/$top" -maxdepth 1 -name '*.exe' | head -n 1)"
[[ -f "$exe_unix" ]] || fail "no program at the top of the unpacked folder"
exe_windows="$profile\\Downloads\\$top\\$(basename "$exe_unix")"
folder_windows="${exe_windows%\\*}"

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

# --- start it as Explorer would, from its own folder ----------------------------------------------
started=$(now)
(cd "$(dirname "$exe_unix")" &&
    WINEQT_FORCE_STDERR_LOGGING=1 WINEQT_DEBUG_PLUGINS=1 exec "$wine" "$exe_windows") \
    >"$work/program.out" 2>"$work/program.err" &
program_pid=$!

window=""
for _ in $(seq 1 300); do
    window="$(xdotool search --onlyvisible --name '^Velquist Compatibility Check$' 2>/dev/null | head -n 1 || true)"
    [[ -n "$window" ]] && break
    kill -0 "$program_pid" 2>/dev/null || fail "the program ended before showing its window"
    sleep 0.1
done
[[ -n "$window" ]] || fail "no window within 30 s"
shown=$(now)

# The run button is the one cyan (#3ee9ee) area of the window; "Copy report" is the button of the
# same size beside it, 12 px to its right.
sleep 0.5
read -r x0 x1 y0 y1 < <("$python" - "$DISPLAY" <<'EOF'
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
EOF
)
[[ "$x0" != - ]] || fail "the run button is not drawn (no cyan area on the screen)"
run_x=$(((x0 + x1) / 2)) run_y=$(((y0 + y1) / 2))
copy_x=$((x1 + 12 + (x1 - x0) / 2))
xdotool mousemove "$run_x" "$run_y" click 1

if ((close_during_scan)); then
    sleep 1
    closing=$(now)
    xdotool mousemove "$run_x" $((y0 - 100)) click 1 key alt+F4
else
    # Copy is disabled until the scan ends: press it until the clipboard holds the report.
    report=""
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
    if [[ -n "$screenshot" ]]; then
        "$python" - "$DISPLAY" "$screenshot" "$window" <<'EOF'
import subprocess, sys
from PIL import ImageGrab
geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", sys.argv[3]],
                          capture_output=True, text=True, check=True).stdout
values = dict(line.split("=") for line in geometry.split())
x, y, w, h = (int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
ImageGrab.grab(xdisplay=sys.argv[1]).crop((x, y, x + w, y + h)).save(sys.argv[2])
EOF
    fi
    xprop -id "$window" _NET_WM_ICON 2>/dev/null | grep -q 'Icon (' || fail "the window has no icon"
    closing=$(now)
    xdotool mousemove "$run_x" $((y0 - 100)) click 1 key alt+F4
fi

status=0
for _ in $(seq 1 300); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.05
done
kill -0 "$program_pid" 2>/dev/null && fail "the program did not end within 15 s of closing its window"
wait "$program_pid" || status=$?
program_pid=""
ended=$(now)
((status == 0)) || fail "the program ended with status $status"

# Every Windows process of the prefix has ended: no scan child is left behind.
timeout 30 "$wineserver" -w || fail "processes of the prefix were still running 30 s after the close"

# --- what Qt said ---------------------------------------------------------------------------------
folder_qt="${folder_windows//\\//}"
for plugin in platforms/qwindows.dll imageformats/qsvg.dll; do
    grep -qF "\"$folder_qt/plugins/$plugin\" loaded library" "$work/program.err" ||
        fail "Qt did not load $plugin from the unpacked folder"
done
problems="$(qt_messages |
    grep -i -E 'plugin|image|icon|svg|pixmap|could not|cannot' || true)"
[[ -z "$problems" ]] || fail "Qt reported problems: $problems"

if ((close_during_scan)); then
    echo "downloaded_folder: closed during the scan: ended with status 0 after" \
        "$(span "$closing" "$ended") s, no process left; window shown $(span "$started" "$shown") s after start"
else
    echo "downloaded_folder: passed: window shown $(span "$started" "$shown") s after start," \
        "scan and copy $(span "$shown" "$scanned") s, close to exit $(span "$closing" "$ended") s"
fi
