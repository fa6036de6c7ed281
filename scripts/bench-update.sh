#!/usr/bin/env bash
# Compares the updater's download and installation of one package with what a system
# administrator would do instead, on the same files in the same run, as interleaved runs:
#   updater      bench_update: the engine downloads the package from nginx on loopback,
#                checking its published size and SHA-256 digest, and installs it (extraction,
#                a backup of every file it replaces, installation)
#   cp           curl -o the zip, unzip -o -q it into a work directory, copy every file that
#                will be replaced into a backup directory, cp -a the new files into the root
#   cp --backup  curl, unzip, then cp -a --backup, which renames the replaced files instead
# for a small, a medium and a large package (about 3, 50 and 280 MB of zip, made by
# vorn-mkpackage from trees whose files are 65 % incompressible and of which about 70 %
# change). Prints one table: median times, the updater's median time as a share of each
# reference's, and each side's peak memory (the engine's VmHWM; the largest maximum resident
# set of the shell's commands, from /usr/bin/time). Everything it makes lies in a temporary
# directory that is removed at the end.
#   scripts/bench-update.sh [build dir [size...]]
# The build dir defaults to build-bench, configured and built here; sizes (small, medium,
# large) default to all three.
#   scripts/bench-update.sh --point-release [--rate <n>mbit] [--runs N] [build dir]
# runs scripts/bench-delta.sh instead: a point release (every large binary edited in many
# places), updated through the full package, through the delta and with curl + unzip + cp of
# the full package, on quiet and on busy cores, optionally at a fixed download rate.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
if [ "${1:-}" = --point-release ]; then
    exec scripts/bench-delta.sh "${@:2}"
fi
# shellcheck source=lib/loopback-nginx.sh
source scripts/lib/loopback-nginx.sh

build_dir=${1:-build-bench}
chosen=("${@:2}")
if [ -z "${1:-}" ]; then
    scripts/install-deps.sh
    # The figures need no update key: no updater is built here, only the benchmark and the tools.
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
        -DVORN_ALLOW_UNSIGNED=ON >/dev/null
    cmake --build "$build_dir" --target bench_update vorn-mkpackage >/dev/null
fi
bench=$(realpath "$build_dir/benchmarks/bench_update")
mkpackage=$(realpath "$build_dir/tools/mkpackage/vorn-mkpackage")
if [ ! -x "$bench" ] || [ ! -x "$mkpackage" ]; then
    echo "build bench_update and vorn-mkpackage in $build_dir first" >&2
    exit 1
fi

# name, bytes of the installed tree, files, runs of each side
sizes=(
    "small 6000000 150 7"
    "medium 100000000 1200 5"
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
# nginx's workers drop to an unprivileged user and must be able to read the packages.
chmod 755 "$work"
mkdir -p "$work/www" "$work/nginx" "$work/app"
chmod 755 "$work/www"
printf 'exit 0\n' >"$work/app/fix.sh"

start_loopback_nginx "$work/nginx" "$work/www"
port=$nginx_port
url="http://127.0.0.1:$port/core-2.0.zip"

now() { echo "${EPOCHREALTIME/,/.}"; }
since() { awk -v start="$1" -v end="$(now)" 'BEGIN { printf "%.3f", end - start }'; }
calc() { awk "BEGIN { print $1 }"; }

# A fresh install root with the old tree, everything written out, the previous run's files gone.
reset() {
    rm -rf "$work/root" "$work/tmp" "$work/shell"
    cp -a "$work/old" "$work/root"
    mkdir -p "$work/tmp" "$work/shell/backup"
    sync
}

# Each side prints "<seconds> <peak KiB>".
run_updater() {
    local start line
    start=$(now)
    line=$(TMPDIR="$work/tmp" http_proxy='' HTTP_PROXY='' \
        "$bench" "$port" /core-2.0.zip "$work/app" "$package_size" "$package_sha256" \
        -root "$work/root")
    echo "$(since "$start") ${line##*peak_kib=}"
}

run_shell() { # cp | backup
    local start
    start=$(now)
    /usr/bin/time -f %M -o "$work/shell/rss" bash -c "$shell_steps" shell "$1" "$url" \
        "$work/shell" "$work/root"
    echo "$(since "$start") $(cat "$work/shell/rss")"
}
# The administrator's commands. Files to be replaced are found with shell built-ins and copied
# by one cp, so that neither reference pays a process per file.
# shellcheck disable=SC2016
shell_steps='
set -euo pipefail
mode=$1 url=$2 dir=$3 root=$4
curl -s --noproxy "*" -o "$dir/core-2.0.zip" "$url"
unzip -o -q "$dir/core-2.0.zip" -d "$dir/new"
rm -f "$dir/new/core-2.0.xml"
if [ "$mode" = backup ]; then
    # -T rather than "new/.", which cp 9.1 refuses together with --backup.
    cp -a --backup=simple -T "$dir/new" "$root"
    exit 0
fi
cd "$dir/new"
find . -type f -print0 | (cd "$root" &&
    while IFS= read -r -d "" file; do if [ -e "$file" ]; then printf "%s\0" "$file"; fi; done) |
    (cd "$root" && xargs -0 -r cp -a --parents -t "$dir/backup")
cp -a -T "$dir/new" "$root"
'

# The same files with the same contents; directories that the update emptied stay in place.
same_files() {
    cmp -s <(cd "$1" && find . -type f | sort) <(cd "$2" && find . -type f | sort) &&
        ! diff -rq "$1" "$2" | grep -qv '^Only in '
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -n | tail -1; }

echo "nginx on 127.0.0.1:$port; $(nproc) cores; $(df -hT "$work" | awk 'NR == 2 { print $2 }') file system"
printf '%-7s %8s %14s | %10s %10s %6s | %14s %6s | %12s %12s\n' \
    size "zip MB" "files changed" "updater s" "cp s" ratio "cp --backup s" ratio \
    "updater MiB" "shell MiB"
for entry in "${sizes[@]}"; do
    read -r name bytes files runs <<<"$entry"
    [ ${#chosen[@]} -eq 0 ] || [[ " ${chosen[*]} " == *" $name "* ]] || continue
    rm -rf "$work/old" "$work/new" "$work/www/core-2.0.zip"
    python3 benchmarks/make_trees.py "$work/old" "$work/new" "$bytes" "$files"
    "$mkpackage" --project vorn --name core --type app --version 2.0 --old "$work/old" \
        --new "$work/new" --output "$work/www/core-2.0.zip" >"$work/mkpackage.log"
    chmod 644 "$work/www/core-2.0.zip"
    package_size=$(stat -c %s "$work/www/core-2.0.zip")
    package_sha256=$(sha256sum "$work/www/core-2.0.zip" | cut -d' ' -f1)
    changed=$(grep -c '(changed)$' "$work/mkpackage.log" || true)
    total=$(find "$work/old" -type f | wc -l)

    : >"$work/updater.times"; : >"$work/cp.times"; : >"$work/backup.times"
    : >"$work/updater.rss"; : >"$work/shell.rss"
    for run in $(seq "$runs"); do
        # The order turns with every run, so that no side always follows the same one.
        case $((run % 3)) in
        1) order="updater cp backup" ;;
        2) order="cp backup updater" ;;
        0) order="backup updater cp" ;;
        esac
        for side in $order; do
            reset
            if [ "$side" = updater ]; then
                result=$(run_updater)
                if [ "$run" = 1 ] && ! same_files "$work/new" "$work/root"; then
                    echo "the updater did not turn the old tree into the new one" >&2
                    exit 1
                fi
                echo "${result#* }" >>"$work/updater.rss"
            else
                result=$(run_shell "$side")
                echo "${result#* }" >>"$work/shell.rss"
            fi
            echo "${result% *}" >>"$work/$side.times"
        done
    done
    updater=$(median <"$work/updater.times")
    copying=$(median <"$work/cp.times")
    renaming=$(median <"$work/backup.times")
    printf '%-7s %8.1f %14s | %10.2f %10.2f %6.2f | %14.2f %6.2f | %12.1f %12.1f\n' \
        "$name" "$(calc "$(stat -c %s "$work/www/core-2.0.zip") / 1000000")" \
        "$changed/$total" "$updater" "$copying" "$(calc "$updater / $copying")" \
        "$renaming" "$(calc "$updater / $renaming")" \
        "$(calc "$(maximum <"$work/updater.rss") / 1024")" \
        "$(calc "$(maximum <"$work/shell.rss") / 1024")"
done
echo "times: medians of the runs (7, 5 and 3 of each side); memory: the largest peak of any run"
