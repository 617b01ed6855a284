#!/usr/bin/env bash
# Every speed figure the README quotes for large patterns, threads, windows
# and envelopes, in one run on one machine, one after another (nothing else
# of ours runs meanwhile): bench/density.sh, bench/threads.sh,
# bench/isotropic.R, bench/scaling.R and bench/compare.R --windows-only.
# Each writes its own results file under bench/ (isotropic.R's table goes to
# bench/isotropic-results.md); this script adds a log with the tree, the
# machine and the load average before and after each part.
#
#   bench/figures.sh [ROUNDS]     default 3 (density.sh and threads.sh)
#
# Needs the standalone build (make cpp) and the package installed in
# build/rlib (make r-install); some 20 minutes.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
rounds=${1:-3}
export R_LIBS="$root/build/rlib${R_LIBS:+:$R_LIBS}"
log=$here/figures-log.md
tree=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')

stamp() { echo "- $1: $(date -u '+%H:%M:%S') UTC, load average $(cut -d' ' -f1-3 /proc/loadavg)" >>"$log"; }

{
    echo "# bench/figures.sh, $(date -u '+%Y-%m-%d %H:%M') UTC"
    echo
    echo "Tree $tree; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); $(nproc) cores; $(free -g | awk '/^Mem/ {print $2}') GB."
    echo
} >"$log"

stamp "density.sh $rounds, start"
BENCH_TREE=$tree "$here/density.sh" "$rounds"
stamp "threads.sh $rounds, start"
BENCH_TREE=$tree "$here/threads.sh" "$rounds"
stamp "isotropic.R, start"
taskset -c 1 Rscript "$here/isotropic.R" --n=3e4,1e5 --rounds=5 --reps=1 --reps-ours=3 | tee "$here/isotropic-results.md"
stamp "scaling.R, start"
Rscript "$here/scaling.R"
stamp "compare.R --windows-only, start"
Rscript "$here/compare.R" --windows-only --out="$here/windows-results.md"
stamp "end"
cat "$log"
