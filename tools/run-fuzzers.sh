#!/usr/bin/env bash
# Runs each libFuzzer harness of a fuzz build for a set time:
#   tools/run-fuzzers.sh BUILD_DIR SECONDS
# Each starts from its corpus folder under BUILD_DIR (kept between runs, so that later runs go
# on from what earlier ones found), filled first with the examples' files and fuzz/corpus/.
# Every harness runs, even after another one's finding; the script then exits with the status
# of the last harness that failed (0 when none did). A crashing input is left in
# BUILD_DIR/findings/; copied into fuzz/corpus/HARNESS/ it becomes a regression input of the
# test suite (the fuzz_corpus tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
seconds=${2:-60}
mkdir -p "$build/findings"

run() {
    local harness=$1 max_len=$2
    shift 2
    local corpus="$build/corpus/$harness"
    mkdir -p "$corpus"
    for start in "$@"; do
        if [ -e "$start" ]; then cp -r "$start" "$corpus/"; fi
    done
    if [ -d "$root/fuzz/corpus/$harness" ]; then cp "$root/fuzz/corpus/$harness"/* "$corpus/"; fi
    echo "== fuzz_$harness for ${seconds}s"
    # grep keeps the summary lines and hides the progress; its own status (1 when nothing
    # matched, as after a harness that died at once) never counts, the harness's does.
    local status=0
    "$build/fuzz/fuzz_$harness" "$corpus" -max_total_time="$seconds" -max_len="$max_len" \
        -dict="$root/fuzz/control_file.dict" -artifact_prefix="$build/findings/$harness-" \
        -print_final_stats=1 2>&1 |
        { grep -E '^(#[0-9]+ +DONE|==|SUMMARY|stat::number_of_executed_units)' || true; } ||
        status=$?
    if [ "$status" -ne 0 ]; then
        echo "== fuzz_$harness FAILED with status $status; inputs in $build/findings/"
    fi
    return "$status"
}

status=0
examples=("$root"/examples/*/quolantorcontrol.txt)
tables=("$root"/examples/*/quolantorgrowthtable.txt)
for i in "${!examples[@]}"; do
    cp "${examples[$i]}" "$build/control-$i.txt"
    examples[$i]="$build/control-$i.txt"
done
run control_file 16384 "${examples[@]}" || status=$?
run growth_table 8192 "${tables[@]}" || status=$?
run numbers 64 || status=$?
exit $status
