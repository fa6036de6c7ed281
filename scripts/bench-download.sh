#!/usr/bin/env bash
# Downloads packages of two sizes from nginx on loopback, once through the updater's engine and
# once with curl, and prints both throughputs and the engine's peak memory. The peak memory
# should not grow with the package: the engine streams it to disk.
#   scripts/bench-download.sh [build dir]   (default: build; needs bench_download built there)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/loopback-nginx.sh
source scripts/lib/loopback-nginx.sh

build_dir=${1:-build}
bench="$build_dir/benchmarks/bench_download"
[ -x "$bench" ] || { echo "build $bench first: cmake --build $build_dir" >&2; exit 1; }

work=$(mktemp -d)
nginx_pid=""
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# nginx's workers drop to an unprivileged user and must be able to read the packages.
chmod 755 "$work"
mkdir -p "$work/www" "$work/nginx" "$work/engine-tmp" "$work/curl"
chmod 755 "$work/www"

sizes_mb=(20 200)
for size in "${sizes_mb[@]}"; do
    head -c "${size}M" /dev/urandom >"$work/www/pkg-${size}M.zip"
    chmod 644 "$work/www/pkg-${size}M.zip"
done

start_loopback_nginx "$work/nginx" "$work/www"
port=$nginx_port

echo "nginx on 127.0.0.1:$port; $(nproc) cores"
for size in "${sizes_mb[@]}"; do
    name="pkg-${size}M.zip"
    echo "-- ${size} MiB package"
    TMPDIR="$work/engine-tmp" http_proxy= HTTP_PROXY= "$bench" "$port" "/$name" "$work/www/$name"
    speed=$(curl -sf --noproxy '*' -o "$work/curl/$name" -w '%{speed_download}' "http://127.0.0.1:$port/$name")
    awk -v bytes="$(stat -c %s "$work/curl/$name")" -v speed="$speed" \
        'BEGIN { printf "curl:   %.1f MB in %.2f s = %.0f MB/s\n", bytes / 1e6, bytes / speed, speed / 1e6 }'
    rm -f "$work/curl/$name"
done
