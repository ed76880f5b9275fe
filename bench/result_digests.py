#!/usr/bin/env python3
"""Digests of every result file and of the console dialogue of whole runs.

Runs the program on the examples and on the benchmark scenarios (derived from
examples/basic like bench/quolantor_bench.cpp derives them) and prints one sha256 a file,
so that a change meant to keep results can be checked byte for byte:

    bench/result_digests.py build/quolantor > before.txt
    ... change, rebuild ...
    bench/result_digests.py build/quolantor > after.txt && diff before.txt after.txt

The processing-time line of the dialogue is left out, since it is a measured time.
Environment variables of the caller (QUOLANTOR_THREADS) pass through to the runs.
"""
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

SOURCE = pathlib.Path(__file__).resolve().parent.parent

SCENARIOS = {
    "day-1440": {1: "1440", 2: "6", 58: "1"},
    "many-sections": {2: "60", 3: "1"},
    "long-drift": {46: "20000", 6: "2/3", 7: "2.2/3.3", 8: "1.8/2.7"},
    "day-drift": {1: "1440", 2: "6", 58: "1", 46: "20000", 6: "2/3", 7: "2.2/3.3", 8: "1.8/2.7"},
}


def control_with(base, changes):
    out = []
    value_line = 0
    for line in base.split("\n"):
        stripped = line.lstrip(" \t\r")
        if len(stripped) >= 2 and stripped[0] != "=":
            value_line += 1
            if value_line in changes:
                first = len(line) - len(stripped)
                blank = line.find(" ", first)
                line = changes[value_line] + ("" if blank < 0 else line[blank:])
        out.append(line)
    return "\n".join(out)


def digest(data):
    return hashlib.sha256(data).hexdigest()


def run(program, folder, name):
    result = subprocess.run([program, str(folder / "quolantorcontrol.txt")], input=b"1\n\n",
                            capture_output=True, check=False)
    # The run's folder is a fresh temporary one: the dialogue names it as "DIR".
    dialogue = b"\n".join(l for l in result.stdout.split(b"\n")
                          if not l.startswith(b"Processing time"))
    dialogue = dialogue.replace(str(folder.parent).encode(), b"DIR")
    print(f"{name} status {result.returncode}")
    print(f"{name} stdout {digest(dialogue)}")
    for f in sorted(folder.iterdir()):
        if not f.name.startswith("quolantor"):
            print(f"{name} {f.name} {digest(f.read_bytes())}")
    sys.stdout.flush()


def main():
    program = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/quolantor")
    only = set(sys.argv[2:])
    work = pathlib.Path(tempfile.mkdtemp(prefix="quolantor-digests-"))
    try:
        for example in sorted((SOURCE / "examples").iterdir()):
            if only and example.name not in only:
                continue
            # Folders of other examples (notebooks, measurements) hold no run of their own.
            if not (example / "quolantorcontrol.txt").exists():
                continue
            folder = work / example.name
            shutil.copytree(example, folder)
            run(program, folder, example.name)
        base = (SOURCE / "examples/basic/quolantorcontrol.txt").read_text()
        for name, changes in SCENARIOS.items():
            if only and name not in only:
                continue
            folder = work / name
            folder.mkdir()
            (folder / "quolantorcontrol.txt").write_text(control_with(base, changes))
            run(program, folder, name)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
