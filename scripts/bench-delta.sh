#!/usr/bin/env bash
# What a delta package saves on a point release: makes the trees of benchmarks/
# make_point_release.py (a messenger installation of about 100 MB in five large binaries and
# some hundred small files, and its point release), then the full package alone and the full
# package with the delta from the old version, and prints one line per figure:
#   <figure>: <value> <unit>
# The delta's making time is that of the second run less that of the first. Then the updater's
# side: the engine (benchmarks/bench_update) updates the old tree from nginx on loopback, through
# the full package and through the delta, three times each in turn; the figures are the bytes
# each fetches (the archive it downloads), the median times, the peak memory of the whole update
# (maximum resident set from /usr/bin/time -v, which counts the pages of the files mapped while
# patches are applied) and the peak of its anonymous memory alone (sampled every 2 ms by the
# benchmark). Everything it makes lies in a temporary directory that is removed at the end.
#   scripts/bench-delta.sh [build dir]
# The build dir defaults to build-bench, configured and built here.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
# shellcheck source=lib/loopback-nginx.sh
source scripts/lib/loopback-nginx.sh

build_dir=${1:-build-bench}
if [ -z "${1:-}" ]; then
    scripts/install-deps.sh
    # The figures need no update key: only the tools and the engine's benchmark are built here.
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
        -DVORN_ALLOW_UNSIGNED=ON >/dev/null
    cmake --build "$build_dir" --target vorn-mkpackage bench_update >/dev/null
fi
mkpackage=$(realpath "$build_dir/tools/mkpackage/vorn-mkpackage")
bench=$(realpath "$build_dir/benchmarks/bench_update")
[ -x "$mkpackage" ] && [ -x "$bench" ] ||
    { echo "build vorn-mkpackage and bench_update in $build_dir first" >&2; exit 1; }

work=$(mktemp -d)
nginx_pid=""
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$work/full" "$work/delta"

now() { echo "${EPOCHREALTIME/,/.}"; }
since() { awk -v start="$1" -v end="$(now)" 'BEGIN { printf "%.1f", end - start }'; }
calc() { awk "BEGIN { printf \"%.1f\", $1 }"; }
figure() { printf '%-28s %s\n' "$1:" "$2"; }

python3 benchmarks/make_point_release.py "$work/old" "$work/new"
# output directory, further options; the peak resident memory lands in the directory's rss
package() {
    /usr/bin/time -f %M -o "$1/rss" "$mkpackage" --project vorn --name core --type app \
        --version 2.0 --old "$work/old" --new "$work/new" --output "$1" "${@:2}" \
        >"$1/mkpackage.log"
}
start=$(now)
package "$work/full"
full_seconds=$(since "$start")
start=$(now)
package "$work/delta" --delta 1.9
both_seconds=$(since "$start")
cmp -s "$work/full/core-2.0.zip" "$work/delta/core-2.0.zip" ||
    { echo "the full package differs when made with the delta" >&2; exit 1; }

echo "$(nproc) cores; level $(grep -o 'compressionLevel = [0-9]*' \
    tools/mkpackage/deltapatch.h | grep -o '[0-9]*$')"
figure "tree bytes" "$(du -sb "$work/new" | cut -f1) B"
figure "full package bytes" "$(stat -c %s "$work/full/core-2.0.zip") B"
figure "delta package bytes" "$(stat -c %s "$work/delta/core-2.0-from-1.9.zip") B"
figure "full package time" "$full_seconds s"
figure "delta making time" "$(calc "$both_seconds - $full_seconds") s"
figure "peak memory, full package" "$(calc "$(cat "$work/full/rss") / 1024") MiB"
figure "peak memory, with delta" "$(calc "$(cat "$work/delta/rss") / 1024") MiB"

# The updater's side. nginx's workers drop to an unprivileged user and must read the packages.
chmod 755 "$work" "$work/delta"
chmod 644 "$work/delta/"*.zip
mkdir -p "$work/app" "$work/nginx"
printf 'exit 0\n' >"$work/app/fix.sh"
start_loopback_nginx "$work/nginx" "$work/delta"
facts() { echo "$(stat -c %s "$work/delta/$1") $(sha256sum "$work/delta/$1" | cut -d' ' -f1)"; }
full=$(facts core-2.0.zip)
delta=$(facts core-2.0-from-1.9.zip)
median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# An "app" root must hold the messenger's program "vorn", which the trees keep in bin/.
reset() {
    rm -rf "$work/root" "$work/tmp"
    cp -a "$work/old" "$work/root"
    printf '#!/bin/sh\n' >"$work/root/vorn"
    mkdir -p "$work/tmp"
    sync
}
same_files() {
    cmp -s <(cd "$1" && find . -type f ! -path ./vorn | sort) \
        <(cd "$2" && find . -type f ! -path ./vorn | sort) &&
        ! diff -rq -x vorn "$1" "$2" | grep -qv '^Only in '
}
# One update, through the delta when its path, size, digest and from-version follow; prints
# "<seconds> <peak KiB> <peak anonymous KiB>".
update() {
    local line
    # shellcheck disable=SC2086 # the package's size and digest are two arguments
    line=$(TMPDIR="$work/tmp" http_proxy= HTTP_PROXY= /usr/bin/time -v -o "$work/time.txt" \
        "$bench" "$nginx_port" /core-2.0.zip "$work/app" $full -root "$work/root" "$@")
    local seconds=${line#seconds=} anonymous=${line#*peak_anonymous_kib=}
    local resident
    resident=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
    echo "${seconds%% *} $resident ${anonymous%% *}"
}
: >"$work/full.runs"; : >"$work/delta.runs"
for round in 1 2 3; do
    for side in full delta; do
        reset
        if [ "$side" = full ]; then
            update >>"$work/full.runs"
        else
            # shellcheck disable=SC2086
            update /core-2.0-from-1.9.zip $delta 1.9 >>"$work/delta.runs"
        fi
        if [ "$round" = 1 ] && ! same_files "$work/new" "$work/root"; then
            echo "the update through the $side package did not make the new tree" >&2
            exit 1
        fi
    done
done
figure "update bytes, full package" "${full% *} B"
figure "update bytes, delta" "${delta% *} B"
figure "update time, full package" "$(cut -d' ' -f1 "$work/full.runs" | median) s"
figure "update time, delta" "$(cut -d' ' -f1 "$work/delta.runs" | median) s"
peak() { cut -d' ' -f"$2" "$work/$1.runs" | sort -n | tail -1; }
figure "update peak memory, full" "$(calc "$(peak full 2) / 1024") MiB"
figure "update peak memory, delta" "$(calc "$(peak delta 2) / 1024") MiB"
figure "update anon. peak, full" "$(calc "$(peak full 3) / 1024") MiB"
figure "update anon. peak, delta" "$(calc "$(peak delta 3) / 1024") MiB"
