#!/usr/bin/env bash
# Installs what is missing, builds the updater with warnings as errors and runs every test.
#   scripts/test.sh             the whole suite built with update and reply keys, in build/;
#                               then the updater built unsigned (VORN_ALLOW_UNSIGNED), in
#                               build-unsigned/, through the end-to-end runs
#   scripts/test.sh --sanitize  the whole suite built with update keys, AddressSanitizer and
#                               UBSan, in build-asan/
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/test-keys.sh
source scripts/lib/test-keys.sh

build_dir=build
options=(-DVORN_WERROR=ON -DVORN_TEST_SEAMS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
sanitize=false
if [ "${1:-}" = "--sanitize" ]; then
    sanitize=true
    build_dir=build-asan
    options=(-DVORN_WERROR=ON -DVORN_TEST_SEAMS=ON -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON)
    export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
fi

scripts/install-deps.sh

# Built as while a publisher moves to a new key: the updater holds a retired key and the current
# one, and the end-to-end runs sign their packages with the current one. It also checks reply
# signatures with a reply key of its own, whose private half the end-to-end tests' update
# servers sign with.
keys="$(pwd)/$build_dir/test-keys"
retired=$(test_key_pair "$keys" retired)
current=$(test_key_pair "$keys" current)
reply=$(test_key_pair "$keys" reply)
export VORN_UPDATE_SIGN_KEY="$keys/current.key"
export VORN_REPLY_SIGN_KEY="$keys/reply.key"
cmake -S . -B "$build_dir" -G Ninja "${options[@]}" \
    -DVORN_UPDATE_PUBKEY="$retired,$current" -DVORN_ALLOW_UNSIGNED=OFF -DVORN_REPLY_PUBKEY="$reply"
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure --timeout 600
unset VORN_UPDATE_SIGN_KEY VORN_REPLY_SIGN_KEY
if [ "$sanitize" = true ]; then
    exit 0
fi

# Built unsigned, for update servers that sign neither packages nor replies yet. Only what
# differs between the two builds is built and run again: the updater and the publisher tools,
# through the end-to-end runs; every other test sets its keys itself and has run above.
unsigned_dir=build-unsigned
cmake -S . -B "$unsigned_dir" -G Ninja "${options[@]}" \
    -DVORN_UPDATE_PUBKEY= -DVORN_ALLOW_UNSIGNED=ON -DVORN_REPLY_PUBKEY=
cmake --build "$unsigned_dir" --target vornupdater vorn-mkpackage vorn-update-server
ctest --test-dir "$unsigned_dir" --output-on-failure --timeout 600 -R '^e2e_'
