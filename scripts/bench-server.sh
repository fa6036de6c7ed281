#!/usr/bin/env bash
# The update server under load, side by side with nginx. benchmarks/checkload runs K clients
# that each do full update checks, one after the other, for T seconds: connect, send a query
# for 5 components (3 of them out of date), read the reply (about 3 kB) to its end, close.
# It checks every reply byte for byte. The catalogue holds 1,000 published updates
# (benchmarks/make_catalogue.py). The reference is nginx serving the same reply bytes as a
# static file to the same generator, one HTTP/1.0 request per connection, with as many worker
# processes as the server has worker threads. Each run gets a fresh server on a free port.
# With one worker, the server (or nginx) runs on core 1 and the generator on core 0; with two,
# nothing is pinned. Prints one row per case: checks per second, latency percentiles, failed
# checks and peak memory (VmHWM: the server process; the largest nginx worker).
#   scripts/bench-server.sh [build dir]
# The build dir defaults to build-bench, configured and built here. BENCH_SECONDS sets T
# (default 8); BENCH_WORKERS and BENCH_CLIENTS the cases (default "1 2" and "10 100 1000").
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
# shellcheck source=lib/loopback-nginx.sh
source scripts/lib/loopback-nginx.sh

build_dir=${1:-build-bench}
if [ -z "${1:-}" ]; then
    scripts/install-deps.sh
    # The figures need no update key: no updater is built here, only the benchmark and the tools.
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
        -DVORN_ALLOW_UNSIGNED=ON >/dev/null
    cmake --build "$build_dir" --target checkload vorn-update-server >/dev/null
fi
checkload=$(realpath "$build_dir/benchmarks/checkload")
server=$(realpath "$build_dir/tools/updateserver/vorn-update-server")
[ -x "$checkload" ] && [ -x "$server" ] ||
    { echo "build checkload and vorn-update-server in $build_dir first" >&2; exit 1; }
seconds=${BENCH_SECONDS:-8}
read -r -a worker_counts <<<"${BENCH_WORKERS:-1 2}"
read -r -a client_counts <<<"${BENCH_CLIENTS:-10 100 1000}"

work=$(mktemp -d)
server_pid=""
nginx_pid=""
stop() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
cleanup() {
    stop "$server_pid"
    stop "$nginx_pid"
    rm -rf "$work"
}
trap cleanup EXIT
# nginx's workers drop to an unprivileged user and must be able to read the reply.
chmod 755 "$work"
mkdir -p "$work/www"
chmod 755 "$work/www"
python3 benchmarks/make_catalogue.py "$work/catalogue" "$work/query"

# start_server WORKERS [taskset prefix...]: sets server_pid and server_port.
start_server() {
    local workers=$1
    shift
    : >"$work/server.log"
    "$@" "$server" --catalogue "$work/catalogue" --port 0 --workers "$workers" \
        2>"$work/server.log" &
    server_pid=$!
    for _ in $(seq 100); do
        server_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.log")
        [ -n "$server_port" ] && return 0
        sleep 0.05
    done
    echo "vorn-update-server did not start: $(cat "$work/server.log")" >&2
    return 1
}

peak_kib() {
    awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"
}

# The reply that every check must get, asked once of the server itself.
start_server 1
python3 - "$server_port" "$work/query" "$work/www/reply.xml" <<'PY'
import socket, sys
port, query, reply = int(sys.argv[1]), open(sys.argv[2], "rb").read(), b""
with socket.create_connection(("127.0.0.1", port)) as connection:
    connection.sendall(query)
    while chunk := connection.recv(65536):
        reply += chunk
open(sys.argv[3], "wb").write(reply)
PY
chmod 644 "$work/www/reply.xml"
stop "$server_pid"
server_pid=""

# row SIDE WORKERS PEAK_KIB GENERATOR_LINE: one table row.
row() {
    local side=$1 workers=$2 peak=$3 line=$4
    awk -v side="$side" -v workers="$workers" -v peak="$peak" -v line="$line" 'BEGIN {
        split(line, f, /[ :,]+/)
        # clients K N checks/s p50 X ms p99 X ms max X ms N passed N failed [reasons]
        reasons = line; sub(/.* failed/, "", reasons)
        printf "| %s | %d | %s | %s | %s | %s | %s | %s%s | %.1f MiB |\n",
            side, workers, f[2], f[3], f[6], f[9], f[12], f[16], reasons, peak / 1024
    }'
}

echo "$(nproc) cores; $(wc -l <"$work/www/reply.xml") lines, $(stat -c %s "$work/www/reply.xml") bytes of reply; $seconds s per case"
echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| server | workers | clients | checks/s | p50 ms | p99 ms | max ms | failed | peak |"
echo "|---|---|---|---|---|---|---|---|---|"
for workers in "${worker_counts[@]}"; do
    server_cpu=()
    generator_cpu=()
    if [ "$workers" = 1 ]; then
        server_cpu=(taskset -c 1)
        generator_cpu=(taskset -c 0)
    fi
    for clients in "${client_counts[@]}"; do
        start_server "$workers" "${server_cpu[@]}"
        line=$("${generator_cpu[@]}" "$checkload" --port "$server_port" --clients "$clients" \
            --seconds "$seconds" --query "$work/query" --expect "$work/www/reply.xml")
        peak=$(peak_kib "$server_pid")
        stop "$server_pid"
        server_pid=""
        row vorn-update-server "$workers" "$peak" "$line"

        start_loopback_nginx "$work/nginx" "$work/www" "$workers" >/dev/null
        nginx_workers=$(pgrep -P "$nginx_pid")
        if [ "$workers" = 1 ]; then
            for pid in $nginx_pid $nginx_workers; do taskset -p -c 1 "$pid" >/dev/null; done
        fi
        line=$("${generator_cpu[@]}" "$checkload" --port "$nginx_port" --clients "$clients" \
            --seconds "$seconds" --http /reply.xml --expect "$work/www/reply.xml")
        peak=0
        for pid in $nginx_workers; do
            peak=$(( $(peak_kib "$pid") > peak ? $(peak_kib "$pid") : peak ))
        done
        stop "$nginx_pid"
        nginx_pid=""
        row nginx "$workers" "$peak" "$line"
    done
done
echo
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
