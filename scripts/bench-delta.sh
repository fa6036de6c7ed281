#!/usr/bin/env bash
# What a delta package saves on a point release: makes the trees of benchmarks/
# make_point_release.py (a messenger installation of about 100 MB in five large binaries and
# some hundred small files, and its point release), then the full package alone and the full
# package with the delta from the old version, and prints one line per figure:
#   <figure>: <value> <unit>
# The delta's making time is that of the second run less that of the first. Everything it makes
# lies in a temporary directory that is removed at the end.
#   scripts/bench-delta.sh [build dir]
# The build dir defaults to build-bench, configured and built here.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."

build_dir=${1:-build-bench}
if [ -z "${1:-}" ]; then
    scripts/install-deps.sh
    # The figures need no update key: only the tools are built here.
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
        -DVORN_ALLOW_UNSIGNED=ON >/dev/null
    cmake --build "$build_dir" --target vorn-mkpackage >/dev/null
fi
mkpackage=$(realpath "$build_dir/tools/mkpackage/vorn-mkpackage")
[ -x "$mkpackage" ] || { echo "build vorn-mkpackage in $build_dir first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
