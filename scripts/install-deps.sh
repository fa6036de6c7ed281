#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the updater need.
# Idempotent: packages already present are left alone; the package lists are only
# refreshed when something is missing.
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ pkg-config dpkg-dev
    qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
    libqt6uitools6 libqt6opengl6-dev libminizip-dev zlib1g-dev libsodium-dev libssl-dev
    libzstd-dev
    # run: Qt's own Polish texts for its standard buttons
    qt6-translations-l10n
    # test and demo
    xvfb xauth xdotool imagemagick x11-utils fonts-dejavu-core
    python3 iproute2 zip unzip zstd nginx-light curl util-linux time openssl
    dbus at-spi2-core python3-pyatspi
    # the test runs' reply key, and the signatures of the end-to-end tests' stand-in servers
    openssl
    # the update server behind a load balancer
    haproxy
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
