#!/usr/bin/env bash
# The translation K at a fixed density (bench_density: 0.2 points per unit
# area, max_t 25, one intensity value per point) at n = 10^5, 10^6, 10^7 on
# one thread and on every core, the rounds interleaved so that a shared
# machine's slow spells hit every size alike.  Writes a markdown table of the
# median and the range of the rounds: wall time per point, CPU time per point
# (the sum over threads), peak resident size (/usr/bin/time -v) and the
# checksum of the 101 values' bits.  One-thread calls run pinned to CPU 1
# (taskset), the others on every CPU.
#
#   bench/density.sh [ROUNDS [OUT]]     default 3, bench/density-results.md
#
# BENCH_DENSITY=path times another build of bench_density, BENCH_TREE names
# its tree in the header, DENSITY_SIZES="n1 n2 ..." replaces the sizes.
#
# Needs the standalone build (make cpp); a few minutes (a one-thread call at
# 10^7 takes half a minute).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bin=${BENCH_DENSITY:-$here/../build/cpp/bench_density}
rounds=${1:-3}
out=${2:-$here/density-results.md}
cores=$(nproc)
sizes=${DENSITY_SIZES:-"100000 1000000 10000000"}
raw=$(mktemp)
trap 'rm -f "$raw"' EXIT

repeats() {  # the calls per measurement, the fastest taken
    case $1 in 100000) echo 5 ;; 1000000) echo 2 ;; *) echo 1 ;; esac
}

start_load=$(cut -d' ' -f1-3 /proc/loadavg)
for ((r = 1; r <= rounds; ++r)); do
    for t in 1 "$cores"; do
        for n in $sizes; do
            cpus=$( ((t == 1)) && echo 1 || echo "0-$((cores - 1))")
            line=$(/usr/bin/time -v taskset -c "$cpus" "$bin" "$n" "$t" "$(repeats "$n")" 2>"$raw.time")
            rss=$(awk -F': ' '/Maximum resident/ {print $2}' "$raw.time")
            echo "$line rss_kB $rss" >>"$raw"
            echo "round $r: $line" >&2
        done
    done
done
end_load=$(cut -d' ' -f1-3 /proc/loadavg)
rm -f "$raw.time"

{
    echo "## Translation K at a fixed density: time per point and peak memory"
    echo
    echo "$(date -u '+%Y-%m-%d %H:%M') UTC; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); $cores cores;" \
        "load average $start_load at the start, $end_load at the end; tree ${BENCH_TREE:-$(git -C "$here" rev-parse --short HEAD 2>/dev/null || echo '?')}."
    echo
    echo "\`bench/density.sh $rounds\`: \`bench_density n threads\` (uniform points at 0.2 per unit area in a 2:1"
    echo "rectangle, max_t 25, code 3); medians of $rounds interleaved rounds, the range in brackets; each"
    echo "round the fastest of 5 calls at 10^5, 2 at 10^6, 1 at 10^7. CPU µs is the CPU time of all threads per point."
    echo
    echo "| n | threads | wall µs / point | CPU µs / point | wall s | peak MB | per point / at 10^5 | bits |"
    echo "| --- | --- | --- | --- | --- | --- | --- | --- |"
    for t in 1 "$cores"; do
        base=""
        for n in $sizes; do
            read -r bits us lo hi cpu clo chi mb wall < <(awk -v n="$n" -v t="$t" '
                { for (i = 1; i < NF; i += 2) v[$i] = $(i + 1) }
                v["n"] == n && v["threads"] == t {
                    k++; us[k] = v["us_per_point"]; cpu[k] = v["cpu_s"] * 1e6 / n
                    wall[k] = v["wall_s"]; mb[k] = v["rss_kB"] / 1024; bits = v["bits"]
                }
                function med(a, m,   i, j, x) {
                    for (i = 2; i <= m; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
                    return (m % 2) ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
                }
                END {
                    m_us = med(us, k); m_cpu = med(cpu, k); m_mb = med(mb, k); m_wall = med(wall, k)
                    printf "%s %.3f %.3f %.3f %.3f %.3f %.3f %.0f %.3f\n", bits, m_us, us[1], us[k], m_cpu, cpu[1], cpu[k], m_mb, m_wall
                }' "$raw")
            [ -z "$base" ] && base=$us
            ratio=$(awk -v a="$us" -v b="$base" 'BEGIN { printf "%.2f", a / b }')
            printf '| %s | %s | %s (%s … %s) | %s (%s … %s) | %s | %s | %s | %s |\n' \
                "$n" "$t" "$us" "$lo" "$hi" "$cpu" "$clo" "$chi" "$wall" "$mb" "$ratio" "$bits"
        done
    done
} >"$out"
cat "$out"
