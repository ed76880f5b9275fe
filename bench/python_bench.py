#!/usr/bin/env python3
"""The Python module against the program: the cost of a run in Python over the program's run of
the same file, and the throughput of a thread-pool sweep.

    PYTHONPATH=build/python bench/python_bench.py build/quolantor [CASES]

1. day-1440 (the 24-hour event recorded every minute): the program as a whole process
   (--batch, no result files wanted but the ones it writes) and quolantor.run in a warm
   interpreter, best of five each; the goal is at most 1.05 x the program. The same at one
   thread follows.
2. Two runs in two Python threads side by side over one run alone, for day-1440 and the drift
   example, each at the default thread count and at one thread (the goal is below 1.6).
3. A sweep of CASES (200) basic cases with the neutral source varied: one worker, then one
   worker a CPU; cases a second and the speed-up per CPU (the goal is at least 0.7); the same
   for a compute loop in one process a CPU, how much the machine's busy CPUs slow each other
   down, to read that figure by; then
   two workers, as on a machine of two cores.
The figures mean something only on a machine that nothing else keeps busy.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE, "bench"))
from result_digests import SCENARIOS, control_with  # noqa: E402

import quolantor  # noqa: E402


def best(fn, times=5):
    result = float("inf")
    for _ in range(times):
        start = time.perf_counter()
        fn()
        result = min(result, time.perf_counter() - start)
    return result


# A loop of the interpreter's arithmetic that touches almost no memory: how fast each CPU runs
# it while every CPU runs one, over one alone, tells how much the machine's busy CPUs slow each
# other down (virtual CPUs that share cores give less than 1). The sweep's cases slow down too,
# though not by the same amount: work that waits for memory leaves a shared core more room than
# pure arithmetic does.
SPIN = ("import time\nstart = time.perf_counter()\nx = 0\nfor i in range(3_000_000):\n"
        "    x += i * i\nprint(time.perf_counter() - start)")


def spin_speed(copies):
    """Loops a second in each of `copies` processes started together, on the mean."""
    runs = [subprocess.Popen([sys.executable, "-c", SPIN], stdout=subprocess.PIPE, text=True)
            for _ in range(copies)]
    return sum(1 / float(r.communicate()[0]) for r in runs) / copies


def side_by_side(ctl, threads):
    """Two runs of ctl in two Python threads at once."""
    workers = [threading.Thread(target=quolantor.run, args=(ctl,), kwargs={"threads": threads})
               for _ in range(2)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()


def main():
    program = os.path.abspath(sys.argv[1])
    cases = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    cpus = len(os.sched_getaffinity(0))
    with open(os.path.join(SOURCE, "examples", "basic", "quolantorcontrol.txt")) as f:
        base = f.read()
    work = tempfile.mkdtemp(prefix="quolantor-python-bench-")
    try:
        folder = os.path.join(work, "day-1440")
        os.mkdir(folder)
        control = os.path.join(folder, "quolantorcontrol.txt")
        with open(control, "w") as f:
            f.write(control_with(base, SCENARIOS["day-1440"]))
        program_seconds = best(lambda: subprocess.run(
            [program, "--batch", "-q", "-n", "1", "-y", control], check=True,
            stdout=subprocess.DEVNULL))
        ctl = quolantor.Control.read(control)
        quolantor.run(ctl)  # the first call imports xarray
        python_seconds = best(lambda: quolantor.run(ctl))
        print(f"day-1440: program {program_seconds:.3f} s, quolantor.run {python_seconds:.3f} s, "
              f"ratio {python_seconds / program_seconds:.3f} (goal at most 1.05)")
        program_one = best(lambda: subprocess.run(
            [program, "--batch", "-q", "-n", "1", "-y", "--threads", "1", control], check=True,
            stdout=subprocess.DEVNULL))
        python_one = best(lambda: quolantor.run(ctl, threads=1))
        print(f"day-1440 at one thread: program {program_one:.3f} s, quolantor.run "
              f"{python_one:.3f} s, ratio {python_one / program_one:.3f}")

        drift = quolantor.Control.read(os.path.join(SOURCE, "examples", "drift",
                                                    "quolantorcontrol.txt"))
        figures = []
        for name, run_ctl in (("day-1440", ctl), ("drift", drift)):
            for threads, words in ((None, "default threads"), (1, "one thread")):
                alone = best(lambda: quolantor.run(run_ctl, threads=threads))
                both = best(lambda: side_by_side(run_ctl, threads))
                figures.append(f"{name} {words} {both / alone:.2f}")
        print(f"two runs in two threads over one run: {', '.join(figures)} (goal below 1.6)")

        basic = quolantor.Control.read(os.path.join(SOURCE, "examples", "basic",
                                                    "quolantorcontrol.txt"))
        rows = [{"source_neutral": 0.5 + i / 100} for i in range(cases)]
        # Best of several: the first sweep of a process also maps its memory.
        one = best(lambda: quolantor.sweep(basic, rows, workers=1), times=2)
        many = best(lambda: quolantor.sweep(basic, rows, workers=cpus), times=3)
        print(f"sweep of {cases} cases: 1 worker {cases / one:.1f} cases/s, {cpus} workers "
              f"{cases / many:.1f} cases/s, speed-up {one / many:.2f}, per CPU "
              f"{one / many / cpus:.2f} (goal at least 0.7)")
        alone = max(spin_speed(1) for _ in range(3))
        together = max(spin_speed(cpus) for _ in range(3))
        print(f"a compute loop in {cpus} processes side by side runs at {together / alone:.2f} "
              f"of its speed alone: how much this machine's busy CPUs slow each other down")
        two = best(lambda: quolantor.sweep(basic, rows, workers=2), times=2)
        print(f"sweep of {cases} cases on 2 workers: {cases / two:.1f} cases/s, speed-up "
              f"{one / two:.2f}, per worker {one / two / 2:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
