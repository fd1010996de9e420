"""The plot command: figures of the expected size, messages instead of tracebacks, and sheets
that do not mislead (colours, column counts, event windows, rates from their first real sample)."""
import contextlib
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import matplotlib.colors as mcolors
import numpy as np

import kelvra
from kelvra import plot as kelvra_plot

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
ROOT = os.path.dirname(os.path.dirname(HERE))
PLOT = os.path.join(ROOT, "tools", "kelvra-plot")
# A 40 ms run of the general model (network.conf, network.pro and -nmodel GNL -STP -udfsed 7
# -logsummary -dt 0.2): Pace gets a current from 5 ms on, Exc a stronger drive from 15 to 25 ms.
GNL = os.path.join(FIXTURES, "gnl")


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



def colours(ax):
    """The colour of every labelled line, scatter and step curve of a panel, by label."""
    found = {}
    for line in ax.get_lines():
        found[line.get_label()] = mcolors.to_rgba(line.get_color())
    for coll in ax.collections:
        found[coll.get_label()] = tuple(coll.get_facecolor()[0])
    for patch in ax.patches:
        if patch.get_gid() != "event":
            found[patch.get_label()] = tuple(patch.get_edgecolor())
    return found


def shaded(ax):
    """Start, end and colour (without its transparency) of every event span of a panel."""
    spans = []
    for patch in ax.patches:
        if patch.get_gid() == "event":
            xs = patch.get_xy()[:, 0]
            spans.append((round(xs.min(), 6), round(xs.max(), 6), tuple(patch.get_facecolor()[:3])))
    return sorted(spans)


class SheetsThatDoNotMislead(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        args = kelvra_plot.parser().parse_args([GNL])
        args.height_given, args.height = False, 6.0
        cls.fig = kelvra_plot.summary(GNL, args)
        cls.panels = {ax.get_title().split(":")[0]: ax for ax in cls.fig.axes}
        cls.reports = kelvra.Run(GNL)
        cls.colour = {p.name: kelvra_plot.population_colour(cls.reports, p.index) for p in cls.reports.populations}

    @classmethod
    def tearDownClass(cls):
        kelvra_plot.plt.close(cls.fig)

    def draw(self, how, name, **kw):
        fig, ax = kelvra_plot.plt.subplots()
        self.addCleanup(kelvra_plot.plt.close, fig)
        how(ax, self.reports.read(name), self.reports, **kw)
        return ax

    def test_a_population_has_one_colour_in_every_panel(self):
        self.assertEqual(len(set(self.colour.values())), 3)
        spike_rates = self.draw(kelvra_plot.draw_rates, "Spikes.dat", bin_ms=5.0)
        panels = {"raster": colours(self.panels["Spikes.dat"]), "rates": colours(self.panels["FRate.dat"]),
                  "spike rates": colours(spike_rates)}
        for panel, found in panels.items():
            for name in ("Exc", "Inh"):
                with self.subTest(panel=panel, population=name):
                    self.assertEqual(found[name], self.colour[name])
        self.assertEqual(panels["rates"]["Pace"], self.colour["Pace"])
        # Traces take the colour of the population of their neuron (line styles tell them apart).
        for panel, owner in (("Gating.dat", lambda label: "Pace"), ("PaceVm.dat", lambda label: label.split("[")[0])):
            for label, colour in colours(self.panels[panel]).items():
                with self.subTest(panel=panel, line=label):
                    self.assertEqual(colour[:3], self.colour[owner(label)][:3])

    def test_a_panel_that_leaves_columns_out_says_how_many(self):
        self.assertEqual(self.panels["Gating.dat"].get_title(), "Gating.dat: GatingVariable (8 of 12 columns)")
        self.assertEqual(self.panels["PaceVm.dat"].get_title(), "PaceVm.dat: MemPot (2 of 8 neurons)")
        cases = [("Gating.dat", "0-11", "Gating.dat: GatingVariable"),
                 ("Gating.dat", "2,2", "Gating.dat: GatingVariable (1 of 12 columns)"),
                 ("PaceVm.dat", "Inh", "PaceVm.dat: MemPot (4 of 8 neurons)"),
                 ("PaceVm.dat", "Pace,Inh", "PaceVm.dat: MemPot")]
        for name, chosen, title in cases:
            with self.subTest(name=name, columns=chosen):
                self.assertEqual(self.draw(kelvra_plot.draw_traces, name, columns=chosen).get_title(), title)
        for name in ("Spikes.dat", "FRate.dat"):  # every column drawn
            self.assertNotIn(" of ", self.panels[name].get_title())

    def test_event_windows_are_shaded_on_raster_and_rate_panels(self):
        pace, exc = self.colour["Pace"][:3], self.colour["Exc"][:3]
        expected = [(5.0, 40.0, pace), (15.0, 25.0, exc)]
        spike_rates = self.draw(kelvra_plot.draw_rates, "Spikes.dat", bin_ms=5.0)
        for name, ax in (("Spikes.dat", self.panels["Spikes.dat"]), ("FRate.dat", self.panels["FRate.dat"]),
                         ("spike rates", spike_rates)):
            with self.subTest(panel=name):
                self.assertEqual(shaded(ax), expected)
                legend = [t.get_text() for t in ax.get_legend().get_texts()]
                self.assertIn("5\u201340 ms: Pace current mean 0.55, SD 0", legend)
                self.assertIn("15\u201325 ms: Exc AMPA input 3000 Hz", legend)
        for name in ("Gating.dat", "PaceVm.dat"):
            self.assertEqual(shaded(self.panels[name]), [])
        clipped = self.draw(kelvra_plot.draw_raster, "Spikes.dat", tmin=20.0, tmax=30.0)
        self.assertEqual(shaded(clipped), [(20.0, 25.0, exc), (20.0, 30.0, pace)])

    def test_which_events_open_and_close_a_window(self):
        ev = kelvra.reader.Event
        freq = lambda t, hz, receptor=0: ev(t, 1, 0, receptor, hz, 0.0)  # noqa: E731
        end = ev(30.0, 0, 0, 0, 0.0, 0.0)
        cases = [
            ("back to the configured rate", [freq(0, 1000), freq(10, 2000), freq(20, 1000), end], [(10, 20)]),
            ("one rate after another", [freq(10, 2000), freq(20, 3000), end], [(10, 20, "2000 Hz"), (20, 30, "3000 Hz")]),
            ("the same rate again", [freq(10, 2000), freq(15, 2000), freq(20, 1000), end], [(10, 20)]),
            ("a receptor of its own", [freq(10, 1000, 1), freq(20, 0, 1), end], [(10, 20, "1000 Hz")]),
            ("a current until the end", [ev(10, 2, 0, 0, 0.5, 0.1), end], [(10, 30, "mean 0.5, SD 0.1")]),
            ("a current switched off", [ev(10, 2, 0, 0, 0.5, 0), ev(12, 2, 0, 0, 0, 0), end], [(10, 12)]),
            ("two events at one time", [freq(10, 2000), freq(10, 1000), end], []),
            ("a run without end", [freq(10, 2000), ev(3.4028235e41, 0, 0, 0, 0, 0)], [(10, float("inf"))]),
            ("no events", [], []),
        ]
        run = kelvra.Run(os.path.join(FIXTURES, "nowhere"))
        run.populations = [kelvra.Population(0, "E", 4, 0, {"AMPA": 1000.0})]
        for what, events, windows in cases:
            with self.subTest(what):
                run.events = events
                found = kelvra_plot.event_windows(run)
                self.assertEqual([(w.start, w.end) for w in found], [w[:2] for w in windows])
                for w, want in zip(found, windows):
                    if len(want) > 2:
                        self.assertEqual(w.value, want[2])

    def test_rate_curves_start_at_their_first_real_sample(self):
        rates = self.reports.read("FRate.dat")
        np.testing.assert_allclose(rates.time[:3], [0, 5, 10])  # 10 ms windows: 0 and 5 count spikes never there
        for j, line in enumerate(self.panels["FRate.dat"].get_lines()):
            np.testing.assert_allclose(line.get_xdata(), rates.time[2:])
            np.testing.assert_allclose(line.get_ydata(), rates.values[2:, j])
        self.assertIn("rates over 10 ms windows, from 10 ms", self.panels["FRate.dat"].get_title())
        spikes = self.reports.read("Spikes.dat")
        for tmax, last in ((None, 5.0), (39.0, 4.0)):  # a spike at 37.8 ms in the short last bin
            with self.subTest(tmax=tmax):
                ax = self.draw(kelvra_plot.draw_rates, "Spikes.dat", bin_ms=5.0, tmax=tmax)
                curve = next(p for p in ax.patches if p.get_label() == "Exc")
                values, edges, baseline = curve.get_data()
                self.assertIsNone(baseline)  # no drop to 0 before the first bin or after the last
                self.assertEqual((edges[0], edges[-1], edges[-1] - edges[-2]), (0.0, tmax or 40.0, last))
                exc = spikes.time[spikes.population == 1]
                counts = np.histogram(exc, bins=edges)[0]
                np.testing.assert_allclose(values, counts * 1000.0 / np.diff(edges) / 8)
        late = self.reports.read("FRate.dat")
        late.rate_window = 100
        fig, ax = kelvra_plot.plt.subplots()
        self.addCleanup(kelvra_plot.plt.close, fig)
        kelvra_plot.draw_rates(ax, late, self.reports)
        self.assertIn("no record after the first full 100 ms window", ax.texts[0].get_text())

    def test_time_axes_line_up_across_the_sheet(self):
        self.assertEqual(len({ax.get_xlim() for ax in self.fig.axes}), 1)
        self.assertEqual(len({(ax.get_position().x0, ax.get_position().x1) for ax in self.fig.axes}), 1)

if __name__ == "__main__":
    unittest.main()
