#!/usr/bin/env bash
# Installs what is missing, builds the program with its tests and runs every test headless:
# the CTest suite, then the sanitizer build, the parser fuzzers, the Windows probe under Wine
# and the close-during-scan soak.
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM=offscreen

bash tools/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"

for step in sanitize fuzz wine_probe soak; do
    if [ -f ".ci/$step.sh" ]; then
        echo "== $step"
        bash ".ci/$step.sh"
    fi
done

# The Windows program: cross-built, tested under Wine and packaged (skips itself, saying how to
# get a Qt for Windows, when none is at hand).
if [ -f tools/test-windows.sh ]; then
    echo "== windows"
    bash tools/test-windows.sh
fi
