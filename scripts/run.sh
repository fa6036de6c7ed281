#!/usr/bin/env bash
# Installs what is missing, builds the updater and runs it once in a window.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target vornupdater

# Without a display the window is opened on a virtual one.
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a build/vornupdater "$@"
fi
exec build/vornupdater "$@"
