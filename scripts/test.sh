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

# The suite's updaters check reply signatures with a key made for the test runs and kept in the
# build directory; the end-to-end tests' update servers sign with its private half.
reply_key="$PWD/$build_dir/test-keys/reply.key"
if [ ! -f "$reply_key" ]; then
    mkdir -p "$(dirname "$reply_key")"
    (umask 077 && openssl genpkey -algorithm ed25519 -out "$reply_key")
fi
export VORN_REPLY_SIGN_KEY="$reply_key"
options+=(-DVORN_REPLY_PUBKEY="$(openssl pkey -in "$reply_key" -pubout -outform DER | tail -c 32 | base64)")

cmake -S . -B "$build_dir" -G Ninja "${options[@]}"
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure --timeout 600
