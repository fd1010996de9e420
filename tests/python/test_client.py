"""The Python client and the kelvra-client tool against a real daemon.

    /usr/bin/python3 tests/python/test_client.py path/to/kelvra
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "python"))
from kelvra.client import Client, DaemonError  # noqa: E402  (a namespace package without __init__ works too)

try:
    import numpy
except ImportError:
    numpy = None

KELVRA = None  # set from the command line

CONF = """NeuralPopulation: A
N=1
C=0.5
Taum=20
RestPot=-70
ResetPot=-60
Threshold=-50
RefactoryPeriod=2
Receptor: AMPA
Tau=2
RevPot=0
FreqExt=0
EndReceptor
TargetPopulation: B
TargetReceptor=AMPA
Connectivity=1
MeanEff=5
weight=1
EndTargetPopulation
EndNeuralPopulation
NeuralPopulation: B
N=3
C=0.5
Taum=20
RestPot=-70
ResetPot=-60
Threshold=-50
RefactoryPeriod=2
Receptor: AMPA
Tau=2
RevPot=0
FreqExt=0
EndReceptor
EndNeuralPopulation
"""

PRO = "EventTime 0\nType=CurrentInjec\nPopulation: A\nGaussMean=0.6\nGaussSTD=0\nEndEvent\n"
OFF = "EventTime 0\nType=CurrentInjec\nPopulation: A\nGaussMean=0\nGaussSTD=0\nEndEvent\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DaemonCase(unittest.TestCase):
    """One daemon process per test class, in a temporary working folder."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="kelvra-client-")
        for name, text in (("net.conf", CONF), ("on.pro", PRO), ("off.pro", OFF),
                           ("bad.conf", "NeuralPopulation: A\nN=-1\nEndNeuralPopulation\n")):
            with open(os.path.join(cls.dir, name), "w") as f:
                f.write(text)
        for attempt in range(3):
            cls.port = free_port()
            cls.proc = subprocess.Popen([KELVRA, "-daemon", str(cls.port)], cwd=cls.dir, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
            deadline = time.time() + 5
            while time.time() < deadline:
                try:
                    Client("127.0.0.1", cls.port, timeout=5).close()
                    return
                except OSError:
                    time.sleep(0.05)
            cls.proc.kill()
            cls.proc.wait()
        raise RuntimeError("the daemon did not start")

    @classmethod
    def tearDownClass(cls):
        cls.proc.kill()
        cls.proc.wait()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def client(self, **kw):
        return Client("127.0.0.1", self.port, timeout=10, **kw)

    def test_closed_loop(self):
        with self.client(arrays=False) as c:
            wid = c.add_worm("net.conf")
            self.assertEqual(c.neurons(), [(wid, 0), (wid, 1), (wid, 2), (wid, 3)])
            c.do_events("on.pro", wid)
            self.assertEqual(c.step_potentials(0), [])
            snaps = c.step_potentials(3)
            self.assertEqual(len(snaps), 3)
            self.assertEqual([s.step for s in snaps], [snaps[0].step, snaps[0].step + 1, snaps[0].step + 2])
            self.assertEqual(snaps[0].neuron, [0, 1, 2, 3])
            self.assertAlmostEqual(snaps[1].volts[0], -0.06988, places=6)
            # Step until A fires, then switch its current off: it must stay silent.
            fired_at = None
            for _ in range(100):
                sp = c.step_spikes(10)
                if list(zip(sp.worm, sp.neuron)).count((wid, 0)):
                    fired_at = sp.step[list(sp.neuron).index(0)]
                    c.do_events("off.pro", wid)
                    break
            self.assertIsNotNone(fired_at)
            quiet = c.step_spikes(400)
            self.assertNotIn((wid, 0), list(zip(quiet.worm, quiet.neuron)))
            now = c.potentials()
            self.assertGreaterEqual(now.step, fired_at + 400)
            self.assertEqual(len(now.volts), 4)
            c.del_worm(wid)
            self.assertEqual(c.neurons(), [])
            with self.assertRaises(DaemonError):
                c.add_worm("bad.conf")  # spends no identifier
            self.assertEqual(c.add_worm("net.conf"), wid + 1)
            c.del_worm(wid + 1)

    @unittest.skipIf(numpy is None, "numpy is not importable")
    def test_arrays(self):
        with self.client() as c:
            wid = c.add_worm("net.conf")
            snap = c.step_potentials(1)[0]
            self.assertIsInstance(snap.volts, numpy.ndarray)
            self.assertTrue(numpy.allclose(snap.volts, -0.07))
            self.assertIsInstance(c.spikes().neuron, numpy.ndarray)
            c.del_worm(wid)

    def test_files(self):
        text = "first line\n" + "x" * 100 + "\nEND_FILE_SEND" + "\nlast line, no newline"
        with self.client() as c:
            c.file_send("copy.txt", text)
            self.assertEqual(c.file_read("copy.txt").decode(), text)
            c.file_write("copy16.txt", text)
            self.assertEqual(c.file_read("copy16.txt").decode(), text)
            c.file_send("tricky.txt", "TotalSteps:0 ")
            self.assertEqual(c.file_read("tricky.txt"), b"TotalSteps:0 ")
            c.file_send("empty.txt", "")
            self.assertEqual(c.file_read("empty.txt"), b"")
            with self.assertRaises(FileNotFoundError):
                c.file_read("missing.txt")
            with self.assertRaises(FileNotFoundError):
                c.file_read("../net.conf")
            self.assertEqual(c.file_read("net.conf").decode(), CONF)  # the connection is still in step
        with open(os.path.join(self.dir, "copy.txt")) as f:
            self.assertEqual(f.read(), text)

    def test_not_a_daemon(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            s.listen(1)
            port = s.getsockname()[1]
            with self.assertRaises((DaemonError, OSError)):
                # Accepted by the kernel, but nobody sends the acknowledgement.
                Client("127.0.0.1", port, timeout=0.5)

    def test_command_line_tool(self):
        tool = [sys.executable, os.path.join(ROOT, "tools", "kelvra-client"), "--port", str(self.port)]

        def run(*args):
            return subprocess.run(tool + list(args), capture_output=True, text=True, timeout=30)

        wid = run("add", "net.conf").stdout.strip()
        self.assertTrue(wid.isdigit())
        self.assertEqual(run("events", "on.pro", wid).returncode, 0)
        lines = run("step", "2").stdout.splitlines()
        self.assertEqual(len(lines), 8)
        self.assertEqual(lines[0].split("\t")[1:], [wid, "0", "-0.070000"])
        local = os.path.join(self.dir, "local.txt")
        with open(local, "w") as f:
            f.write("uploaded\n")
        self.assertEqual(run("put", local, "up.txt").returncode, 0)
        self.assertEqual(run("get", "up.txt").stdout, "uploaded\n")
        bad = run("get", "/etc/passwd")
        self.assertEqual(bad.returncode, 1)
        self.assertIn("cannot open", bad.stderr)
        self.assertEqual(run("del", wid).returncode, 0)


if __name__ == "__main__":
    KELVRA = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
