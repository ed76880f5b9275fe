"""End-to-end tests of the derived result files and of quolantor-plot, on the examples.

Run by CTest: outputs_test.py --binary build/quolantor --plot tools/quolantor-plot
"""

import argparse
import importlib.machinery
import importlib.util
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import result_checks  # noqa: E402

EXAMPLES = ("basic", "drift", "growth-table")
ARGS = None


def run(args, cwd, **kw):
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=300, **kw)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def load_plot_module():
    loader = importlib.machinery.SourceFileLoader("quolantor_plot", ARGS.plot)
    found = importlib.util.spec_from_loader("quolantor_plot", loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


class Outputs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quolantor-outputs-")
        cls.folders = {}
        for name in EXAMPLES:
            folder = os.path.join(cls.work, name)
            shutil.copytree(os.path.join(SOURCE, "examples", name), folder)
            r = run([ARGS.binary, "--batch", "-n", "7", "--netcdf", "--xlsx", "quolantorcontrol.txt"], folder)
            assert r.returncode == 0, (name, r.stdout[-500:], r.stderr)
            assert "T007 L007 D007 P007 Q007.nc Q007.xlsx are successfully saved." in r.stdout, r.stdout
            cls.folders[name] = folder

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_every_workbook_cell_equals_the_number_in_the_text_file(self):
        for name, folder in self.folders.items():
            with self.subTest(example=name):
                result_checks.check_workbook(os.path.join(folder, "Q007.xlsx"), folder, "007")

    def test_every_netcdf_variable_equals_the_records_behind_the_text_files(self):
        for name, folder in self.folders.items():
            with self.subTest(example=name):
                v = result_checks.check_netcdf(os.path.join(folder, "Q007.nc"), folder, "007")
                self.assertEqual("drift_source_neutral" in v, name == "drift")
                self.assertEqual("growth_table_rate" in v, name == "growth-table")
                self.assertEqual("fraction_mobility" in v, name == "growth-table")

    def test_the_netcdf_file_keeps_the_control_file_and_the_command_line(self):
        import netCDF4

        folder = self.folders["basic"]
        with open(os.path.join(folder, "quolantorcontrol.txt"), "rb") as f:
            control = f.read().decode("utf-8")
        with netCDF4.Dataset(os.path.join(folder, "Q007.nc")) as nc:
            self.assertEqual(nc.control_file_text, control)
            self.assertIn("--netcdf", nc.history)
            self.assertIn("KQ20060912", nc.program_version)
            labels = list(nc.variables["control_label"][:])
            values = list(nc.variables["control_value"][:])
        self.assertEqual(labels[4], "pmbar")
        self.assertEqual(values[4], "1000")
        self.assertEqual(values[5], "2/2")

    def test_without_the_options_no_derived_file_is_written(self):
        folder = os.path.join(self.work, "plain")
        shutil.copytree(os.path.join(SOURCE, "examples", "basic"), folder)
        r = run([ARGS.binary, "--batch", "-n", "7", "quolantorcontrol.txt"], folder)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(sorted(f for f in os.listdir(folder) if f[0] in "TLDPQ"),
                         ["D007.xl", "L007.txt", "P007.xl", "T007.xl"])

    def test_an_existing_derived_file_is_guarded_like_the_result_files(self):
        folder = self.folders["basic"]
        r = run([ARGS.binary, "--netcdf", "quolantorcontrol.txt"], folder, input="7\ny\ny\ny\ny\nn\n")
        self.assertEqual(r.returncode, 1)
        self.assertIn("Q007.nc exists, owerwrite (y/n)? ", r.stdout)

    def test_a_control_file_in_latin1_gives_files_that_read_as_utf8(self):
        import netCDF4

        folder = os.path.join(self.work, "latin1")
        shutil.copytree(os.path.join(SOURCE, "examples", "basic"), folder)
        control = os.path.join(folder, "quolantorcontrol.txt")
        with open(control, "rb") as f:
            text = f.read()
        text = text.replace(b"air temperature, C:tC", b"air temperature, \xb0C:tC")
        with open(control, "wb") as f:
            f.write(text)
        r = run([ARGS.binary, "--batch", "-n", "7", "--netcdf", "--xlsx", "quolantorcontrol.txt"], folder)
        self.assertEqual(r.returncode, 0, r.stderr)
        sheets, _ = result_checks.workbook_sheets(os.path.join(folder, "Q007.xlsx"))  # valid XML
        self.assertEqual(sheets["L"][(4, 3)], "air temperature, \u00b0C")
        with netCDF4.Dataset(os.path.join(folder, "Q007.nc")) as nc:
            self.assertIn("air temperature, \u00b0C:tC", nc.control_file_text)

    def test_the_plot_tool_writes_pictures_of_the_requested_size_that_are_not_blank(self):
        import matplotlib.image

        jobs = []
        for name, folder in self.folders.items():
            out = os.path.join(folder, "banana.png")
            jobs.append((out, subprocess.Popen(
                [ARGS.plot, os.path.join(folder, "Q007.nc"), "-o", out, "--size", "901x733"],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)))
        folder = self.folders["basic"]
        for extension in ("pdf", "svg"):
            out = os.path.join(folder, "banana." + extension)
            jobs.append((out, subprocess.Popen([ARGS.plot, os.path.join(folder, "Q007.nc"), "-o", out],
                                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)))
        for out, job in jobs:
            _, err = job.communicate(timeout=300)
            self.assertEqual(job.returncode, 0, err)
        for out, _ in jobs:
            with self.subTest(picture=out):
                if out.endswith(".png"):
                    self.assertEqual(png_size(out), (901, 733))
                    pixels = matplotlib.image.imread(out)[:, :, :3]
                    self.assertGreater(float(pixels.var()), 0.01)  # far from one colour
                    # Colour, not just black on white: the banana's log scale is drawn.
                    self.assertGreater(float(np.abs(pixels[:, :, 0] - pixels[:, :, 2]).max()), 0.5)
                else:
                    with open(out, "rb") as f:
                        head = f.read(200)
                    self.assertTrue(head.startswith(b"%PDF") if out.endswith(".pdf") else b"<svg" in head)

    def test_the_plot_draws_the_arrays_of_the_file(self):
        import netCDF4

        plot = load_plot_module()
        for name in ("basic", "drift"):
            path = os.path.join(self.folders[name], "Q007.nc")
            with self.subTest(example=name), netCDF4.Dataset(path) as nc:
                nc.set_auto_mask(False)
                fig = plot.build_figure(plot.read_results(path), 800, 700)
                meshes = {m.get_label(): m for ax in fig.axes for m in ax.collections}
                lines = {ln.get_gid(): ln for ax in fig.axes for ln in ax.get_lines()}
                dists = {c: np.array(nc.variables["dndlogdp_" + c][:], dtype=float)
                         for c in result_checks.CHARGES}
                dists["sum"] = sum(dists.values())
                for key, expected in dists.items():
                    drawn = meshes["dndlogdp_" + key].get_array().reshape(expected.T.shape)
                    expected_t = expected.T  # diameter along y
                    shown = expected_t > 0
                    self.assertEqual(drawn.shape, expected_t.shape)
                    np.testing.assert_array_equal(~np.ma.getmaskarray(drawn), shown)
                    np.testing.assert_array_equal(np.ma.getdata(drawn)[shown], expected_t[shown])
                    final = lines["dndlogdp_" + key].get_ydata()
                    np.testing.assert_array_equal(np.ma.getdata(final)[expected[-1] > 0],
                                                  expected[-1][expected[-1] > 0])
                for key in ("ion_positive", "ion_negative", "total_neutral"):
                    drawn = lines[key].get_ydata()
                    values = np.array(nc.variables[key][:], dtype=float)
                    np.testing.assert_array_equal(np.ma.getdata(drawn)[values > 0], values[values > 0])
                    np.testing.assert_array_equal(lines[key].get_xdata(), nc.variables["time"][:] / 3600)
                plot.plt.close(fig)

    def test_the_plot_reads_as_a_scientist_reads_it(self):
        import datetime
        import matplotlib.dates

        plot = load_plot_module()
        path = os.path.join(self.folders["basic"], "Q007.nc")
        data = plot.read_results(path)
        fig = plot.build_figure(data, 1600, 1500)
        fig.canvas.draw()
        axes = {ax.get_title(): ax for ax in fig.axes}
        # Diameters labelled at 1, 2, 5, 10, 20, 50 nm as plain numbers.
        bananas = [axes[t] for t in ("positive particles", "negative particles",
                                     "neutral particles", "all particles")]
        for ax in bananas:
            low, high = ax.get_ylim()
            shown = [(v, t.get_text()) for v, t in zip(ax.get_yticks(), ax.get_yticklabels())
                     if low <= v <= high]
            self.assertEqual(shown, [(1, "1"), (2, "2"), (5, "5"), (10, "10"), (20, "20"),
                                     (50, "50")])
        # The final distribution over the sizes where it is, not over the whole grid.
        final = next(ax for title, ax in axes.items() if title.startswith("size distribution"))
        low, high = final.get_xlim()
        bounds = data["diameter_bnds"]
        last = data["dndlogdp_sum"][-1]
        floor = plot.colour_scale(data).vmin
        occupied = bounds[np.nan_to_num(last) > floor]
        self.assertGreater(low, bounds[0, 0] * 5)  # the event ends near 50 nm, the grid at 1
        self.assertLessEqual(low, occupied[:, 0].min())
        self.assertGreaterEqual(high, occupied[:, 1].max() * 0.999)
        # Lines that lie on each other (the positive and negative particles) keep their own
        # dashes; the small ions have a panel of their own.
        for ax in (final, axes["particle totals"], axes["small ions"]):
            styles = [str(line.get_linestyle()) for line in ax.get_lines()]
            self.assertEqual(len(set(styles)), len(styles), ax.get_title())
        self.assertEqual(sorted(line.get_gid() for line in axes["small ions"].get_lines()),
                         ["ion_negative", "ion_positive"])
        plot.plt.close(fig)

        # --start: clock time on every time axis, and in the final distribution's title.
        start = datetime.datetime(2024, 5, 1, 6, 30, tzinfo=datetime.timezone(
            datetime.timedelta(hours=3)))
        fig = plot.build_figure(data, 1600, 1500, start=start)
        axes = {ax.get_title(): ax for ax in fig.axes}
        ions = next(l for l in axes["small ions"].get_lines() if l.get_gid() == "ion_positive")
        np.testing.assert_allclose(
            ions.get_xdata(), matplotlib.dates.date2num(start) + data["time"] / 86400.0)
        self.assertEqual(axes["small ions"].get_xlabel(), "time (UTC+03:00)")
        self.assertIn("size distribution at 2024-05-01 18:30", axes)
        plot.plt.close(fig)
        out = os.path.join(self.work, "clock.png")
        r = run([ARGS.plot, path, "-o", out, "--start", "2024-05-01T06:30"], self.work)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(os.path.getsize(out) > 0)
        r = run([ARGS.plot, path, "-o", out, "--start", "6:30 in the morning"], self.work)
        self.assertEqual(r.returncode, 2)
        self.assertIn("--start must be an ISO date and time", r.stderr)

    def test_the_plot_tool_helps_and_refuses_what_it_cannot_draw(self):
        r = run([ARGS.plot, "--help"], self.work)
        self.assertEqual(r.returncode, 0)
        self.assertIn("usage: quolantor-plot", r.stdout)
        self.assertIn(".png, .pdf or .svg", r.stdout)
        r = run([ARGS.plot, os.path.join(self.work, "missing.nc")], self.work)
        self.assertEqual(r.returncode, 1)
        self.assertIn("cannot read", r.stderr)
        nc = os.path.join(self.folders["basic"], "Q007.nc")
        for args in (["-o", "picture.gif"], ["--size", "12"], ["--size", "100x100"]):
            with self.subTest(args=args):
                r = run([ARGS.plot, nc] + args, self.work)
                self.assertEqual(r.returncode, 2, r.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--plot", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.binary = os.path.abspath(ARGS.binary)
    ARGS.plot = os.path.abspath(ARGS.plot)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
