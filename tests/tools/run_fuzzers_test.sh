#!/usr/bin/env bash
# tools/run-fuzzers.sh on stand-in harnesses (small scripts in a fake fuzz build): it passes
# only when every harness passes, and a harness that crashes, fails or is missing makes it fail
# while the harnesses after it still run.
set -u
script=$1/tools/run-fuzzers.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
harnesses=(control_file growth_table numbers)
failures=0

# stand_in HARNESS BODY: a harness that logs its start, prints a libFuzzer-like summary and
# then does BODY.
stand_in() {
    mkdir -p "$work/build/fuzz"
    printf '#!/bin/sh\necho %s >>"%s/ran"\necho "#10 DONE   cov: 1"\n%s\n' \
        "$1" "$work" "$2" >"$work/build/fuzz/fuzz_$1"
    chmod +x "$work/build/fuzz/fuzz_$1"
}

# expect NAME WANT_FAILURE: runs the script on the stand-ins and checks its status and that
# every harness ran.
expect() {
    rm -f "$work/ran"
    "$script" "$work/build" 1 >"$work/out" 2>&1
    local status=$?
    if { [ "$2" = fail ] && [ $status -eq 0 ]; } || { [ "$2" = pass ] && [ $status -ne 0 ]; }; then
        echo "FAIL $1: status $status, expected to $2"
        cat "$work/out"
        failures=$((failures + 1))
    elif [ "$(sort "$work/ran" 2>/dev/null | tr '\n' ' ')" != "$3" ]; then
        echo "FAIL $1: the harnesses that ran: $(tr '\n' ' ' <"$work/ran")"
        failures=$((failures + 1))
    else
        echo "ok   $1 (status $status)"
    fi
}

all="control_file growth_table numbers "
for h in "${harnesses[@]}"; do stand_in "$h" 'exit 0'; done
expect "every harness passes" pass "$all"

cases=(
    "a crash (SIGSEGV)|kill -SEGV \$\$"
    "an abort (SIGABRT)|kill -ABRT \$\$"
    "a finding's status|echo '==1== ERROR: libFuzzer: deadly signal'; exit 77"
    "a failure printing nothing grep keeps|exec >/dev/null; exit 1"
)
for h in "${harnesses[@]}"; do
    for entry in "${cases[@]}"; do
        for other in "${harnesses[@]}"; do stand_in "$other" 'exit 0'; done
        stand_in "$h" "${entry#*|}"
        expect "$h: ${entry%%|*}" fail "$all"
    done
done

for h in "${harnesses[@]}"; do stand_in "$h" 'exit 0'; done
rm "$work/build/fuzz/fuzz_numbers"
expect "a harness that was not built" fail "control_file growth_table "

[ $failures -eq 0 ] && echo "all cases passed" || echo "$failures cases failed"
[ $failures -eq 0 ]
