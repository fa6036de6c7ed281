#!/usr/bin/env bash
# The demo: a real update of a demo Vornim installation from 1.0 to 2.0 on this machine.
# Builds a demo configuration of the updater that asks 127.0.0.1 on two free ports, creates an
# install root with version 1.0, publishes 2.0 signed with vorn-mkpackage, serves it with
# vorn-update-server and a local HTTP server, and runs the updater in a window: on your display
# when there is one (you click through it), otherwise on a virtual display, where the run clicks
# through by itself and saves a screenshot of each window. Every process it starts is stopped
# when it ends. Everything it makes stays in build-demo/demo/ for a look afterwards.
#   scripts/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

scripts/install-deps.sh

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
update_port=$(free_port)
package_port=$(free_port)
while [ "$package_port" = "$update_port" ]; do package_port=$(free_port); done

build=build-demo
# The demo's signing key pair, made once by vorn-mkpackage and kept for later runs: the updater
# is built with its public key and accepts only packages signed with it.
key="$repo/$build/demo-key/vorn-update.key"
configure() { # public key [further cmake options]
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
        -DVORN_UPDATE_HOST=127.0.0.1 -DVORN_UPDATE_PORT="$update_port" \
        -DVORN_PACKAGE_PORT="$package_port" -DVORN_UPDATE_PUBKEY="$1" "${@:2}" >/dev/null
}
echo "== Building the demo updater (update server 127.0.0.1:$update_port, packages on port $package_port)"
if [ ! -s "$key.pub" ]; then
    # Only vorn-mkpackage is built from this configuration, to make the key pair.
    configure "" -DVORN_ALLOW_UNSIGNED=ON
    cmake --build "$build" --target vorn-mkpackage
    rm -rf "$(dirname "$key")" && mkdir -p "$(dirname "$key")"
    "$build/tools/mkpackage/vorn-mkpackage" --make-key-pair "$key"
fi
configure "$(cat "$key.pub")" -DVORN_ALLOW_UNSIGNED=OFF
cmake --build "$build" --target vornupdater vorn-mkpackage vorn-update-server

demo="$repo/$build/demo"
rm -rf "$demo"
mkdir -p "$demo"/{trees,packages,catalogue,app,tmp,logs,screenshots}
root="$demo/Vornim"
app="$demo/app"

# Each process is started as the leader of its own process group, which stop_all ends whole:
# the virtual display and the buses under it go with it.
pids=()
start() {
    setsid "$@" &
    pids+=($!)
}
stop_all() {
    local pid
    for pid in "${pids[@]}"; do
        kill -- "-$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A file of incompressible bytes, the same on every run.
random_file() { # path size seed
    python3 -c 'import random, sys; random.seed(int(sys.argv[3])); open(sys.argv[1], "wb").write(random.randbytes(int(sys.argv[2])))' "$@"
}

# Version 1.0 and 2.0 of the installation: the program, a plug-in library, a data file, the
# version record and a README; 2.0 changes the program, the library, the version and the README,
# adds a voice library and drops the legacy skin.
make_tree() { # dir version
    local dir=$1 version=$2
    mkdir -p "$dir/lib" "$dir/share/vorn"
    printf '#!/bin/sh\necho "Vornim %s"\n' "$version" >"$dir/vorn"
    chmod 755 "$dir/vorn"
    random_file "$dir/share/vorn/emoticons.dat" 300000 7
    echo "$version" >"$dir/share/vorn/version"
    if [ "$version" = 1.0 ]; then
        random_file "$dir/lib/libvornchat.so" 400000 10
        random_file "$dir/share/vorn/legacy-skin.dat" 120000 11
        printf 'Vornim 1.0\n\nThe instant messenger.\n' >"$dir/README"
    else
        random_file "$dir/lib/libvornchat.so" 420000 20
        random_file "$dir/lib/libvornvoice.so" 250000 21
        printf 'Vornim 2.0\n\nThe instant messenger, now with voice calls.\n' >"$dir/README"
    fi
    chmod 644 "$dir/README" "$dir/share/vorn/"* && chmod 755 "$dir/lib/"*
}
echo "== Making the demo installation (1.0) in $root and publishing 2.0"
make_tree "$demo/trees/1.0" 1.0
make_tree "$demo/trees/2.0" 2.0
cp -a "$demo/trees/1.0" "$root"

# vorn-mkpackage writes, signs and describes the package; the texts the user reads are added
# to its catalogue entry, which is then renamed into place for the server. The archive is named
# after the component, so that its manifest stays out of the user's installation log. The link
# names no port: the demo updater fetches packages on the package port it is built with.
entry="$demo/logs/core-2.0.update"
"$build/tools/mkpackage/vorn-mkpackage" --project vorn --name core --type app --version 2.0 \
    --old "$demo/trees/1.0" --new "$demo/trees/2.0" --output "$demo/packages/core.zip" \
    --sign-key "$key" --catalogue-entry "$entry" \
    --link "http://127.0.0.1/core.zip"
texts='    <description>Vornim core</description>
    <copyrights>(c) Vornim</copyrights>
    <author>Vornim team</author>
    <webpage>https://www.vornim.com/</webpage>
    <email>support@vornim.com</email>
    <changelog>- Voice calls
- Faster start
- The legacy skin is gone</changelog>
    <critical>false</critical>
    <timestamp>'"$(date +%s)"'</timestamp>'
python3 -c 'import sys; path, texts = sys.argv[1:]; entry = open(path).read(); open(path, "w").write(entry.replace("</update>", texts + "\n</update>"))' \
    "$entry" "$texts"
mv "$entry" "$demo/catalogue/"

echo "== Starting vorn-update-server on 127.0.0.1:$update_port and the package server on 127.0.0.1:$package_port"
start "$build/tools/updateserver/vorn-update-server" --catalogue "$demo/catalogue" \
    --listen 127.0.0.1 --port "$update_port" 2>"$demo/logs/update-server.log"
# Python's http.server, sending at about 250 kB/s so that the download window can be seen.
start python3 demo/packageserver.py --port "$package_port" --directory "$demo/packages" \
    --rate 250000 >"$demo/logs/package-server.log" 2>&1
for port in "$update_port" "$package_port"; do
    for attempt in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        [ "$attempt" = 100 ] && { echo "demo: nothing listens on port $port; see $demo/logs" >&2; exit 1; }
        sleep 0.1
    done
done

# The application directory, as the messenger ships it: the updater beside "vorn" and fix.sh.
cp "$build/vornupdater" "$app/"
cp demo/vorn demo/fix.sh "$app/"
echo "$root" >"$app/install-root"
# The updater's download directory goes below the demo, not into the shared /tmp.
export TMPDIR="$demo/tmp"
# The demo's journals and run lock stay in the demo, not in the user's state directory.
export XDG_STATE_HOME="$demo/state"

echo "== Running the updater: $app/vornupdater -root $root"
on_display=${DISPLAY:+yes}
if [ -n "$on_display" ]; then
    echo "   Click \"Pobierz teraz\" (Download now), then \"Zamknij\" (Close) when it is done."
    start "$app/vornupdater" -root "$root"
else
    echo "   No display: a virtual one is used and the run clicks through the windows itself."
    # Xvfb picks a free display number itself and writes it to descriptor 3, so that another
    # virtual display starting at the same time cannot take the same number.
    start Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp \
        3>"$demo/logs/display-number" 2>"$demo/logs/xvfb.log"
    for attempt in $(seq 100); do
        grep -q '^[0-9]' "$demo/logs/display-number" 2>/dev/null && break
        [ "$attempt" = 100 ] && { echo "demo: Xvfb did not start; see $demo/logs" >&2; exit 1; }
        sleep 0.1
    done
    export DISPLAY=":$(head -1 "$demo/logs/display-number")"
    # Debian's own Python: it has the accessibility bindings.
    start dbus-run-session -- /usr/bin/python3 demo/drive.py --updater "$app/vornupdater" \
        --root "$root" --screenshots "$demo/screenshots" --log "$demo/logs/vornupdater.log" \
        2>"$demo/logs/session.log"
fi
status=0
wait "${pids[-1]}" || status=$?
[ "$status" -eq 0 ] || { echo "demo: the updater run ended with status $status; see $demo/logs" >&2; exit 1; }

echo "== What changed in $root"
(cd "$demo/trees/1.0" && find . -type f | sort) >"$demo/logs/files-1.0"
(cd "$root" && find . -type f | sort) >"$demo/logs/files-now"
while read -r file; do
    if [ ! -e "$demo/trees/1.0/$file" ]; then
        echo "   added    ${file#./}"
    elif ! cmp -s "$demo/trees/1.0/$file" "$root/$file"; then
        echo "   changed  ${file#./}"
    fi
done <"$demo/logs/files-now"
comm -23 "$demo/logs/files-1.0" "$demo/logs/files-now" | sed 's|^\./|   removed  |'
grep -h 'query:' "$demo/logs/update-server.log" | sed 's/^/   update server: /' || true
[ -s "$app/fix.log" ] && sed 's/^/   /' "$app/fix.log"

if diff -r "$demo/trees/2.0" "$root" >/dev/null; then
    echo "== Done: the installation in $root is now version $(cat "$root/share/vorn/version")."
elif [ -n "$on_display" ]; then
    echo "== Done: the installation in $root was not updated (the update was not confirmed)."
else
    echo "demo: $root does not match version 2.0" >&2
    exit 1
fi
[ -n "$(ls -A "$demo/screenshots")" ] && echo "   Screenshots of the windows: $demo/screenshots/"
echo "   Logs: $demo/logs/"
