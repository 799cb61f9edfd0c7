#!/usr/bin/env bash
# Fuzzes the adb output parsers with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer, for a bounded time.
#
#   .ci/fuzz.sh [SECONDS]    SECONDS in all (default 60), shared evenly by the four targets
#
# Builds fuzz/ with clang into build-fuzz (FUZZ_BUILD_DIR to change it), starts each target from
# its seed corpus in fuzz/corpus plus what earlier runs found (kept in the build directory, never
# in the source tree), and fails on any crash, sanitizer report, broken property or time-out;
# the input that did it is left in the build directory's artifacts/ folder. Installs what it
# lacks with apt-get.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
total="${1:-60}"
build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
targets=(devices screen_size density png_dimensions)
started=$SECONDS

if ! [[ "$total" =~ ^[0-9]+$ ]] || [ "$total" -lt ${#targets[@]} ]; then
    echo "usage: .ci/fuzz.sh [SECONDS]   (at least ${#targets[@]})" >&2
    exit 2
fi

# clang, and the sanitizer and libFuzzer runtimes of its version.
bash "$root/tools/deps.sh" clang >/dev/null
bash "$root/tools/deps.sh" "libclang-rt-$(clang++ -dumpversion | cut -d . -f 1)-dev" >/dev/null

mkdir -p "$build"
cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ >"$build/configure.log" 2>&1 \
    || { cat "$build/configure.log"; exit 1; }
nice cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1 \
    || { cat "$build/build.log"; exit 1; }

each=$((total / ${#targets[@]}))
echo "fuzzing ${#targets[@]} parser targets for ${each} s each"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=0
all_inputs=0
for target in "${targets[@]}"; do
    found="$build/corpus/$target"
    mkdir -p "$found" "$build/artifacts"
    log="$build/$target.log"
    status=0
    nice "$build/fuzz_$target" -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -dict="$root/fuzz/$target.dict" -artifact_prefix="$build/artifacts/$target-" \
        -print_final_stats=1 "$found" "$root/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
    inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    all_inputs=$((all_inputs + ${inputs:-0}))
    if [ "$status" -ne 0 ]; then
        echo "fuzz_$target: FAILED (exit $status) after ${inputs:-?} inputs; log $log"
        grep -E -A 30 "ERROR|property broken|runtime error|deadly signal|Test unit written" "$log" | head -n 60
        failed=$((failed + 1))
    else
        echo "fuzz_$target: ${inputs:-?} inputs, no failure ($(find "$found" -type f | wc -l) inputs in its corpus)"
    fi
done
echo "fuzzing: $all_inputs inputs in $((SECONDS - started)) s (build included)"
if [ "$failed" -ne 0 ]; then
    echo "fuzz: $failed of ${#targets[@]} targets FAILED"
    exit 1
fi
echo "fuzz: no failure in ${#targets[@]} targets"
