#!/usr/bin/env bash
# What a delta package saves on a point release: makes the trees of benchmarks/
# make_point_release.py (a messenger installation of about 100 MB in five large binaries and
# some hundred small files, and its point release: every binary edited at many places, about
# 1 % of its bytes inserted, deleted or replaced, so that offsets move), then the full package
# alone and the full package with the delta from the old version, and prints one line per figure:
#   <figure>: <value> <unit>
# The delta's making time is that of the second run less that of the first. Then the updater's
# side, served by nginx on loopback, three ways in turn: the engine (benchmarks/bench_update)
# through the full package, the engine through the delta, and what an administrator would do
# with the full package (curl -o, unzip -o -q into a work directory, a copy of every file that
# will be replaced into a backup directory, cp -a into the install root, as in
# scripts/bench-update.sh). Each way runs three times on quiet cores, then three times while two
# spinning shell loops keep both cores busy; each group prints, for each way, the bytes it
# downloads (the archive's body), the median wall time, the peak memory (the largest maximum
# resident set of its processes from /usr/bin/time, which for the engine counts the pages of the
# files mapped while patches are applied) and for the engine the peak of its anonymous memory
# alone (sampled every 2 ms by the benchmark). Everything it makes lies in a temporary directory
# that is removed at the end.
#   scripts/bench-delta.sh [--rate <n>mbit|<n>kbit] [--runs N] [build dir]
# --rate makes nginx send each download at that rate (10mbit: 1,250,000 bytes per second), as a
# home line would; the full package then takes about a minute per download, so --runs 1 keeps a
# run within ten minutes. --runs sets the runs of each way in each group (default 3).
# The build dir defaults to build-bench, configured and built here.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
# shellcheck source=lib/loopback-nginx.sh
source scripts/lib/loopback-nginx.sh

usage() {
    echo "usage: scripts/bench-delta.sh [--rate <n>mbit|<n>kbit] [--runs N] [build dir]" >&2
    exit 2
}
rate="" rate_text=unlimited runs=3
while [ $# -gt 0 ]; do
    case $1 in
    --rate)
        [[ ${2:-} =~ ^([1-9][0-9]*)([km])bit$ ]] || usage
        # nginx's own "k" and "m" are 1024-based; a line's bits per second are decimal.
        if [ "${BASH_REMATCH[2]}" = m ]; then
            rate=$((BASH_REMATCH[1] * 125000)) rate_text="${BASH_REMATCH[1]} Mbit/s"
        else
            rate=$((BASH_REMATCH[1] * 125)) rate_text="${BASH_REMATCH[1]} kbit/s"
        fi
        shift 2
        ;;
    --runs)
        [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || usage
        runs=$2
        shift 2
        ;;
    -*) usage ;;
    *) break ;;
    esac
done
[ $# -le 1 ] || usage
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
if [ ! -x "$mkpackage" ] || [ ! -x "$bench" ]; then
    echo "build vorn-mkpackage and bench_update in $build_dir first" >&2
    exit 1
fi

work=$(mktemp -d)
nginx_pid=""
spinners=()
# Stops the processes that keep the cores busy, by their PIDs.
stop_spinning() {
    local pid
    for pid in "${spinners[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    spinners=()
}
cleanup() {
    stop_spinning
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
elapsed() { awk -v start="$1" -v end="$(now)" 'BEGIN { printf "%.3f", end - start }'; }
figure() { printf '%-36s %s\n' "$1:" "$2"; }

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
start_loopback_nginx "$work/nginx" "$work/delta" 1 "$rate"
url="http://127.0.0.1:$nginx_port/core-2.0.zip"
facts() { echo "$(stat -c %s "$work/delta/$1") $(sha256sum "$work/delta/$1" | cut -d' ' -f1)"; }
full=$(facts core-2.0.zip)
delta=$(facts core-2.0-from-1.9.zip)
median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# An "app" root must hold the messenger's program "vorn", which the trees keep in bin/.
reset() {
    rm -rf "$work/root" "$work/tmp" "$work/shell"
    cp -a "$work/old" "$work/root"
    printf '#!/bin/sh\n' >"$work/root/vorn"
    mkdir -p "$work/tmp" "$work/shell/backup"
    sync
}
same_files() {
    cmp -s <(cd "$1" && find . -type f ! -path ./vorn | sort) \
        <(cd "$2" && find . -type f ! -path ./vorn | sort) &&
        ! diff -rq -x vorn "$1" "$2" | grep -qv '^Only in '
}
# Each way prints "<wall seconds> <peak KiB> <peak anonymous KiB or -> <bytes downloaded>".
# The engine, through the delta when its path, size, digest and from-version follow.
engine_update() {
    local start line seconds resident bytes=${full% *}
    [ $# -eq 0 ] || bytes=${delta% *}
    start=$(now)
    # shellcheck disable=SC2086 # the package's size and digest are two arguments
    line=$(TMPDIR="$work/tmp" http_proxy='' HTTP_PROXY='' /usr/bin/time -v -o "$work/time.txt" \
        "$bench" "$nginx_port" /core-2.0.zip "$work/app" $full -root "$work/root" "$@" \
        2>"$work/engine.log") || { cat "$work/engine.log" >&2; exit 1; }
    seconds=$(elapsed "$start")
    # A delta that falls back to the full package would report the wrong bytes and times.
    if grep -q 'not used' "$work/engine.log"; then
        cat "$work/engine.log" >&2
        exit 1
    fi
    local anonymous=${line#*peak_anonymous_kib=}
    resident=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
    echo "$seconds $resident ${anonymous%% *} $bytes"
}
# The administrator's commands; files to be replaced are found with shell built-ins and copied
# by one cp, so that no process is started per file.
# shellcheck disable=SC2016
shell_steps='
set -euo pipefail
url=$1 dir=$2 root=$3
curl -s --noproxy "*" -w "%{size_download}" -o "$dir/core-2.0.zip" "$url" >"$dir/bytes"
unzip -o -q "$dir/core-2.0.zip" -d "$dir/new"
rm -f "$dir/new/core-2.0.xml"
cd "$dir/new"
find . -type f -print0 | (cd "$root" &&
    while IFS= read -r -d "" file; do if [ -e "$file" ]; then printf "%s\0" "$file"; fi; done) |
    (cd "$root" && xargs -0 -r cp -a --parents -t "$dir/backup")
cp -a -T "$dir/new" "$root"
'
shell_update() {
    local start seconds
    start=$(now)
    /usr/bin/time -f %M -o "$work/shell/rss" bash -c "$shell_steps" shell "$url" \
        "$work/shell" "$work/root"
    seconds=$(elapsed "$start")
    echo "$seconds $(cat "$work/shell/rss") - $(cat "$work/shell/bytes")"
}
# One column of a way's runs: field WAY COLUMN
field() { cut -d' ' -f"$2" "$work/$1.runs"; }
ways=(full delta shell)
declare -A label=([full]="full package" [delta]=delta [shell]="curl+unzip+cp")
for load in quiet busy; do
    if [ "$load" = busy ]; then
        for _ in 1 2; do
            sh -c 'while :; do :; done' &
            spinners+=("$!")
        done
    fi
    for way in "${ways[@]}"; do : >"$work/$way.runs"; done
    for round in $(seq "$runs"); do
        # The order turns with every round, so that no way always follows the same one.
        case $((round % 3)) in
        1) order="full delta shell" ;;
        2) order="delta shell full" ;;
        0) order="shell full delta" ;;
        esac
        for way in $order; do
            reset
            case $way in
            full) engine_update >>"$work/full.runs" ;;
            delta) engine_update /core-2.0-from-1.9.zip "${delta% *}" "${delta#* }" 1.9 \
                >>"$work/delta.runs" ;;
            shell) shell_update >>"$work/shell.runs" ;;
            esac
            if [ "$round" = 1 ] && [ "$way" != shell ] && ! same_files "$work/new" "$work/root"; then
                echo "the update through the $way package did not make the new tree" >&2
                exit 1
            fi
        done
    done
    stop_spinning
    load_text="quiet cores"
    [ "$load" = quiet ] || load_text="both cores busy"
    echo "$load_text, $rate_text, $runs run(s) of each:"
    for way in "${ways[@]}"; do
        figure "update bytes, ${label[$way]}" "$(field "$way" 4 | sort -n | tail -1) B"
    done
    for way in "${ways[@]}"; do
        figure "update time, ${label[$way]}" "$(field "$way" 1 | median) s"
    done
    for way in "${ways[@]}"; do
        figure "update peak memory, ${label[$way]}" \
            "$(calc "$(field "$way" 2 | sort -n | tail -1) / 1024") MiB"
    done
    for way in full delta; do
        figure "update anon. peak, ${label[$way]}" \
            "$(calc "$(field "$way" 3 | sort -n | tail -1) / 1024") MiB"
    done
done
