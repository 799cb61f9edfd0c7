#!/usr/bin/env bash
# Saves a picture of the themed window showing a finished report, taken headless.
# Usage: tools/screenshot.sh [build-dir] [output.png]
#   build-dir   a CMake build tree of this project (configured here if it has no cache yet);
#               default: build-screenshot beside the sources
#   output.png  default: docs/screenshot.png
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-"$root/build-screenshot"}
output=${2:-"$root/docs/screenshot.png"}

if [[ ! -f "$build/CMakeCache.txt" ]]; then
    generator=()
    command -v ninja >/dev/null && generator=(-G Ninja)
    cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
fi
cmake --build "$build" --target window_screenshot

tool=$(find "$build" -type f \( -name window_screenshot -o -name window_screenshot.exe \) -perm -u+x | head -n 1)
if [[ -z "$tool" ]]; then
    echo "screenshot.sh: window_screenshot was not built in $build" >&2
    exit 1
fi

mkdir -p "$(dirname "$output")"
# No session bus: where none runs, libdbus could otherwise start one for the tool (and leave it
# running) when Qt's accessibility bridge looks for it.
DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=offscreen "$tool" "$output"
echo "Saved $output"
