#!/usr/bin/env bash
# Runs each libFuzzer harness of a fuzz build for a set time:
#   tools/run-fuzzers.sh BUILD_DIR SECONDS
# Each starts from its corpus folder under BUILD_DIR (kept between runs, so that later runs go
# on from what earlier ones found), filled first with the examples' files and fuzz/corpus/.
# A finding stops the script with the harness's status; the crashing input is left in
# BUILD_DIR/findings/.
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
        [ -e "$start" ] && cp -r "$start" "$corpus/" 2>/dev/null || true
    done
    [ -d "$root/fuzz/corpus/$harness" ] && cp "$root/fuzz/corpus/$harness"/* "$corpus/"
    echo "== fuzz_$harness for ${seconds}s"
    "$build/fuzz/fuzz_$harness" "$corpus" -max_total_time="$seconds" -max_len="$max_len" \
        -dict="$root/fuzz/control_file.dict" -artifact_prefix="$build/findings/$harness-" \
        -print_final_stats=1 2>&1 | grep -E '^(#[0-9]+ +DONE|==|SUMMARY|stat::number_of_executed_units)' || true
    # grep hides the progress lines; the harness's own status decides.
    return "${PIPESTATUS[0]}"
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
