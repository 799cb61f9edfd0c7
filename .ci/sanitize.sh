#!/usr/bin/env bash
# Builds the check library, the window, the program and every test with clang's
# AddressSanitizer (leak checking included) and UndefinedBehaviorSanitizer into build-asan
# (SANITIZE_BUILD_DIR to change it), then runs the whole test suite, GUI tests included, on the
# offscreen platform.
#
# Fails on a failing test and on any sanitizer report. Every report of every process, the
# child programs that the tests start included (their standard error is often captured by a
# test and never shown), is written to the build directory's sanitizer-reports/ folder, which
# must stay empty. Installs what it lacks with apt-get.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${SANITIZE_BUILD_DIR:-$root/build-asan}"
started=$SECONDS

# clang, and the sanitizer and libFuzzer runtimes of its version.
bash "$root/tools/deps.sh" clang >/dev/null
bash "$root/tools/deps.sh" "libclang-rt-$(clang++ -dumpversion | cut -d . -f 1)-dev" >/dev/null

mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_COMPILER=clang++ -DKESTRUNE_SANITIZE=address,undefined \
    >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
nice cmake --build "$build" -j"$(nproc)" >"$build/build.log" 2>&1 \
    || { tail -n 60 "$build/build.log"; exit 1; }
echo "sanitizer build ready after $((SECONDS - started)) s"

reports="$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
# Leak checking covers Qt's own (uninstrumented) libraries too; they report nothing here.
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:log_path=$reports/asan"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
export QT_QPA_PLATFORM=offscreen

status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" || status=$?

if [ -n "$(ls -A "$reports")" ]; then
    echo "sanitizer reports:"
    for report in "$reports"/*; do
        echo "---- $(basename "$report")"
        cat "$report"
    done
    status=1
fi
echo "sanitize: $((SECONDS - started)) s in all"
if [ "$status" -ne 0 ]; then
    echo "sanitize: FAILED"
    exit 1
fi
echo "sanitize: every test passed with no sanitizer report"
