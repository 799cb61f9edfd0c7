# shellcheck shell=bash
# xvfb.sh, sourced by the shell scripts that drive real windows (bench/run.sh, .ci/soak.sh; the
# Python checks' is tools/xvfb.py): start_xvfb [WxHxD] starts a private X server (Xvfb, by default
# 1280x1024, 24-bit, black root) on a display number that the server picks itself (-displayfd),
# exports DISPLAY, and stops the server when the calling shell exits.
#
# It also turns off the session bus for the programs started on that display
# (DBUS_SESSION_BUS_ADDRESS=disabled:). Otherwise, where no session bus runs and dbus-x11 is
# installed, Qt's accessibility bridge makes libdbus autolaunch a bus for the display
# (dbus-launch and dbus-daemon), which outlive the program: the close soak would count them as
# processes left behind, and a user's own session bus would make the figures depend on the
# desktop they were run from.
start_xvfb() {
    local dir waited=0
    dir="$(mktemp -d "${TMPDIR:-/tmp}/kestrune-xvfb.XXXXXX")"
    Xvfb -displayfd 3 -screen 0 "${1:-1280x1024x24}" -br -nolisten tcp 3>"$dir/display" 2>"$dir/log" </dev/null &
    XVFB_PID=$!
    # shellcheck disable=SC2064 # expand now: the values are fixed for this server
    trap "kill $XVFB_PID 2>/dev/null; wait $XVFB_PID 2>/dev/null; rm -rf '$dir'" EXIT
    # The number is written with its line end once the server listens.
    until [[ "$(cat "$dir/display")" == *[0-9] && "$(wc -l <"$dir/display")" -ge 1 ]]; do
        if ! kill -0 "$XVFB_PID" 2>/dev/null || ((waited >= 300)); then
            echo "Xvfb did not start$( ((waited >= 300)) && echo " within 30 s"):" >&2
            cat "$dir/log" >&2
            return 1
        fi
        sleep 0.1
        waited=$((waited + 1))
    done
    DISPLAY=":$(head -n 1 "$dir/display")"
    export DISPLAY
    export DBUS_SESSION_BUS_ADDRESS=disabled:
}
