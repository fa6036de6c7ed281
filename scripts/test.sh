#!/usr/bin/env bash
# Installs what is missing, builds the updater with warnings as errors and runs every test.
#   scripts/test.sh             the normal build, in build/
#   scripts/test.sh --sanitize  the same suite built with AddressSanitizer and UBSan, in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
options=(-DVORN_WERROR=ON -DVORN_TEST_SEAMS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
    build_dir=build-asan
    options=(-DVORN_WERROR=ON -DVORN_TEST_SEAMS=ON -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON)
    export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi

scripts/install-deps.sh
cmake -S . -B "$build_dir" -G Ninja "${options[@]}"
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure --timeout 600
