#!/usr/bin/env bash
# Throughput of a sweep: 200 cases of the basic event's size (the example base with the
# ionization at the start varied), once one after another and once through quolantor-sweep run
# on every CPU thread. Prints the seconds of each (best of five, the ways taking turns), the
# cases a second, the speed-up and the speed-up per thread (the goal is at least 0.85); then
# the same on two threads.
#   bench/sweep_throughput.sh BUILD_DIR [CASES]
set -euo pipefail
build=$1
cases=${2:-200}
source=$(cd "$(dirname "$0")/.." && pwd)
sweep=$build/quolantor-sweep
threads=$(nproc)
scratch=$(mktemp -d /tmp/quolantor-sweep-bench-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

values=$(seq -s, 1 "$cases" | awk -F, '{ for (i = 1; i <= NF; ++i) printf "%s%.3f", (i > 1 ? "," : ""), 1 + i / 100 }')
plan() {
    "$sweep" plan "$source/examples/sweep/quolantorcontrol.txt" --grid "Q0=$values" -o "$1" \
        --program "$build/quolantor" >/dev/null
}
seconds() { date +%s.%N; }
since() { awk -v a="$(seconds)" -v b="$1" 'BEGIN { print a - b }'; }

# One after another, each case as a worker of the sweep runs it: its line's words started
# directly (no shell between), its output and error in its logs, its exit status noted.
one_after_another() {
    plan "$1"
    mkdir "$1/logs"
    local start i=0 line rc
    start=$(seconds)
    while IFS= read -r line; do
        i=$((i + 1))
        rc=0
        eval "$line" </dev/null >"$1/logs/$i.out" 2>"$1/logs/$i.err" || rc=$?
        echo "$rc" >"$1/logs/$i.rc"
    done <"$1/jobs.txt"
    since "$start"
}
# quolantor-sweep run on a fresh plan; its closing line goes to the runs' log.
sweep_run() {
    local dir=$1 start
    shift
    plan "$dir"
    start=$(seconds)
    "$sweep" run "$dir" "$@" 2>>"$scratch/runs.err"
    since "$start"
}
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a + 0 < b + 0) ? a : b }'; }

# Best of five wall times each, the three ways taking turns, each on a fresh plan: on a shared
# or virtual machine a run now and then loses a tenth or more to others.
serial='' parallel='' two=''
for round in 1 2 3 4 5; do
    rm -rf "$scratch/serial" "$scratch/parallel" "$scratch/two"
    serial=$(least "$(one_after_another "$scratch/serial")" "$serial")
    parallel=$(least "$(sweep_run "$scratch/parallel")" "$parallel")
    # The same on two threads, the smallest machine the sweep is meant for.
    two=$(least "$(sweep_run "$scratch/two" --jobs 2)" "$two")
done
"$sweep" collect "$scratch/parallel" >/dev/null
done_count=$(awk -F, 'NR > 1 && $3 == "done"' "$scratch/parallel/summary.csv" | wc -l)
if [ "$done_count" -ne "$cases" ]; then
    cat "$scratch/runs.err" >&2
fi

# How much the machine's CPUs slow each other down when all are busy: a loop of arithmetic that
# touches almost no memory, in one process a thread started together until the last ends, against
# one alone (best of three each). Virtual CPUs that share the host's cores run it well below 1
# each when all of them are busy, and the sweep's cases slow down too, though not by the same
# amount: a case that waits for memory or the kernel leaves the core's other thread more room
# than pure arithmetic does, so the sweep's figure can lie above this one.
spin() {
    local copies=$1 i
    for ((i = 0; i < copies; ++i)); do
        awk 'BEGIN { x = 1; for (i = 0; i < 1e7; i++) x = x * 1.0000001 + 1e-9
                     print x > "/dev/null" }' &
    done
    wait
}
spin_speed() { # loops a second of each copy, the last to end
    local copies=$1 start
    start=$(seconds)
    spin "$copies"
    awk -v t="$(since "$start")" 'BEGIN { print 1 / t }'
}
most() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a + 0 > b + 0) ? a : b }'; }
alone='' together=''
for round in 1 2 3; do
    alone=$(most "$(spin_speed 1)" "$alone")
    together=$(most "$(spin_speed "$threads")" "$together")
done

awk -v n="$cases" -v s="$serial" -v p="$parallel" -v t="$threads" -v d="$done_count" -v w="$two" \
    -v c="$(awk -v a="$alone" -v b="$together" 'BEGIN { print b / a }')" 'BEGIN {
    printf "sweep of %d basic-sized cases (%d done in the parallel run), %d CPU threads\n", n, d, t
    printf "  one after another: %7.2f s  %7.1f cases/s (best of 5, as for each time below)\n", s, n / s
    printf "  quolantor-sweep run: %5.2f s  %7.1f cases/s\n", p, n / p
    printf "  speed-up %.2f, %.2f per thread (goal: at least 0.85)\n", s / p, s / p / t
    printf "  a compute loop in %d processes side by side runs at %.2f of its speed alone: how\n", t, c
    printf "  much the busy CPUs of this machine slow each other down, to read the figure above by\n"
    printf "  on 2 threads: %5.2f s, speed-up %.2f, %.2f per thread\n", w, s / w, s / w / 2
}'
