"""Tests of the Python module quolantor against the program itself.

Run by CTest: module_test.py --binary build/quolantor --python-dir build/python
Every run of the module is compared with the program's own files of the same input: the
--netcdf file variable by variable, the T, L, D, P files byte for byte.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings

import numpy as np

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ARGS = None
quolantor = None


def program_run(folder, *options):
    r = subprocess.run([ARGS.binary, "--batch", "-q", "-n", "1", "-y", *options,
                        os.path.join(folder, "quolantorcontrol.txt")],
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, (r.stdout, r.stderr)


def example_copy(work, name):
    folder = os.path.join(work, name)
    if not os.path.isdir(folder):
        shutil.copytree(os.path.join(SOURCE, "examples", name), folder)
    return folder


def assert_same_dataset(test, ds, reference):
    """Every variable of the file in the dataset, equal in dims, values (bit for bit, NaN where
    the file holds its fill value) and attributes; the same global attributes but for the
    command line."""
    test.assertEqual(sorted(ds.variables), sorted(reference.variables))
    test.assertEqual(dict(ds.sizes), dict(reference.sizes))
    for name in reference.variables:
        a, b = ds[name], reference[name]
        test.assertEqual(a.dims, b.dims, name)
        test.assertEqual(a.dtype, b.dtype, name)
        if a.dtype.kind in "fc":
            np.testing.assert_array_equal(a.values, b.values, err_msg=name)
            test.assertEqual(a.values.tobytes(), b.values.tobytes(), name)
        else:
            test.assertTrue(np.array_equal(a.values, b.values), name)
        test.assertEqual(a.attrs, b.attrs, name)
        test.assertEqual(a.encoding.get("_FillValue"), b.encoding.get("_FillValue"), name)
    for key in set(reference.attrs) | set(ds.attrs):
        if key not in ("history", "control_file"):
            test.assertEqual(ds.attrs.get(key), reference.attrs.get(key), key)


class Runs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import xarray as xr

        cls.work = tempfile.mkdtemp(prefix="quolantor-python-")
        cls.files = {}
        for name in ("basic", "drift", "growth-table"):
            folder = example_copy(cls.work, name)
            program_run(folder, "--netcdf")
            cls.files[name] = xr.open_dataset(os.path.join(folder, "Q001.nc")).load()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_a_run_equals_the_netcdf_file_of_the_program(self):
        for name, reference in self.files.items():
            with self.subTest(example=name):
                ds = quolantor.run(os.path.join(SOURCE, "examples", name, "quolantorcontrol.txt"))
                assert_same_dataset(self, ds, reference)

    def test_the_decoding_gives_what_xarrays_own_decoding_gives(self):
        import xarray as xr
        from quolantor import _core, _run

        def raw_of(name):
            ctl = quolantor.Control.read(os.path.join(SOURCE, "examples", name,
                                                      "quolantorcontrol.txt"))
            raw, _ = _core.Runner().run(text=ctl._bytes, name=ctl._name, folder=ctl._folder,
                                        growth_table=None, threads=1, write_to=None, number=0,
                                        netcdf=False, xlsx=False)
            return raw["variables"], raw["attrs"]

        # Besides the examples: a coordinates attribute naming a variable that is not there
        # (it stays an attribute), integers with and without a fill value, a byte-swapped
        # array and a coordinates attribute among other attributes.
        small = [("x", ("x",), np.arange(3.0), {"units": "m"}),
                 ("a", ("x",), np.arange(3, dtype="i4"), {"coordinates": "x", "units": "1"}),
                 ("b", ("x",), np.array([1, -1, 2], "i4"), {"_FillValue": np.int32(-1)}),
                 ("c", ("x",), np.arange(3, dtype=">f8"), {"long_name": "swapped"})]
        lost = small + [("d", ("x",), np.ones(3, "f4"), {"coordinates": "x y"})]
        cases = [raw_of(name) for name in self.files] + [(small, {}), (lost, {})]
        for variables, attrs in cases:
            def fresh():
                return {n: xr.Variable(d, v, dict(a)) for n, d, v, a in variables}

            ours = _run._decode_variables(fresh(), dict(attrs))
            theirs = xr.conventions.decode_cf_variables(fresh(), dict(attrs),
                                                        concat_characters=False,
                                                        decode_times=False)
            with self.subTest(variables=[n for n, *_ in variables][:3]):
                self.assertEqual(list(ours[0]), list(theirs[0]))
                self.assertEqual((ours[1], ours[2]), (theirs[1], theirs[2]))
                for name, a in ours[0].items():
                    b = theirs[0][name]
                    self.assertEqual(
                        (a.dims, a.dtype, list(a.attrs.items()), list(a.encoding.items()),
                         type(a._data), type(getattr(a._data, "array", None))),
                        (b.dims, b.dtype, list(b.attrs.items()), list(b.encoding.items()),
                         type(b._data), type(getattr(b._data, "array", None))), name)
                    self.assertEqual(a.values.tobytes(), b.values.tobytes(), name)

    def test_a_growth_table_of_another_folder_serves_as_the_one_beside_the_file(self):
        folder = os.path.join(SOURCE, "examples", "growth-table")
        base = quolantor.Control.read(os.path.join(folder, "quolantorcontrol.txt"))
        elsewhere = quolantor.Control(base._bytes, "quolantorcontrol.txt", self.work)
        ds = quolantor.run(elsewhere, growth_table=os.path.join(folder, "quolantorgrowthtable.txt"))
        np.testing.assert_array_equal(ds["growth_table_rate"].values,
                                      self.files["growth-table"]["growth_table_rate"].values)

    # A day recorded every minute: distributions large enough to be filled in blocks of time
    # points on several threads, in memory that a dropped dataset of the same size leaves.
    DAY = {"duration_min": 1440, "steps_per_min": 6, "record_interval_min": 1}

    def test_the_results_are_the_same_at_any_thread_count(self):
        for name, overrides, threads in (("drift", None, 3), ("basic", self.DAY, 8)):
            with self.subTest(example=name, overrides=overrides):
                path = os.path.join(SOURCE, "examples", name, "quolantorcontrol.txt")
                # The threads' run first, into new memory: a block of rows left out is zeros.
                many = quolantor.run(path, overrides, threads=threads)
                assert_same_dataset(self, many, quolantor.run(path, overrides, threads=1))

    def test_a_run_after_a_dropped_one_of_the_same_size_holds_its_own_values(self):
        path = os.path.join(SOURCE, "examples", "basic", "quolantorcontrol.txt")
        one = quolantor.run(path, self.DAY, threads=1)
        other = quolantor.run(path, {**self.DAY, "source_neutral": 2.5}, threads=8)
        self.assertEqual(dict(other.sizes), dict(one.sizes))
        self.assertFalse(np.array_equal(other["concentration_neutral"].values,
                                        one["concentration_neutral"].values))
        del other
        assert_same_dataset(self, quolantor.run(path, self.DAY, threads=8), one)

    def test_an_override_equals_the_program_on_the_edited_file(self):
        folder = os.path.join(self.work, "edited")
        shutil.copytree(os.path.join(SOURCE, "examples", "basic"), folder)
        base = quolantor.Control.read(os.path.join(folder, "quolantorcontrol.txt"))
        # The same change named by line, key and label gives the same file.
        by_line = base.replace({"L14": 0.05})
        self.assertEqual(by_line._bytes, base.replace({"source_positive": 0.05})._bytes)
        self.assertEqual(by_line._bytes, base.replace({base.label(14): 0.05})._bytes)
        by_line.write(os.path.join(folder, "quolantorcontrol.txt"))
        program_run(folder, "--netcdf")
        import xarray as xr

        reference = xr.open_dataset(os.path.join(folder, "Q001.nc")).load()
        ds = quolantor.run(os.path.join(SOURCE, "examples", "basic", "quolantorcontrol.txt"),
                           overrides={"L14": 0.05})
        assert_same_dataset(self, ds, reference)

    def test_result_files_written_from_python_equal_the_programs(self):
        out = tempfile.mkdtemp(dir=self.work)
        quolantor.run(os.path.join(SOURCE, "examples", "basic", "quolantorcontrol.txt"),
                      write_to=out, number=1)
        folder = os.path.join(self.work, "basic")
        for name in ("T001.xl", "L001.txt", "D001.xl", "P001.xl"):
            with open(os.path.join(out, name), "rb") as a, open(os.path.join(folder, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_two_runs_in_two_threads_both_finish_with_the_same_results(self):
        path = os.path.join(SOURCE, "examples", "basic", "quolantorcontrol.txt")
        # At one thread each, and sharing the CPUs as runs without a thread count do.
        for count in (1, None):
            results = [None, None]

            def work(i):
                results[i] = quolantor.run(path, threads=count)

            threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            with self.subTest(threads=count):
                assert_same_dataset(self, results[0], self.files["basic"])
                assert_same_dataset(self, results[1], self.files["basic"])


class Comparisons(unittest.TestCase):
    def test_compare_gives_the_metrics_of_quolantor_compare(self):
        import pandas as pd

        with tempfile.TemporaryDirectory() as work:
            folder = example_copy(work, "basic")
            program_run(folder, "--netcdf")
            run_file = os.path.join(folder, "Q001.nc")
            measured = os.path.join(SOURCE, "examples", "measured", "ion-spectrometer.nc")
            csv = os.path.join(work, "metrics.csv")
            r = subprocess.run([ARGS.compare, run_file, measured, "--metrics", csv],
                               capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            expected = pd.read_csv(csv)
            from_file = quolantor.compare(run_file, measured)
            ds = quolantor.run(os.path.join(SOURCE, "examples", "basic", "quolantorcontrol.txt"))
            from_run = quolantor.compare(ds, measured)
        pd.testing.assert_frame_equal(from_file, expected)
        pd.testing.assert_frame_equal(from_run, expected)
        self.assertEqual(set(expected["quantity"]), {"pos_ions", "neg_ions", "particles", "all"})

    def test_a_measurement_that_cannot_be_read_is_a_fault(self):
        with self.assertRaises(quolantor.Fault):
            quolantor.compare(os.path.join(SOURCE, "README.md"), "/nonexistent.nc")


class Fits(unittest.TestCase):
    """A fit from a shifted start back to the values that made the synthetic measurement."""

    measured = os.path.join(SOURCE, "examples", "measured", "particles.csv")

    def shifted_base(self):
        base = quolantor.Control.read(os.path.join(SOURCE, "examples", "basic", "quolantorcontrol.txt"))
        return base.replace({"source_neutral": 0.3})  # the measurement was made with 1

    def test_a_fit_finds_the_value_that_made_the_measurement(self):
        result = quolantor.fit(self.shifted_base(), self.measured, {"J0": (0.1, 10)},
                               quantities="particles", max_runs=60)
        self.assertAlmostEqual(result.best["J0"], 1.0, delta=0.1)
        self.assertLess(result.misfit, 0.1)  # the 10 % noise is 0.04 in log10
        # One number serves both phases of the pair line, as written in the best file.
        self.assertEqual(result.control["source_neutral"], (result.best["J0"],) * 2)
        self.assertEqual(len(result.history), result.history["run"].max())
        self.assertIn("dndlogdp_neutral", result.dataset)
        self.assertFalse(result.stopped)

    def test_the_posterior_holds_the_fitted_value_within_its_range(self):
        ds = quolantor.posterior(self.shifted_base(), self.measured, {"J0": (0.1, 10)},
                                 noise=0.04, start={"J0": 1.0}, walkers=8, steps=16,
                                 quantities="particles")
        self.assertEqual(ds["J0"].shape, (16, 8))
        summary = quolantor.posterior_summary(ds)
        row = summary.set_index("parameter").loc["J0"]
        self.assertLess(row["percentile_16"], row["median"])
        self.assertLess(row["median"], row["percentile_84"])
        self.assertAlmostEqual(row["median"], 1.0, delta=0.15)
        with tempfile.TemporaryDirectory() as work:
            picture = os.path.join(work, "posterior.png")
            quolantor.plot_posterior(ds, picture)
            self.assertGreater(os.path.getsize(picture), 1000)

    def test_the_fit_tool_samples_the_posterior_when_asked(self):
        fit_tool = os.path.join(os.path.dirname(ARGS.binary), "quolantor-fit")
        with tempfile.TemporaryDirectory() as work:
            self.shifted_base().write(os.path.join(work, "quolantorcontrol.txt"))
            r = subprocess.run(
                [fit_tool, os.path.join(work, "quolantorcontrol.txt"), self.measured,
                 "--fit", "J0=0.1:10", "--quantity", "particles", "--max-runs", "40",
                 "--uncertainty", "--walkers", "6", "--steps", "8", "-o",
                 os.path.join(work, "out")], capture_output=True, text=True, timeout=300)
            self.assertEqual(r.returncode, 0, r.stderr[-2000:])
            import xarray as xr

            with xr.open_dataset(os.path.join(work, "out", "posterior.nc")) as ds:
                self.assertEqual(ds["J0"].shape, (8, 6))
            self.assertGreater(os.path.getsize(os.path.join(work, "out", "posterior.png")), 1000)
            with open(os.path.join(work, "out", "fit-report.txt")) as f:
                report = f.read()
        self.assertIn("Uncertainty (emcee", report)
        self.assertRegex(report, r"J0: median [0-9.]+, 16-84 % [0-9.]+ to [0-9.]+")

    def test_a_bound_that_is_not_a_range_is_told(self):
        with self.assertRaises(ValueError):
            quolantor.fit(self.shifted_base(), self.measured, {"J0": (10, 0.1)},
                          quantities="particles")


class Interruption(unittest.TestCase):
    def test_ctrl_c_stops_a_long_run_or_sweep_with_keyboard_interrupt(self):
        import signal

        for call in ("quolantor.run(ctl, threads=1)", "quolantor.sweep(ctl, [{}] * 6, workers=2)"):
            with self.subTest(call=call):
                script = (
                    "import sys, quolantor\n"
                    "ctl = quolantor.Control.read(sys.argv[1]).replace("
                    "{'L1': 1440, 'L2': 600, 'L3': 1})\n"
                    "print('started', flush=True)\n"
                    "try:\n"
                    f"    {call}\n"
                    "    print('finished')\n"
                    "except KeyboardInterrupt:\n"
                    "    print('interrupted')\n")
                env = dict(os.environ, PYTHONPATH=ARGS.python_dir)
                child = subprocess.Popen(
                    [sys.executable, "-c", script,
                     os.path.join(SOURCE, "examples", "basic", "quolantorcontrol.txt")],
                    stdout=subprocess.PIPE, text=True, env=env)
                self.assertEqual(child.stdout.readline().strip(), "started")
                time.sleep(1)  # inside the computation of runs of many seconds
                child.send_signal(signal.SIGINT)
                out, _ = child.communicate(timeout=60)
                self.assertEqual(out.strip(), "interrupted")


class Controls(unittest.TestCase):
    def setUp(self):
        self.path = os.path.join(SOURCE, "examples", "basic", "quolantorcontrol.txt")
        self.ctl = quolantor.Control.read(self.path)

    def test_a_value_is_read_by_key_label_and_line(self):
        value = self.ctl["source_positive"]
        self.assertEqual(self.ctl.label(14), "J+")  # also the label of its T-file column
        self.assertEqual(value, (0.03, 0.03))
        self.assertEqual(value, self.ctl[14])
        self.assertEqual(self.ctl["duration_min"], 720)
        self.assertEqual(self.ctl["result_files"], "TLDP")
        self.assertEqual(value, self.ctl[self.ctl.label(14)])
        self.assertEqual(value, self.ctl["L14"])

    def test_a_written_copy_differs_only_in_the_changed_value_texts(self):
        changed = self.ctl.replace({"duration_min": 60, "source_neutral": (2.5, 0.5)})
        with tempfile.TemporaryDirectory() as work:
            out = os.path.join(work, "c.txt")
            changed.write(out)
            with open(self.path, "rb") as f:
                before = f.read().split(b"\n")
            with open(out, "rb") as f:
                after = f.read().split(b"\n")
        self.assertEqual(len(before), len(after))
        differing = [i for i, (a, b) in enumerate(zip(before, after)) if a != b]
        self.assertEqual(len(differing), 2)
        self.assertEqual(changed["duration_min"], 60)
        self.assertEqual(changed["source_neutral"], (2.5, 0.5))
        for i in differing:  # the rest of the line (description, label) is kept
            self.assertEqual(before[i].split(b" ", 1)[1:] != [], True)
            self.assertEqual(before[i].split(None, 1)[1], after[i].split(None, 1)[1])

    def test_an_unknown_name_is_a_key_error(self):
        with self.assertRaises(KeyError):
            self.ctl["no_such_key"]
        with self.assertRaises(KeyError):
            self.ctl[99]

    def test_the_parameter_table_has_98_rows_of_unique_keys(self):
        table = quolantor.parameters()
        self.assertEqual(list(table["line"]), list(range(1, 99)))
        self.assertTrue(table["key"].is_unique)
        self.assertEqual(table.loc[table["line"] == 14, "key"].item(), "source_positive")


class Errors(unittest.TestCase):
    def control_with(self, changes):
        ctl = quolantor.Control.read(os.path.join(SOURCE, "examples", "basic", "quolantorcontrol.txt"))
        return ctl.replace(changes)

    def test_a_refused_value_names_its_control_line(self):
        with self.assertRaises(quolantor.Refusal) as caught:
            quolantor.run(self.control_with({"L5": -1000}))
        self.assertEqual(caught.exception.control_line, 5)
        self.assertGreater(caught.exception.file_line, 5)
        self.assertNotIn("Press ENTER", str(caught.exception))
        self.assertIsInstance(caught.exception, quolantor.Error)

    def test_a_missing_file_is_a_fault(self):
        with self.assertRaises(quolantor.Fault):
            quolantor.run("/nonexistent/quolantorcontrol.txt")

    def test_the_programs_warnings_are_input_warnings(self):
        changed = self.control_with({"L4": 65, "L14": "-0.001/0.03"})  # kelvins? a sink?
        with tempfile.TemporaryDirectory() as folder:
            changed.write(os.path.join(folder, "quolantorcontrol.txt"))
            r = subprocess.run([ARGS.binary, "--check", os.path.join(folder, "quolantorcontrol.txt")],
                               capture_output=True, text=True, timeout=60)
        told = [line for line in r.stderr.splitlines() if line.startswith("Control line")]
        self.assertGreaterEqual(len(told), 2, r.stderr)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            quolantor.run(changed)
        texts = [str(w.message) for w in caught if issubclass(w.category, quolantor.InputWarning)]
        for line in told:  # the same words, the file's place aside (a Control names no file)
            self.assertTrue(any(t.startswith(line.split(" (")[0]) for t in texts), (line, texts))


class Sweeps(unittest.TestCase):
    def test_every_case_of_a_sweep_equals_its_single_run(self):
        path = os.path.join(SOURCE, "examples", "basic", "quolantorcontrol.txt")
        cases = [{"source_neutral": v} for v in (0.5, 1.0, 2.0)] + [{"L5": -1000}]
        ens = quolantor.sweep(path, cases, workers=3)
        self.assertEqual(list(ens["case_status"].values), ["done"] * 3 + ["refused"])
        self.assertEqual(list(ens["case"].values), ["case-001", "case-002", "case-003", "case-004"])
        np.testing.assert_array_equal(ens["value_source_neutral"].values[:3], [0.5, 1.0, 2.0])
        for i, case in enumerate(cases[:3]):
            single = quolantor.run(path, overrides=case)
            np.testing.assert_array_equal(
                ens["dndlogdp_neutral"].isel(case=i).values, single["dndlogdp_neutral"].values)
        # Decoded as a run is: the same coordinates (mobility beside the distributions), units
        # and dtypes; a variable's coordinates named in its encoding, not in its attributes.
        self.assertEqual(sorted(ens.coords), sorted(["case", *single.coords]))
        for name, variable in single.variables.items():
            a = ens[name].variable
            self.assertEqual((a.dtype, a.attrs, a.encoding.get("coordinates")),
                             (variable.dtype, variable.attrs, variable.encoding.get("coordinates")),
                             name)
        self.assertTrue(np.isnan(ens["dndlogdp_neutral"].isel(case=3).values).all())

    def test_many_workers_give_the_dataset_of_one(self):
        """Cases laid out alike and otherwise, some with variables of their own, refused ones
        among them, finishing out of their order on many workers, give the Dataset of one
        worker, which takes them in order."""
        import xarray as xr

        path = os.path.join(SOURCE, "examples", "basic", "quolantorcontrol.txt")
        # The first case, with the drift, is the slowest: the order of its variables, which
        # holds the drift's among the others, is the ensemble's.
        kinds = [{"drift": 600}, {}, {"Tmin": 360}, {"L5": -1000}, {"accel": 3, "J0": (2, 1)},
                 {"J0": 0.5}]
        cases = [kinds[i * 5 % len(kinds)] for i in range(30)]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", quolantor.InputWarning)
            one = quolantor.sweep(path, cases, workers=1)
            many = quolantor.sweep(path, cases, workers=8)
        xr.testing.assert_identical(one, many)
        for name in one.variables:
            a, b = one[name].variable, many[name].variable
            self.assertEqual((a.dtype, a.encoding), (b.dtype, b.encoding), name)
            if a.dtype.kind == "f":
                self.assertEqual(a.values.tobytes(), b.values.tobytes(), name)

    def test_a_sweep_on_a_dask_cluster_equals_the_thread_pool(self):
        try:
            from dask.distributed import Client, LocalCluster
        except ImportError:
            self.skipTest("python3-distributed is not installed")
        path = os.path.join(SOURCE, "examples", "basic", "quolantorcontrol.txt")
        import pandas as pd

        cases = pd.DataFrame({"case": ["low", "high"], "J0": [0.5, 2.0]})
        local = quolantor.sweep(path, cases, workers=2)
        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            remote = quolantor.sweep(path, cases, client=client)
        self.assertEqual(list(remote["case"].values), ["low", "high"])
        for name in ("dndlogdp_neutral", "ion_positive", "total_neutral"):
            np.testing.assert_array_equal(remote[name].values, local[name].values)


    def test_the_thread_pool_the_cluster_and_the_single_runs_agree(self):
        """With a refused case, among cases laid out alike and among cases whose time and
        size axes differ: the thread pool (put together in the core) and the cluster's cases
        (put together in Python) give one Dataset, fill values masked alike, and each done case
        holds its single run in the corner of its axes, NaN beyond. One worker takes the cases
        in order, so the first case done, whose layout the pool's arrays take while the cases
        run, is the longest, a shorter one, or one laid out as all the others."""
        try:
            from dask.distributed import Client, LocalCluster
        except ImportError:
            self.skipTest("python3-distributed is not installed")
        path = os.path.join(SOURCE, "examples", "basic", "quolantorcontrol.txt")
        tables = {
            "axes that differ": [{"case": "base"}, {"case": "short", "Tmin": 360},
                                 {"case": "refused", "L5": -1000},
                                 {"case": "coarse", "accel": 3, "J0": (2, 1)}],
            "one layout": [{"case": "refused", "L5": -1000}, {"case": "low", "J0": 0.5},
                           {"case": "high", "J0": 2}],
            "the shorter first": [{"case": "short", "Tmin": 360}, {"case": "base"},
                                  {"case": "refused", "L5": -1000}, {"case": "again"}],
        }
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", quolantor.InputWarning)
            pools = {(name, workers): quolantor.sweep(path, cases, workers=workers)
                     for name, cases in tables.items() for workers in (1, 3)}
            with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                              dashboard_address=None) as cluster, Client(cluster) as client:
                remotes = {name: quolantor.sweep(path, cases, client=client)
                           for name, cases in tables.items()}
        for (table, workers), pool in pools.items():
            cases, remote = tables[table], remotes[table]
            table = f"{table}, {workers} workers"
            refused = [i for i, c in enumerate(cases) if "L5" in c]
            self.assertEqual([i for i, s in enumerate(pool["case_status"].values)
                              if s != "done"], refused, table)
            self.assertIn("pressure", pool["case_detail"].values[refused[0]])
            self.assertEqual(list(pool.variables), list(remote.variables), table)
            self.assertEqual(pool.attrs, remote.attrs, table)
            for name in pool.variables:
                a, b = pool[name].variable, remote[name].variable
                self.assertEqual((a.dims, a.dtype, a.attrs, a.encoding),
                                 (b.dims, b.dtype, b.attrs, b.encoding), (table, name))
                if a.dtype.kind == "f":
                    self.assertEqual(a.values.tobytes(), b.values.tobytes(), (table, name))
                else:
                    self.assertTrue(np.array_equal(a.values, b.values), (table, name))
            for i, case in enumerate(cases):
                if i in refused:
                    self.assertTrue(np.isnan(pool["dndlogdp_neutral"].isel(case=i).values).all())
                    continue
                single = quolantor.run(path, overrides={k: v for k, v in case.items()
                                                        if k != "case"})
                for name in ("dndlogdp_neutral", "time", "total_neutral", "growth_rate_charged"):
                    if name not in pool.data_vars and "case_" + name in pool.variables:
                        name = "case_" + name
                    if "case" not in pool[name].dims:
                        continue  # an axis every case shares
                    values = pool[name].isel(case=i).values
                    own = single[name.removeprefix("case_")].values
                    corner = tuple(slice(0, n) for n in own.shape)
                    self.assertEqual(values[corner].tobytes(),
                                     own.astype(values.dtype).tobytes(), (table, i, name))
                    rest = np.ones(values.shape, bool)
                    rest[corner] = False
                    self.assertTrue(np.isnan(values[rest]).all(), (table, i, name))
        self.assertIn("case_time", pools["axes that differ", 3].variables)
        self.assertIn("case_diameter", pools["axes that differ", 3].variables)
        self.assertIn("case_time", pools["the shorter first", 1].variables)
        self.assertIn("time", pools["one layout", 3].coords)


class Notebook(unittest.TestCase):
    def test_the_stored_notebook_holds_no_outputs(self):
        import json

        with open(os.path.join(SOURCE, "examples", "notebooks", "quolantor.ipynb")) as f:
            cells = json.load(f)["cells"]
        for cell in cells:
            self.assertEqual(cell.get("outputs", []), [])
            self.assertIsNone(cell.get("execution_count"))


def main():
    global ARGS, quolantor
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--python-dir", required=True)
    parser.add_argument("--compare", required=True)
    ARGS, rest = parser.parse_known_args()
    sys.path.insert(0, ARGS.python_dir)
    import quolantor as module

    quolantor = module
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
