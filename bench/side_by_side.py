#!/usr/bin/env python3
"""Whole runs of the program side by side with an earlier build of it (the first release).

    bench/side_by_side.py CURRENT [--first FIRST] [--runs N] [--threads T,T,...]

Times whole processes, as a user sees them: start-up, the examples and the benchmark
scenarios (derived from examples/basic as bench/result_digests.py derives them) at one thread
(QUOLANTOR_THREADS=1) and at the default thread count, the drift scenario at each of the
thread counts given, and what --netcdf and --xlsx add to the day-long scenario. Each figure is
the best of N runs, the programs taking turns, so that a busy machine's noise hurts each the
same; where `perf` can count, the instructions of one run stand beside it, which the noise
does not change.

Both programs get the dialogue's answers on standard input (the output number, then "y" to any
question), so they run exactly the same way: the earlier build knows no options. Its start-up
is its shortest run, a control file that does not exist.
"""
import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import result_digests  # noqa: E402  (the scenarios and their control files)

ANSWERS = b"1\n" + b"y\n" * 8 + b"\n"


def perf_available():
    try:
        return subprocess.run(["perf", "stat", "-x,", "-e", "instructions:u", "true"],
                              capture_output=True, check=False).returncode == 0
    except OSError:
        return False


class Command:
    def __init__(self, args, folder, env=None, stdin=ANSWERS):
        self.args, self.folder, self.env, self.stdin = args, folder, env, stdin

    def run(self):
        env = dict(os.environ)
        env.pop("QUOLANTOR_THREADS", None)
        env.update(self.env or {})
        start = time.perf_counter()
        done = subprocess.run(self.args, cwd=self.folder, input=self.stdin, env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        return time.perf_counter() - start, done.returncode

    def instructions(self):
        env = dict(os.environ)
        env.pop("QUOLANTOR_THREADS", None)
        env.update(self.env or {})
        done = subprocess.run(["perf", "stat", "-x,", "-e", "instructions:u"] + self.args,
                              cwd=self.folder, input=self.stdin, env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=False)
        for line in done.stderr.decode(errors="replace").splitlines():
            fields = line.split(",")
            if len(fields) > 2 and "instructions" in fields[2] and fields[0].isdigit():
                return int(fields[0])
        return None


def best_of(commands, runs):
    """The best wall time of each command over runs rounds, the commands taking turns."""
    best = [float("inf")] * len(commands)
    status = [0] * len(commands)
    for _ in range(runs):
        for k, c in enumerate(commands):
            seconds, code = c.run()
            best[k] = min(best[k], seconds)
            status[k] = status[k] or code
    return best, status


def ms(seconds):
    return f"{seconds * 1000:9.1f}"


def ratio(a, b):
    return f"{a / b:7.2f}x" if b > 0 else "      -"


def giga(n):
    return f"{n / 1e9:7.3f}" if n else "      -"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("current", help="the program measured (build/quolantor)")
    parser.add_argument("--first", help="the earlier build it is compared with")
    parser.add_argument("--runs", type=int, default=7, help="runs of each figure (best of)")
    parser.add_argument("--threads", default="1,2,4,8", help="thread counts of the drift")
    o = parser.parse_args()
    current = os.path.abspath(o.current)
    first = os.path.abspath(o.first) if o.first else None
    counting = perf_available()
    work = pathlib.Path(tempfile.mkdtemp(prefix="quolantor-side-by-side-"))
    try:
        folders = {}
        for example in ("basic", "drift", "growth-table"):
            folders[example] = work / example
            shutil.copytree(result_digests.SOURCE / "examples" / example, folders[example])
        base = (result_digests.SOURCE / "examples/basic/quolantorcontrol.txt").read_text()
        for name, changes in result_digests.SCENARIOS.items():
            folders[name] = work / name
            folders[name].mkdir()
            (folders[name] / "quolantorcontrol.txt").write_text(
                result_digests.control_with(base, changes))

        print(f"Whole processes, best of {o.runs} wall times in ms (the programs take turns)"
              + ("; Ginstr: user-space instructions of one run (perf stat)" if counting else ""))
        if first:
            print(f"first release: {first}")
        print(f"current:       {current}")
        print()

        # Start-up: --version, against the first release's shortest run.
        rows = [("start-up", Command([current, "--version"], work, stdin=b""))]
        if first:
            rows.append(("start-up", Command([first, "no-such-control-file.txt"], work,
                                             stdin=b"\n")))
        best, _ = best_of([c for _, c in rows], o.runs * 3)
        print(f"{'start-up':16} {'now --version':>14} {ms(best[0])}", end="")
        if first:
            print(f"   first (shortest run) {ms(best[1])}   {ratio(best[1], best[0])} faster")
        else:
            print()
        print()

        header = f"{'run':16} {'first':>9} {'now 1 thr':>9} {'now dflt':>9} " \
                 f"{'vs first 1':>10} {'vs first d':>10} {'dflt/1thr':>9}"
        if counting:
            header += f" {'Ginstr 1st':>10} {'Ginstr now':>10}"
        print(header)
        for name in ("basic", "drift", "growth-table", "day-1440", "many-sections", "long-drift",
                     "day-drift"):
            folder = folders[name]
            now1 = Command([current, "quolantorcontrol.txt"], folder, {"QUOLANTOR_THREADS": "1"})
            now = Command([current, "quolantorcontrol.txt"], folder)
            commands = [now1, now]
            if first:
                commands.insert(0, Command([first, "quolantorcontrol.txt"], folder))
            runs = o.runs if name in ("basic", "drift", "growth-table") else max(3, o.runs // 2)
            best, status = best_of(commands, runs)
            if first:
                t_first, t1, td = best
            else:
                t_first, (t1, td) = 0.0, best
            line = f"{name:16} {ms(t_first) if first else '        -'} {ms(t1)} {ms(td)} " \
                   f"{ratio(t_first, t1) if first else '      -':>10} " \
                   f"{ratio(t_first, td) if first else '      -':>10} {ratio(t1, td):>9}"
            if counting:
                line += f" {giga(commands[0].instructions() if first else 0):>10}" \
                        f" {giga(now1.instructions()):>10}"
            if any(status):
                line += "   (a run failed: " + " ".join(map(str, status)) + ")"
            print(line)
        print("(vs first: the first release's time over the current one's; dflt/1thr above 1x: "
              "the default thread count is faster than one thread)")
        print()

        # The drift scenario at each thread count, as a whole process, and its drift stage:
        # the run less the same run without the drift (day-1440), timed in turn with it.
        counts = [int(t) for t in o.threads.split(",") if t.strip()]
        commands = [Command([current, "quolantorcontrol.txt"], folders[name],
                            {"QUOLANTOR_THREADS": str(t)})
                    for name in ("day-drift", "day-1440") for t in counts]
        best, _ = best_of(commands, max(3, o.runs // 2))
        whole, plain = best[:len(counts)], best[len(counts):]
        stage = [w - q for w, q in zip(whole, plain)]

        def scaling(title, times):
            print(f"{title:16} " + " ".join(ms(b) for b in times))
            print(f"{'speed-up':16} " + " ".join(f"{times[0] / b:8.2f}x" for b in times))
            print(f"{'per thread':16} " + " ".join(f"{times[0] / b / t:9.2f}" for b, t in
                                                  zip(times, counts)))

        print(f"{'day-drift':16} " + " ".join(f"{str(t) + ' thr':>9}" for t in counts))
        scaling("ms", whole)
        scaling("drift stage ms", stage)
        print("(drift stage: the run less the same run without the drift, day-1440, at the same "
              "thread count)")
        print()

        # What the derived files add to the day-long run.
        folder = folders["day-1440"]
        batch = [current, "--batch", "--quiet", "-n", "1", "-y"]
        commands = [Command(batch + ["quolantorcontrol.txt"], folder, stdin=b""),
                    Command(batch + ["--netcdf", "quolantorcontrol.txt"], folder, stdin=b""),
                    Command(batch + ["--xlsx", "quolantorcontrol.txt"], folder, stdin=b""),
                    Command(batch + ["--netcdf", "--xlsx", "quolantorcontrol.txt"], folder,
                            stdin=b"")]
        best, _ = best_of(commands, max(3, o.runs // 2))
        plain = best[0]
        print(f"{'day-1440':16} {'plain':>9} {'--netcdf':>9} {'--xlsx':>9} {'both':>9}")
        print(f"{'ms':16} " + " ".join(ms(b) for b in best))
        print(f"{'added ms':16} {'':9} " + " ".join(ms(b - plain) for b in best[1:]))
        print(f"{'added/plain':16} {'':9} " + " ".join(f"{(b - plain) / plain:8.2f}x"
                                                      for b in best[1:]))
        # The same at one thread, where the NetCDF file's chunks are deflated one by one.
        one = {"QUOLANTOR_THREADS": "1"}
        commands = [Command(batch + ["quolantorcontrol.txt"], folder, one, stdin=b""),
                    Command(batch + ["--netcdf", "quolantorcontrol.txt"], folder, one, stdin=b"")]
        best, _ = best_of(commands, max(3, o.runs // 2))
        print(f"{'at 1 thread':16} {ms(best[0])} {ms(best[1])}   added "
              f"{(best[1] - best[0]) * 1000:.1f} ms, {(best[1] - best[0]) / best[0]:.2f}x plain")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
