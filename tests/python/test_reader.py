"""The reader on small fixture runs of the three models (fixtures/gp4, fixtures/lif, fixtures/gnl)."""
import os
import shutil
import tempfile
import unittest

import numpy as np

import kelvra

HERE = os.path.dirname(os.path.abspath(__file__))
GP4 = os.path.join(HERE, "fixtures", "gp4")
LIF = os.path.join(HERE, "fixtures", "lif")
GNL = os.path.join(HERE, "fixtures", "gnl")


class RunReports(unittest.TestCase):
    def test_importing_the_package_loads_neither_plotting_nor_other_modules(self):
        import subprocess
        import sys
        done = subprocess.run([sys.executable, "-c", "import kelvra, sys; print(sorted(m for m in sys.modules "
                               "if m.startswith('kelvra') or m == 'matplotlib'))"],
                              capture_output=True, text=True, env=dict(os.environ), timeout=60)
        self.assertEqual(done.stdout.strip(), "['kelvra', 'kelvra.reader']", done.stderr)

    def test_populations_and_outputs_from_the_reports(self):
        run = kelvra.Run(GP4)
        self.assertEqual(run.model, "LIF_GP4")
        self.assertEqual([(p.name, p.size, p.first) for p in run.populations], [("Exc", 4, 0), ("Inh", 2, 4)])
        self.assertEqual([(o.file_name, o.type, o.populations) for o in run.outputs][:3],
                         [("Spikes.dat", "Spike", [0, 1]), ("MemPot.dat", "MemPot", [0, 1]),
                          ("FRate.dat", "FiringRate", [1, 0])])
        self.assertEqual(kelvra.Run(LIF).model, "LIF")

    def test_events_and_configured_input_from_the_reports(self):
        run = kelvra.Run(GNL)
        self.assertEqual([(e.time, e.type, e.target, e.receptor, e.value1, e.value2) for e in run.events],
                         [(5.0, 2, 0, 0, 0.55, 0.0), (15.0, 1, 1, 0, 3000.0, 0.0), (25.0, 1, 1, 0, 1800.0, 0.0),
                          (40.0, 1, 1, 0, 1800.0, 0.0)])
        self.assertEqual([p.ext_freq for p in run.populations],
                         [{}, {"AMPA": 1800.0, "NMDA": 0.0, "GABA": 0.0}, {"AMPA": 1800.0, "GABA": 0.0}])
        self.assertEqual([(e.time, e.target) for e in kelvra.Run(GP4).events], [(20.0, 0)])
        self.assertEqual(kelvra.Run(os.path.join(GP4, "nowhere")).events, [])

    def test_rate_windows_from_the_log_or_the_protocol(self):
        # The general and classical models write the window into network.log, LIF_GP4 leaves it to the protocol.
        cases = [(GNL, True, 10), (GNL, False, 10), (LIF, False, 5), (GP4, True, 5), (GP4, False, 50)]
        for folder, with_protocol, window in cases:
            with self.subTest(folder=os.path.basename(folder), protocol=with_protocol):
                tmp = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, tmp)
                for name in ("ConfsInfo.log", "network.log", "FRate.dat") + (("network.pro",) if with_protocol else ()):
                    shutil.copy(os.path.join(folder, name), tmp)
                self.assertEqual(kelvra.read(os.path.join(tmp, "FRate.dat")).rate_window, window)

    def test_every_column_knows_its_population(self):
        cases = [(GNL, "Gating.dat", [0] * 12), (GNL, "PaceVm.dat", [0] * 4 + [2] * 4), (GNL, "FRate.dat", [1, 2, 0]),
                 (GP4, "Gate.dat", [1] * 14), (LIF, "W.dat", [0, 0, 0, 0, 1, 1]), (LIF, "FRate.dat", [-1]),
                 (LIF, "Isyn.dat", [1] * 10)]
        for folder, name, owners in cases:
            with self.subTest(name=name):
                self.assertEqual(kelvra.read(os.path.join(folder, name)).column_population.tolist(), owners)

    def test_repeat_files_belong_to_their_output(self):
        run = kelvra.Run(GP4)
        names = [os.path.basename(f) for f in run.files()]
        self.assertEqual(names[:3], ["Spikes.dat", "Spikes.dat_2", "Spikes.dat_3"])
        rec = run.read("Spikes.dat_3")
        self.assertEqual((rec.type, rec.repeat), ("Spike", 3))
        np.testing.assert_allclose(rec.time, [2.0])


class EventFiles(unittest.TestCase):
    def test_spikes_in_ms_with_their_population(self):
        rec = kelvra.read(os.path.join(GP4, "Spikes.dat"))
        np.testing.assert_allclose(rec.time, [11.2, 11.3, 14.5])
        self.assertEqual(rec.neuron.tolist(), [5, 4, 1])
        self.assertEqual(rec.population.tolist(), [1, 1, 0])
        self.assertFalse(rec.truncated)

    def test_an_empty_spike_file_gives_empty_arrays(self):
        rec = kelvra.read(os.path.join(GP4, "Spikes.dat_2"))
        self.assertEqual((rec.time.shape, rec.neuron.shape, rec.population.shape), ((0,), (0,), (0,)))

    def test_aligned_spike_numbers_are_positions_in_the_listed_populations(self):
        rec = kelvra.read(os.path.join(LIF, "Spikes.dat"))
        self.assertEqual(rec.neuron.tolist(), [0, 1, 0])
        self.assertEqual(rec.population.tolist(), [1, 1, 1])  # Inh is the only listed population

    def test_clipped_steps_carry_their_direction(self):
        rec = kelvra.read(os.path.join(LIF, "Clip.dat"))
        self.assertEqual(rec.neuron.tolist(), [4, 0, 1])  # the file counts from 1
        self.assertEqual(rec.sign.tolist(), [1, -1, 1])
        self.assertEqual(rec.population.tolist(), [1, 0, 0])


class TableFiles(unittest.TestCase):
    def test_membrane_potentials_with_a_cut_off_last_line(self):
        rec = kelvra.read(os.path.join(GP4, "MemPot.dat"))
        self.assertTrue(rec.truncated)
        self.assertEqual(rec.values.shape, (3, 6))
        self.assertEqual(rec.columns, ["Exc[0]", "Exc[1]", "Exc[2]", "Exc[3]", "Inh[0]", "Inh[1]"])
        np.testing.assert_allclose(rec.time, [0.0, 0.1, 0.2])
        np.testing.assert_allclose(rec.column("Inh[1]"), [-0.07, -0.07, -0.078])
        self.assertEqual(rec.unit, "V")

    def test_rates_are_named_by_population_in_list_order(self):
        rec = kelvra.read(os.path.join(GP4, "FRate.dat"))
        self.assertEqual(rec.columns, ["Inh", "Exc"])
        np.testing.assert_allclose(rec.values, [[0, 0], [200, 25]])
        np.testing.assert_allclose(rec.time, [0, 5])

    def test_summed_rates_have_one_column(self):
        rec = kelvra.read(os.path.join(LIF, "FRate.dat"))
        self.assertEqual(rec.columns, ["all"])
        self.assertEqual(rec.values.shape[1], 1)

    def test_gp4_gating_columns_come_from_the_file_header(self):
        rec = kelvra.read(os.path.join(GP4, "Gate.dat"))
        self.assertEqual(rec.values.shape, (3, 14))
        self.assertEqual(rec.columns[:4], ["Inh[0].AMPA_ext", "Inh[0].GABA_ext", "Inh[0].NMDA_ext", "Inh[0].in0.AMPA_st"])
        self.assertEqual(rec.columns[7], "Inh[1].AMPA_ext")
        np.testing.assert_allclose(rec.column("Inh[1].AMPA_ext"), [0, 0, 1])

    def test_lif_gating_and_weight_columns_come_from_network_log(self):
        gate = kelvra.read(os.path.join(LIF, "Gate.dat"))
        self.assertEqual(gate.values.shape, (3, 8))
        self.assertEqual(gate.columns[0], "NID=0_PosID=5_AMAP_st")
        self.assertEqual(gate.columns[-1], "NID=5_PosID=0_NMDA_st")
        weight = kelvra.read(os.path.join(LIF, "W.dat"))
        self.assertEqual(weight.values.shape, (2, 6))
        np.testing.assert_allclose(weight.column("PreNID=4_PosID=1_NMDA"), [1, 1])
        np.testing.assert_allclose(weight.time, [0, 5])

    def test_currents_five_per_neuron(self):
        rec = kelvra.read(os.path.join(LIF, "Isyn.dat"))
        self.assertEqual(rec.values.shape, (3, 10))
        self.assertEqual(rec.columns[5:7], ["Inh[1].AMPA", "Inh[1].GABA"])
        np.testing.assert_allclose(rec.values[2, :2], [1e-12, 2e-12])
        self.assertTrue(np.isnan(rec.column("Inh[1].NMDA")[2]))

    def test_empty_tables_keep_their_columns(self):
        rec = kelvra.read(os.path.join(GP4, "Isyn.dat"))
        self.assertEqual(rec.values.shape, (0, 20))
        rec = kelvra.read(os.path.join(GP4, "All.dat"))
        self.assertEqual((rec.type, len(rec)), ("SaveAllStates", 0))


class BadInput(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        for name in ("ConfsInfo.log", "network.log"):
            shutil.copy(os.path.join(GP4, name), self.dir)

    def tearDown(self):
        shutil.rmtree(self.dir)

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def assertFails(self, path, message, **kw):
        with self.assertRaises(kelvra.KelvraReadError) as ctx:
            kelvra.read(path, **kw)
        self.assertIn(message, str(ctx.exception))

    def test_each_mistake_names_file_and_line(self):
        cases = [
            ("MemPot.dat", "0 1 2 3 4 5 6\n0.0001 1 2 3\n", "MemPot.dat:2: 4 values where a MemPot record has 7"),
            ("MemPot.dat", "0 1 2 3 4 5 x\n", "MemPot.dat:1: 'x' is not a number"),
            ("Spikes.dat", "0.1 3\n0.2\n0.3 4\n", "Spikes.dat:2: 1 fields where a Spike line has 2"),
            ("Spikes.dat", "0.1 3.5\n", "Spikes.dat:1: '0.1 3.5' is not a time and a neuron number"),
            ("All.dat", "1 2 3\n", "All.dat:1: SaveAllStates files hold no records"),
            ("Spikes.dat", "\xff\xfe\n", "Spikes.dat:1: not a text file"),
        ]
        for name, text, message in cases:
            with self.subTest(message=message):
                path = os.path.join(self.dir, name)
                with open(path, "wb") as f:
                    f.write(text.encode("latin-1"))
                self.assertFails(path, message)

    def test_unknown_file_type_and_missing_file(self):
        self.assertFails(self.write("other.dat", "0 1\n"), "other.dat: no network.log in its folder names this file")
        self.assertFails(os.path.join(self.dir, "nope.dat"), "nope.dat: no such file")
        self.assertFails(self.write("x.dat", ""), "'Spikes' is not an output type", type_name="Spikes")

    def test_without_reports_the_type_word_is_enough(self):
        path = self.write("g.dat", "0 1 2\n0.0001 3 4\n")
        os.remove(os.path.join(self.dir, "network.log"))
        rec = kelvra.read(path, type_name="SynapticWeight")
        self.assertEqual((rec.values.shape, rec.columns), ((2, 2), ["c2", "c3"]))


if __name__ == "__main__":
    unittest.main()
