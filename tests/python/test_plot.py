"""The plot command: figures of the expected size, and messages instead of tracebacks."""
import contextlib
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

from kelvra import plot as kelvra_plot

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
ROOT = os.path.dirname(os.path.dirname(HERE))
PLOT = os.path.join(ROOT, "tools", "kelvra-plot")


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return struct.unpack(">II", head[16:24])


class PlotCommand(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        for model in ("gp4", "lif"):
            shutil.copytree(os.path.join(FIXTURES, model), os.path.join(self.dir, model))

    def tearDown(self):
        shutil.rmtree(self.dir)

    def plot(self, *args):
        """Runs the command in this process (fast); returns its status and standard error."""
        err, out = io.StringIO(), io.StringIO()
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(out):
            try:
                code = kelvra_plot.main(list(args))
            except SystemExit as e:  # argparse
                code = e.code
        return subprocess.CompletedProcess(args, code, out.getvalue(), err.getvalue())

    def test_the_command_runs_from_the_tools_folder(self):
        env = dict(os.environ, KELVRA_PYTHON=sys.executable)
        out = os.path.join(self.dir, "raster.png")
        done = subprocess.run([PLOT, os.path.join(self.dir, "gp4", "Spikes.dat"), "-o", out, "--dpi", "20"],
                              capture_output=True, text=True, env=env, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(png_size(out), (200, 120))
        done = subprocess.run([PLOT, os.path.join(self.dir, "gp4", "nope.dat")], capture_output=True, text=True,
                              env=env, timeout=120)
        self.assertEqual(done.returncode, 1)
        self.assertIn("nope.dat: no such file", done.stderr)
        self.assertNotIn("Traceback", done.stderr)

    def test_one_figure_per_file_at_the_size_asked(self):
        cases = [("gp4/Spikes.dat", []), ("gp4/Spikes.dat", ["--kind", "rates", "--bin", "2"]),
                 ("gp4/FRate.dat", []), ("gp4/MemPot.dat", ["--neurons", "Exc[0],Inh"]),
                 ("gp4/Gate.dat", ["--columns", "0-2"]), ("lif/Isyn.dat", []), ("lif/Clip.dat", []),
                 ("gp4/Spikes.dat_2", []), ("gp4/Isyn.dat", [])]
        for name, extra in cases:
            with self.subTest(name=name, extra=extra):
                out = os.path.join(self.dir, "fig.png")
                done = self.plot(os.path.join(self.dir, name), "-o", out, "--width", "6", "--height", "4",
                                 "--dpi", "50", *extra)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(png_size(out), (300, 200))
                os.remove(out)

    def test_summary_sheet_of_a_run_folder_and_svg(self):
        done = self.plot(os.path.join(self.dir, "lif"), "--dpi", "40")
        self.assertEqual(done.returncode, 0, done.stderr)
        width, height = png_size(os.path.join(self.dir, "lif", "summary.png"))
        self.assertEqual((width, height), (400, 7 * 3 * 40))  # one 3-inch panel per output
        svg = os.path.join(self.dir, "raster.svg")
        done = self.plot(os.path.join(self.dir, "gp4", "Spikes.dat"), "-o", svg)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(svg) as f:
            self.assertIn("<svg", f.read(2000))

    def test_a_cut_off_line_is_said_and_left_out(self):
        done = self.plot(os.path.join(self.dir, "gp4", "MemPot.dat"), "-o", os.path.join(self.dir, "m.png"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("MemPot.dat: the last line was cut off", done.stderr)

    def test_bad_input_gets_a_message_not_a_traceback(self):
        bad = os.path.join(self.dir, "gp4", "FRate.dat")
        with open(bad, "w") as f:
            f.write("0 1 2\n0.005 oops 3\n")
        cases = [
            ([bad], "FRate.dat:2: 'oops' is not a number"),
            ([os.path.join(self.dir, "gp4", "missing.dat")], "missing.dat: no such file"),
            ([os.path.join(self.dir, "gp4", "MemPot.dat"), "--neurons", "Nope"], "no column 'Nope'"),
            ([os.path.join(self.dir, "gp4", "Spikes.dat"), "-o", os.path.join(self.dir, "f.jpg")], "must be a .png or .svg"),
            ([os.path.join(self.dir, "gp4", "Spikes.dat"), "-o", os.path.join(self.dir, "no", "f.png")], "cannot write the figure"),
            ([self.dir], "no output files of a run here"),
            ([os.path.join(self.dir, "gp4", "Gate.dat"), "--kind", "raster"], "a raster needs a Spike"),
        ]
        for args, message in cases:
            with self.subTest(message=message):
                done = self.plot(*args)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertNotIn("Traceback", done.stderr)


if __name__ == "__main__":
    unittest.main()
