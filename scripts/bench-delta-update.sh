#!/usr/bin/env bash
# The updater's side of delta packages: one update of an installed tree to a fix release, once
# through the full package and once through the delta package that vorn-mkpackage --delta wrote
# from the installed version, both fetched by the engine from nginx on loopback and installed.
# The fix release edits about 70 % of the files in a few places (benchmarks/edit_tree.py). Prints
# one table: the bytes each run fetches (the archive's size), median times, and each run's peak
# memory (maximum resident set from /usr/bin/time -v, which counts the mapped installed files
# the patches are applied against). Everything it makes lies in a temporary directory that is
# removed at the end.
#   scripts/bench-delta-update.sh [build dir [size...]]
# The build dir defaults to build-bench, configured and built here; sizes (small, medium,
# large) default to all three.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
# shellcheck source=lib/loopback-nginx.sh
source scripts/lib/loopback-nginx.sh

build_dir=${1:-build-bench}
chosen=("${@:2}")
if [ -z "${1:-}" ]; then
    scripts/install-deps.sh
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
        -DVORN_ALLOW_UNSIGNED=ON >/dev/null
    cmake --build "$build_dir" --target bench_update vorn-mkpackage >/dev/null
fi
bench=$(realpath "$build_dir/benchmarks/bench_update")
mkpackage=$(realpath "$build_dir/tools/mkpackage/vorn-mkpackage")
[ -x "$bench" ] && [ -x "$mkpackage" ] ||
    { echo "build bench_update and vorn-mkpackage in $build_dir first" >&2; exit 1; }

# name, bytes of the installed tree, files, runs of each side
sizes=(
    "small 6000000 150 5"
    "medium 100000000 1200 3"
    "large 540000000 3000 3"
)

work=$(mktemp -d)
nginx_pid=""
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
chmod 755 "$work"
mkdir -p "$work/www" "$work/nginx" "$work/app"
chmod 755 "$work/www"
printf 'exit 0\n' >"$work/app/fix.sh"

start_loopback_nginx "$work/nginx" "$work/www"
port=$nginx_port

calc() { awk "BEGIN { print $1 }"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -n | tail -1; }
facts() { echo "$(stat -c %s "$1") $(sha256sum "$1" | cut -d' ' -f1)"; }

reset() {
    rm -rf "$work/root" "$work/tmp"
    cp -a "$work/old" "$work/root"
    mkdir -p "$work/tmp"
    sync
}

# Prints "<seconds> <peak KiB>"; the arguments after the root are the delta's, if any.
run() {
    local line
    line=$(TMPDIR="$work/tmp" http_proxy= HTTP_PROXY= /usr/bin/time -v -o "$work/time.txt" \
        "$bench" "$port" /core-2.0.zip "$work/app" $full -root "$work/root" "$@")
    line=${line#seconds=}
    echo "${line%% *} $(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")"
}

same_files() {
    cmp -s <(cd "$1" && find . -type f | sort) <(cd "$2" && find . -type f | sort) &&
        ! diff -rq "$1" "$2" | grep -qv '^Only in '
}

echo "nginx on 127.0.0.1:$port; $(nproc) cores; $(df -hT "$work" | awk 'NR == 2 { print $2 }') file system"
printf '%-7s %9s | %9s %9s | %8s %8s | %9s %9s\n' size "tree MB" "full MB" "delta MB" \
    "full s" "delta s" "full MiB" "delta MiB"
for entry in "${sizes[@]}"; do
    read -r name bytes files runs <<<"$entry"
    [ ${#chosen[@]} -eq 0 ] || [[ " ${chosen[*]} " == *" $name "* ]] || continue
    rm -rf "$work/old" "$work/new" "$work/www/"*.zip
    python3 benchmarks/make_trees.py "$work/old" "$work/unused" "$bytes" "$files"
    rm -rf "$work/unused"
    python3 benchmarks/edit_tree.py "$work/old" "$work/new"
    "$mkpackage" --project vorn --name core --type app --version 2.0 --old "$work/old" \
        --new "$work/new" --output "$work/www/core-2.0.zip" --delta 1.0 >"$work/mkpackage.log" 2>&1
    chmod 644 "$work/www/"*.zip
    full=$(facts "$work/www/core-2.0.zip")
    delta=(/core-2.0-from-1.0.zip $(facts "$work/www/core-2.0-from-1.0.zip") 1.0)

    : >"$work/full.times"; : >"$work/delta.times"; : >"$work/full.rss"; : >"$work/delta.rss"
    for round in $(seq "$runs"); do
        for side in full delta; do
            reset
            if [ "$side" = full ]; then result=$(run); else result=$(run "${delta[@]}"); fi
            if [ "$round" = 1 ] && ! same_files "$work/new" "$work/root"; then
                echo "the $side update did not turn the old tree into the new one" >&2
                exit 1
            fi
            echo "${result% *}" >>"$work/$side.times"
            echo "${result#* }" >>"$work/$side.rss"
        done
    done
    printf '%-7s %9.1f | %9.1f %9.1f | %8.2f %8.2f | %9.1f %9.1f\n' "$name" \
        "$(calc "$(du -sb "$work/old" | cut -f1) / 1000000")" \
        "$(calc "${full% *} / 1000000")" "$(calc "${delta[1]} / 1000000")" \
        "$(median <"$work/full.times")" "$(median <"$work/delta.times")" \
        "$(calc "$(maximum <"$work/full.rss") / 1024")" \
        "$(calc "$(maximum <"$work/delta.rss") / 1024")"
done
echo "MB fetched: the archive's size; times: medians of the runs; memory: the largest peak"
