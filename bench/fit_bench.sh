#!/usr/bin/env bash
# quolantor-fit on a synthetic event: the basic example with the neutral cluster source (line
# 16) at 2 and the middle vapour-1 growth rate (line 29) at 4.5, measured as particles on 16
# bins of 1.5-20 nm with 10 % noise, fitted from the unchanged example. Prints the runs, the
# wall time at 1 thread and at every thread, the values found, and 8 starts on 8 threads
# against one start.
#   bench/fit_bench.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/truth" "$work/measured"
sed -e 's|^1/1 source of neutral|2 source of neutral|' \
    -e 's|^3/3 growth rate by vapour 1 at the middle|4.5 growth rate by vapour 1 at the middle|' \
    "$source/examples/basic/quolantorcontrol.txt" >"$work/truth/quolantorcontrol.txt"
(cd "$work/truth" && "$build/quolantor" --batch -n 1 -y --netcdf -q quolantorcontrol.txt >/dev/null)
/usr/bin/python3 "$source/examples/measured/make-examples.py" "$work/truth/Q001.nc" "$work/measured" 2>/dev/null
fit() {
    local out=$1
    shift
    local start end
    start=$(date +%s.%N)
    "$build/quolantor-fit" "$source/examples/basic/quolantorcontrol.txt" "$work/measured/particles.csv" \
        --quantity particles --fit L16=0.2:10 --fit L29=0.5:20 -o "$work/$out" "$@" 2>/dev/null
    end=$(date +%s.%N)
    local runs values
    runs=$(($(wc -l <"$work/$out/runs.csv") - 1))
    values=$(awk -F'\t' '$2 ~ /^L[0-9]/ { printf "%s=%s ", $1, $3 }' "$work/$out/fit-report.txt")
    printf '%-28s %4d runs  %6.2f s  %s(truth L16=2 L29=4.5)\n' "$out" "$runs" \
        "$(echo "$end - $start" | bc)" "$values"
}
echo "quolantor-fit, two parameters ($(nproc) hardware threads)"
fit one-thread --threads 1
fit all-threads --threads 0
fit eight-starts-one-thread --starts 8 --threads 1 --max-runs 1200
fit eight-starts-eight-threads --starts 8 --threads 8 --max-runs 1200
