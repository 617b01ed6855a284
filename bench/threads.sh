#!/usr/bin/env bash
# Thread scaling of the translation K (bench_density: uniform points at 0.2
# per unit area in a 2:1 rectangle, max_t 25) at n = 10^5 and 10^6 on 1, 2,
# 4, 8 threads and every core, wall and CPU time, beside what the machine
# itself allows: k independent one-thread processes of the same call started
# together, whose summed throughput (the sum over processes of the time one
# process alone takes, divided by its own time) is the most that k threads
# sharing the work perfectly could gain on these CPUs at that moment.
# Shared virtual CPUs slow down when their neighbours are busy, so that
# figure is below k.
#
#   bench/threads.sh [ROUNDS [OUT]]     default 3, bench/threads-results.md
#
# Every call runs pinned (taskset) to CPUs 1..T (all CPUs for T = every
# core), each of the k processes to a CPU of its own, so that the threads
# do not wander between CPUs whose speeds differ.  Besides wall and CPU time
# the table shows how the speed-up splits: busy, the CPU time over T times
# the wall time (1 when no thread ever waits: the serial parts and the
# waits of the call), and the CPU time over the one-thread CPU time (1 when
# the CPUs keep their one-thread speed with T busy; the machine's part).
# speed-up = T x busy / that ratio.
#
# The rounds are interleaved (every count and size once per round); medians
# over the rounds, ranges in brackets.  Needs the standalone build (make
# cpp); about a minute and a half per round.  BENCH_DENSITY=path times another build.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${BENCH_DENSITY:-$here/../build/cpp/bench_density}
rounds=${1:-3}
out=${2:-$here/threads-results.md}
cores=$(nproc)
counts="1 2 4 8 $cores"
raw=$(mktemp)
trap 'rm -f "$raw"' EXIT

repeats() { case $1 in 100000) echo 5 ;; *) echo 2 ;; esac; }
pin() {  # the CPUs for T threads: 1..T, or all of them for T >= cores
    if (($1 >= cores)); then echo "0-$((cores - 1))"; elif (($1 == 1)); then echo 1; else echo "1-$1"; fi
}
field() { awk -v k="$1" '{ for (i = 1; i < NF; i += 2) if ($i == k) print $(i + 1) }'; }

start_load=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 1; r <= rounds; ++r)); do
    for n in 100000 1000000; do
        for t in $counts; do
            line=$(taskset -c "$(pin "$t")" "$bin" "$n" "$t" "$(repeats "$n")")
            echo "kind call n $n t $t wall $(field wall_s <<<"$line") cpu $(field cpu_s <<<"$line") bits $(field bits <<<"$line")" >>"$raw"
            echo "round $r: $line" >&2
        done
    done
    # The machine: one process alone (the fastest of three), then k at once.
    alone=$(for p in 1 2 3; do taskset -c 1 "$bin" 1000000 1 2 | field wall_s; done | sort -g | head -1)
    for k in 2 4 8 "$cores"; do
        walls=$(for ((p = 0; p < k; ++p)); do taskset -c $(((p + 1) % cores)) "$bin" 1000000 1 2 & done | field wall_s; wait)
        gain=$(awk -v a="$alone" '{ s += a / $1 } END { printf "%.2f", s }' <<<"$walls")
        echo "kind procs n 1000000 t $k gain $gain alone $alone" >>"$raw"
        echo "round $r: $k processes at once: throughput $gain x one alone ($alone s)" >&2
    done
done
end_load=$(cut -d' ' -f1-3 /proc/loadavg)

stat() {  # median min max of field $3 over the lines of kind $1 with n and t
    awk -v kind="$1" -v n="$2" -v t="$3" -v f="$4" '
        { for (i = 1; i < NF; i += 2) v[$i] = $(i + 1) }
        v["kind"] == kind && v["n"] == n && v["t"] == t { k++; a[k] = v[f] }
        END {
            for (i = 2; i <= k; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
            m = (k % 2) ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
            printf "%.3f %.3f %.3f\n", m, a[1], a[k]
        }' "$raw"
}

{
    echo "## Thread scaling of the translation K, and what the machine allows"
    echo
    echo "$(date -u '+%Y-%m-%d %H:%M') UTC; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); $cores cores;" \
        "load average $start_load at the start, $end_load at the end; tree ${BENCH_TREE:-$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo '?')}."
    echo
    echo "\`bench/threads.sh $rounds\`: \`bench_density n T\` (uniform points at 0.2 per unit area, max_t 25,"
    echo "translation), the fastest of 5 calls at 10^5 and of 2 at 10^6 per round; medians of $rounds rounds,"
    echo "ranges in brackets; each call pinned to CPUs 1..T (all for every core). Speed-up: the one-thread median"
    echo "wall time over this count's; busy: CPU s / (T x wall s); CPU / one thread's: the CPU time over the one-thread"
    echo "CPU time (above 1: the CPUs ran slower with T busy). Speed-up = T x busy / (CPU / one thread's)."
    echo
    echo "| n | threads | wall s | CPU s | speed-up | busy | CPU / one thread's | bits |"
    echo "| --- | --- | --- | --- | --- | --- | --- | --- |"
    for n in 100000 1000000; do
        read -r base _ _ < <(stat call "$n" 1 wall)
        read -r cbase _ _ < <(stat call "$n" 1 cpu)
        for t in $counts; do
            read -r w wlo whi < <(stat call "$n" "$t" wall)
            read -r c clo chi < <(stat call "$n" "$t" cpu)
            bits=$(awk -v n="$n" -v t="$t" '$4 == n && $6 == t && $2 == "call" { print $12; exit }' "$raw")
            sp=$(awk -v a="$base" -v b="$w" 'BEGIN { printf "%.2f", a / b }')
            busy=$(awk -v c="$c" -v w="$w" -v t="$t" 'BEGIN { printf "%.2f", c / (t * w) }')
            slow=$(awk -v c="$c" -v b="$cbase" 'BEGIN { printf "%.2f", c / b }')
            printf '| %s | %s | %s (%s … %s) | %s (%s … %s) | %s | %s | %s | %s |\n' \
                "$n" "$t" "$w" "$wlo" "$whi" "$c" "$clo" "$chi" "$sp" "$busy" "$slow" "$bits"
        done
    done
    echo
    echo "k one-thread processes of \`bench_density 1000000 1 2\` started together, each on a CPU of its own: their summed throughput"
    echo "against one process alone (the fastest of three runs just before, in the same round; k would be a machine"
    echo "whose CPUs keep their speed when all are busy):"
    echo
    echo "| k | throughput, times one alone |"
    echo "| --- | --- |"
    for k in 2 4 8 "$cores"; do
        read -r g glo ghi < <(stat procs 1000000 "$k" gain)
        printf '| %s | %s (%s … %s) |\n' "$k" "$g" "$glo" "$ghi"
    done
} >"$out"
cat "$out"
