#!/usr/bin/env bash
# The Slurm path of a sweep on a real one-node cluster started for this test: munged with a
# key of its own, slurmctld and slurmd with a temporary slurm.conf, all in a scratch folder and
# stopped at the end. A job array of three cases (one fails in its evolution) runs to
# completion; collect reports each; a finished case matches a direct run; submitted again,
# the array runs only the case that is not done. Exits 77 (skipped) only when the daemons are
# missing or cannot start here.
#   slurm_array_test.sh QUOLANTOR_SWEEP QUOLANTOR SOURCE_DIR
set -u
sweep=$1 quolantor=$2 source=$3
skip() {
    echo "SKIPPED: $*"
    exit 77
}
fail() {
    echo "FAILED: $*"
    exit 1
}
for tool in mungekey munged slurmctld slurmd sbatch squeue sinfo timeout; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (tools/install-deps.sh ci)"
done

scratch=$(mktemp -d /tmp/quolantor-slurm-XXXXXX) || fail "no scratch folder"
chmod 755 "$scratch"
pids=()
# Each daemon ends by itself after this long, should the test itself be killed.
lifetime=(timeout -k 5 170)
stop_all() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null
    done
    rm -rf "$scratch"
}
trap stop_all EXIT
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local limit=$1
    shift
    local end=$((SECONDS + limit))
    until "$@"; do
        [ $SECONDS -lt $end ] || return 1
        sleep 0.2
    done
}
show_logs() {
    tail -n 5 "$scratch"/log/* 2>/dev/null
}

# munge: a key for this test only, its socket in the scratch folder.
mkdir -m 700 "$scratch/munge"
mkdir -p "$scratch/state" "$scratch/spool" "$scratch/log"
mungekey --create --keyfile="$scratch/munge/munge.key" >/dev/null 2>&1 ||
    skip "mungekey cannot create a key"
"${lifetime[@]}" munged -F -f --socket="$scratch/munge/socket" --key-file="$scratch/munge/munge.key" \
    --log-file="$scratch/log/munged.log" --pid-file="$scratch/munge/munged.pid" \
    --seed-file="$scratch/munge/seed" >"$scratch/log/munged.out" 2>&1 &
pids+=($!)
wait_for 10 test -S "$scratch/munge/socket" || { show_logs; skip "munged does not start"; }

host=$(hostname -s 2>/dev/null || uname -n)
user=$(id -un)
port=$((20000 + RANDOM % 20000))
export SLURM_CONF=$scratch/slurm.conf
cat >"$SLURM_CONF" <<CONF
ClusterName=quolantor-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
AuthInfo=socket=$scratch/munge/socket
CredType=cred/munge
SlurmUser=$user
SlurmdUser=$user
StateSaveLocation=$scratch/state
SlurmdSpoolDir=$scratch/spool
SlurmctldPidFile=$scratch/slurmctld.pid
SlurmdPidFile=$scratch/slurmd.pid
SlurmctldLogFile=$scratch/log/slurmctld.log
SlurmdLogFile=$scratch/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
SwitchType=switch/none
NodeName=$host NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=test Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
"${lifetime[@]}" slurmctld -D -f "$SLURM_CONF" >"$scratch/log/slurmctld.out" 2>&1 &
pids+=($!)
"${lifetime[@]}" slurmd -D -f "$SLURM_CONF" -N "$host" >"$scratch/log/slurmd.out" 2>&1 &
pids+=($!)
node_idle() { [ "$(sinfo -h -o %t 2>/dev/null)" = idle ]; }
wait_for 30 node_idle || { show_logs; skip "slurmctld and slurmd do not bring up a node"; }
echo "one-node cluster up on $host, ports $port and $((port + 1))"

# Three cases: the second fails in its evolution (strong ionization, 1-minute steps).
cd "$scratch" || fail "no scratch folder"
printf 'case,Q0,Q1,Q2,steps,tC\nweak,1,1,1,,\nboom,1e4,1e4,1e4,1,\ncold,,,,,-10\n' >cases.csv
"$sweep" plan "$source/examples/basic/quolantorcontrol.txt" cases.csv -o sweep \
    --program "$quolantor" || fail "plan"
grep -q '^#SBATCH --array=1-3%2$' <("$sweep" slurm sweep --array-limit 2 --cases-per-task 1 && cat sweep/sweep.sbatch) ||
    fail "the script does not hold the array line"
"$sweep" slurm sweep --array-limit 2 --cases-per-task 1 --submit || fail "submit"
all_ended() {
    for i in 1 2 3; do
        grep -qE '^[0-9]+$' "sweep/logs/$i.rc" 2>/dev/null || return 1
    done
}
queue_empty() { [ -z "$(squeue -h 2>/dev/null)" ]; }
wait_for 60 all_ended || { show_logs; fail "the array did not end within a minute"; }
wait_for 20 queue_empty || fail "the array stays in the queue"

"$sweep" collect sweep || fail "collect"
cat sweep/summary.csv
status_of() { awk -F, -v c="$1" '$1 == c { print $7 "," $8 }' sweep/summary.csv; }
[ "$(status_of weak)" = "done," ] || fail "weak: $(status_of weak)"
[ "$(status_of cold)" = "done," ] || fail "cold: $(status_of cold)"
[ "$(status_of boom)" = "failed,failure 1" ] || fail "boom: $(status_of boom)"

# A finished case's files are those of the interactive program on its control file.
mkdir direct && cp sweep/cold/quolantorcontrol.txt direct/
printf '1\n\n' | "$quolantor" direct/quolantorcontrol.txt >/dev/null || fail "direct run"
for f in T001.xl L001.txt D001.xl P001.xl; do
    cmp -s "sweep/cold/$f" "direct/$f" || fail "sweep/cold/$f differs from a direct run"
done

# Submitted again, the tasks of the done cases end at once and leave their files alone.
before=$(stat -c %Y.%y sweep/weak/T001.xl sweep/cold/T001.xl)
rm sweep/logs/2.rc
"$sweep" slurm sweep --cases-per-task 1 --submit || fail "second submit"
wait_for 60 all_ended || { show_logs; fail "the second array did not end within a minute"; }
wait_for 20 queue_empty || fail "the second array stays in the queue"
[ "$before" = "$(stat -c %Y.%y sweep/weak/T001.xl sweep/cold/T001.xl)" ] ||
    fail "a done case was run again"
grep -q "already done" sweep/logs/1.out || fail "task 1 did not see its case done"
grep -q "Failure 1" sweep/logs/2.out || fail "task 2 did not run its case again"
[ "$(grep -c "Failure 1" sweep/logs/2.out)" = 2 ] || fail "the second task did not add to its log"

# Five cases two a task, the time, memory and partition given: three tasks run every case,
# each case with its own logs.
"$sweep" plan "$source/examples/basic/quolantorcontrol.txt" --grid tC=0,5,10,15,20 -o five \
    --program "$quolantor" || fail "plan five"
"$sweep" slurm five --cases-per-task 2 --time 5 --mem 1M --partition test --submit ||
    fail "submit five"
grep -q '^#SBATCH --array=1-3$' five/sweep.sbatch || fail "five: not an array of 3 tasks"
grep -q '^#SBATCH --time=5$' five/sweep.sbatch || fail "five: no time line"
five_ended() {
    for i in 1 2 3 4 5; do
        [ "$(cat "five/logs/$i.rc" 2>/dev/null)" = 0 ] || return 1
    done
}
wait_for 60 five_ended || { show_logs; ls five/logs; fail "the five cases did not end within a minute"; }
wait_for 20 queue_empty || fail "the array of five stays in the queue"
for i in 1 2 3 4 5; do
    [ -f "five/logs/$i.out" ] && [ -f "five/logs/$i.err" ] || fail "five: case $i has no logs of its own"
    [ -s "five/case-00$i/T001.xl" ] || fail "five: case $i has no T file"
done
ls five/logs/task-*_[123].out >/dev/null 2>&1 || fail "five: no log of each task"
echo "PASSED"
