"""End-to-end tests of quolantor-compare: measurements made from the model's own output.

The measurement is built here with numpy, independently of the program: the run's particles of
all three charge states on 16 bins of 1.5-20 nm, each section spread uniformly in log10(Dp).
The program's view of the same run must then agree with it to rounding.

Run by CTest: compare_test.py --quolantor build/quolantor --compare build/quolantor-compare
    --fit build/quolantor-fit
"""

import argparse
import csv
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
ARGS = None
START = "2026-04-01 08:00:00"
DOY_START = 31 + 28 + 31 + 1 + 8 / 24  # 1 April 08:00 as a day of 2026, 1.0 = 1 January
EDGES = np.logspace(np.log10(1.5), np.log10(20), 17)


def run(args, cwd):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=300)


def model_view(path):
    """Times (s) and total particles as dN/dlog10(Dp) on the 16 bins."""
    import netCDF4

    with netCDF4.Dataset(path) as nc:
        nc.set_auto_mask(False)
        t = np.array(nc["time"][:], dtype=float)
        b = np.array(nc["diameter_bnds"][:], dtype=float)
        n = sum(np.array(nc["concentration_" + c][:], dtype=float)
                for c in ("positive", "negative", "neutral"))
    lo, hi = EDGES[:-1], EDGES[1:]
    top = np.log10(np.minimum(b[:, 1, None], hi[None, :]))
    bottom = np.log10(np.maximum(b[:, 0, None], lo[None, :]))
    share = np.clip(top - bottom, 0, None) / np.log10(b[:, 1] / b[:, 0])[:, None]
    return t, n @ share / np.log10(hi / lo)


def write_netcdf(path, t, values):
    import netCDF4

    with netCDF4.Dataset(path, "w") as nc:
        nc.createDimension("time", t.size)
        nc.createDimension("diameter", 16)
        nc.createDimension("nv", 2)
        v = nc.createVariable("time", "f8", ("time",))
        v.units = "hours since " + START
        v[:] = t / 3600
        v = nc.createVariable("diameter", "f8", ("diameter",))
        v.units = "m"
        v.bounds = "diameter_bnds"
        v[:] = np.sqrt(EDGES[:-1] * EDGES[1:]) * 1e-9
        v = nc.createVariable("diameter_bnds", "f8", ("diameter", "nv"))
        v[:] = np.stack([EDGES[:-1], EDGES[1:]], axis=1) * 1e-9
        v = nc.createVariable("particles", "f8", ("time", "diameter"))
        v.units = "cm-3"
        v[:] = values


def read_text(path):
    with open(path) as f:
        return f.read()


def read_metrics(path):
    with open(path, newline="") as f:
        return {(r["quantity"], r["size_class"]): r for r in csv.DictReader(f)}


class CompareTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="quolantor-compare-test-")
        shutil.copy(os.path.join(SOURCE, "examples", "basic", "quolantorcontrol.txt"), cls.dir)
        r = run([ARGS.quolantor, "--batch", "-n", "1", "-y", "--netcdf", "-q",
                 "quolantorcontrol.txt"], cls.dir)
        assert r.returncode == 0, r.stderr
        cls.run_file = os.path.join(cls.dir, "Q001.nc")
        cls.t, cls.view = model_view(cls.run_file)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def compare(self, measured, *options):
        metrics = os.path.join(self.dir, "metrics.csv")
        if os.path.exists(metrics):
            os.remove(metrics)
        r = run([ARGS.compare, self.run_file, measured, "--metrics", metrics, *options],
                self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        return read_metrics(metrics)

    def test_own_output_gives_no_bias_and_the_doubled_view_minus_log2(self):
        same = os.path.join(self.dir, "same.nc")
        write_netcdf(same, self.t, self.view)
        rows = self.compare(same)
        self.assertEqual([k[1] for k in rows], ["1.5-3", "3-7", "7-20", "all"])
        for row in rows.values():
            self.assertGreater(int(row["points"]), 0)
            self.assertLess(abs(float(row["log10_bias"])), 1e-5)
            self.assertLess(float(row["log10_rmse"]), 1e-5)
            self.assertAlmostEqual(float(row["correlation"]), 1, places=6)
        # The same analysis on both sides: apparent rates agree, and the model's own rate is
        # there to set beside them.
        for cls in ("1.5-3", "3-7", "7-20"):
            row = rows[("particles", cls)]
            self.assertAlmostEqual(float(row["growth_rate_measured_nm_per_h"]),
                                   float(row["growth_rate_model_apparent_nm_per_h"]), places=5)
            self.assertGreater(float(row["growth_rate_model_nm_per_h"]), 0)
            self.assertGreater(float(row["formation_rate_model_apparent_per_cm3_s"]), 0)
        doubled = os.path.join(self.dir, "doubled.nc")
        write_netcdf(doubled, self.t, 2 * self.view)
        for row in self.compare(doubled).values():
            self.assertAlmostEqual(float(row["log10_bias"]), -np.log10(2), places=6)

    def test_matrix_and_sum_layouts_give_the_same_rows(self):
        same = os.path.join(self.dir, "same.nc")
        write_netcdf(same, self.t, self.view)
        centres = np.sqrt(EDGES[:-1] * EDGES[1:])
        matrix = os.path.join(self.dir, "same.csv")
        with open(matrix, "w") as f:
            f.write("# synthetic\ntime," + ",".join("%.12g" % d for d in centres) + "\n")
            for i, t in enumerate(self.t):
                f.write("%.12g," % (t / 3600) + ",".join("%.12g" % v for v in self.view[i]))
                f.write("\n")
        station = os.path.join(self.dir, "same.sum")
        with open(station, "w") as f:
            f.write("0 0 " + " ".join("%.12g" % (d * 1e-9) for d in centres) + "\n")
            for i, t in enumerate(self.t):
                f.write("%.12g %.6g " % (DOY_START + t / 86400, self.view[i].sum()))
                f.write(" ".join("%.12g" % v for v in self.view[i]) + " 0\n")
        reference = self.compare(same)
        for rows in (self.compare(matrix, "--quantity", "particles"),
                     self.compare(station, "--layout", "sum", "--year", "2026", "--flag-column",
                                  "--event-start", START)):
            self.assertEqual(rows.keys(), reference.keys())
            for key, row in rows.items():
                self.assertEqual(row["points"], reference[key]["points"], key)
                for column in ("log10_bias", "log10_rmse"):
                    self.assertAlmostEqual(float(row[column]), float(reference[key][column]),
                                           places=5)

    def test_picture_by_extension_large_and_not_blank(self):
        import matplotlib.image

        same = os.path.join(self.dir, "noisy.nc")
        rng = np.random.default_rng(7)
        write_netcdf(same, self.t, self.view * rng.lognormal(0, 0.1, self.view.shape))
        for ext in ("png", "svg", "pdf"):
            picture = os.path.join(self.dir, "compare." + ext)
            r = run([ARGS.compare, self.run_file, same, "-o", picture], self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertGreater(os.path.getsize(picture), 1000)
        image = matplotlib.image.imread(os.path.join(self.dir, "compare.png"))
        self.assertGreaterEqual(image.shape[1], 800)
        self.assertGreaterEqual(image.shape[0], 600)
        self.assertGreater(float(np.std(image[..., :3])), 0.05)

    def test_synthetic_examples_agree_within_their_noise(self):
        # 10 % log-normal noise is 0.043 in log10.
        folder = os.path.join(SOURCE, "examples", "measured")
        for name, options in (("ion-spectrometer.nc", ()),
                              ("particles.csv", ("--quantity", "particles")),
                              ("dmps.sum", ("--year", "2026", "--flag-column"))):
            rows = self.compare(os.path.join(folder, name), *options)
            for key, row in rows.items():
                self.assertLess(float(row["log10_rmse"]), 0.08, (name, key))
                self.assertLess(abs(float(row["log10_bias"])), 0.03, (name, key))
            quantities = {k[0] for k in rows}
            expected = {"pos_ions", "neg_ions", "particles", "all"} \
                if name.endswith(".nc") else {"particles"}
            self.assertEqual(quantities, expected, name)

    def test_user_mistakes_get_one_line(self):
        bad = os.path.join(self.dir, "bad.csv")
        with open(bad, "w") as f:
            f.write("time,2,4\n0,1,2\n1,1,x\n")
        cases = [
            ([bad], 1, bad + ":3: field 3 \"x\" is not a number"),
            (["missing.nc"], 1, "missing.nc: cannot be read as NetCDF"),
            ([bad, "--classes", "3-1"], 1, "--classes: the class 3-1 needs 0 < LO < HI"),
            ([bad, "--quantity", "ions"], 2, "--quantity ions: the quantities are"),
            ([bad, "-o", "x.gif"], 2, "-o x.gif: the picture is a .png, .pdf or .svg file"),
        ]
        for options, status, text in cases:
            r = run([ARGS.compare, self.run_file, *options, "--metrics", "m.csv"], self.dir)
            self.assertEqual(r.returncode, status, r.stderr)
            self.assertIn(text, r.stderr)
            self.assertNotIn("Traceback", r.stderr)
            self.assertEqual(r.stdout, "")
            self.assertLessEqual(len(r.stderr.strip().splitlines()), 2, r.stderr)


class FitTest(unittest.TestCase):
    """The fit finds the values a measurement was made with, from the unchanged example."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="quolantor-fit-test-")
        base = read_text(os.path.join(SOURCE, "examples", "basic", "quolantorcontrol.txt"))
        cls.base = os.path.join(cls.dir, "base.txt")
        with open(cls.base, "w") as f:
            f.write(base)
        truth = os.path.join(cls.dir, "truth")
        os.mkdir(truth)
        lines = base.split("\n")
        # Lines 16 (neutral cluster source) and 29 (vapour-1 growth at the middle) set to 2
        # and 4.5.
        for i, line in enumerate(lines):
            if line.startswith("1/1 source of neutral clusters"):
                lines[i] = "2" + line[3:]
            if line.startswith("3/3 growth rate by vapour 1 at the middle"):
                lines[i] = "4.5" + line[3:]
        with open(os.path.join(truth, "quolantorcontrol.txt"), "w") as f:
            f.write("\n".join(lines))
        r = run([ARGS.quolantor, "--batch", "-n", "1", "-y", "--netcdf", "-q",
                 "quolantorcontrol.txt"], truth)
        assert r.returncode == 0, r.stderr
        t, view = model_view(os.path.join(truth, "Q001.nc"))
        cls.measured = os.path.join(cls.dir, "noisy.nc")
        write_netcdf(cls.measured, t, view * np.random.default_rng(1).lognormal(0, 0.1, view.shape))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def fit(self, out, *options):
        return subprocess.run([ARGS.fit, self.base, self.measured, *options, "-o", out],
                              cwd=self.dir, capture_output=True, text=True, timeout=600)

    def test_both_values_come_back_within_ten_percent(self):
        out = os.path.join(self.dir, "fit")
        r = self.fit(out, "--fit", "L16=0.2:10", "--fit", "L29=0.5:20", "--quantity",
                     "particles")
        self.assertEqual(r.returncode, 0, r.stderr)
        best = read_text(os.path.join(out, "best", "quolantorcontrol.txt")).split("\n")
        base = read_text(self.base).split("\n")
        changed = [i for i, (a, b) in enumerate(zip(base, best)) if a != b]
        self.assertEqual(len(changed), 2)
        self.assertEqual(len(best), len(base))
        values = [float(best[i].split(" ")[0]) for i in changed]
        self.assertAlmostEqual(values[0] / 2, 1, delta=0.1)
        self.assertAlmostEqual(values[1] / 4.5, 1, delta=0.1)
        with open(os.path.join(out, "runs.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual(list(rows[0].keys()), ["run", "start", "L16", "L29", "misfit", "status"])
        self.assertLessEqual(len(rows), 200)
        self.assertTrue(all(row["status"] == "ok" for row in rows))
        report = read_text(os.path.join(out, "fit-report.txt"))
        self.assertIn("runs: %d" % len(rows), report)
        self.assertTrue(os.path.exists(os.path.join(out, "best", "Q001.nc")))
        self.assertTrue(os.path.exists(os.path.join(out, "compare.png")))

    def test_refused_runs_are_bad_points_not_aborts(self):
        out = os.path.join(self.dir, "refused")
        # A negative air pressure is refused by every run.
        r = self.fit(out, "--fit", "L5=-1000:-1", "--max-runs", "4")
        self.assertEqual(r.returncode, 1)
        self.assertIn("no run of the fit ended with a misfit", r.stderr)
        self.assertNotIn("Traceback", r.stderr)
        with open(os.path.join(out, "runs.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual(len(rows), 4)
        self.assertTrue(all(row["status"].startswith("refused") for row in rows), rows)

    def test_interrupt_keeps_the_best_so_far(self):
        out = os.path.join(self.dir, "stopped")
        p = subprocess.Popen([ARGS.fit, self.base, self.measured, "--fit", "L16=0.2:10",
                              "--algorithm", "crs2", "--max-runs", "100000", "-o", out],
                             cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        runs = os.path.join(out, "runs.csv")
        for _ in range(600):  # until a few runs are done
            if os.path.exists(runs) and read_text(runs).count("\n") > 3:
                break
            time.sleep(0.05)
        p.send_signal(signal.SIGINT)
        _, err = p.communicate(timeout=120)
        self.assertEqual(p.returncode, 130, err)
        self.assertIn("stopped before the end", read_text(os.path.join(out, "fit-report.txt")))
        self.assertTrue(os.path.exists(os.path.join(out, "best", "quolantorcontrol.txt")))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--quolantor", required=True)
    parser.add_argument("--compare", required=True)
    parser.add_argument("--fit", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
