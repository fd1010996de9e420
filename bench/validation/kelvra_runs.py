"""Input files for Kelvra's classical LIF model, runs of the binary and reading its spike files."""
import os
import shutil
import subprocess
import tempfile
import time

import numpy as np


def _conn_word(p, m):
    # Connectivity is read in single precision and the target count is its ceiling, so a
    # value a little below p gives exactly round(p*m) targets.
    return repr(round(p * m) / m * 0.999)


def write_lif_conf(path, net):
    """net: dict with 'pops' (name, N, C, taum, El, Vr, Vth, tref, ext_rate, ext_eff),
    'ampa', 'gaba' (tau, rev) and 'conns' (source, target, receptor, p, eff)."""
    sizes = {p['name']: p['N'] for p in net['pops']}
    out = []
    for p in net['pops']:
        out += [f"NeuralPopulation: {p['name']}", f"N={p['N']}", f"C={p['C']}", f"Taum={p['taum']}",
                f"RestPot={p['El']}", f"ResetPot={p['Vr']}", f"Threshold={p['Vth']}",
                f"RefactoryPeriod={p['tref']}",
                "Receptor: AMPA", f"Tau={net['ampa']['tau']}", f"RevPot={net['ampa']['rev']}",
                f"FreqExt={p['ext_rate']}", f"MeanExtEff={p['ext_eff']}", "MeanExtCon=1", "EndReceptor",
                "Receptor: GABA", f"Tau={net['gaba']['tau']}", f"RevPot={net['gaba']['rev']}", "FreqExt=0",
                "EndReceptor"]
        for src, tgt, rec, prob, eff in net['conns']:
            if src == p['name'] and prob > 0:
                out += [f"TargetPopulation: {tgt}", f"TargetReceptor={rec}",
                        f"Connectivity={_conn_word(prob, sizes[tgt])}", f"MeanEff={eff}",
                        "EndTargetPopulation"]
        out += ["EndNeuralPopulation", ""]
    with open(path, 'w') as f:
        f.write("\n".join(out))


def write_pro(path, t_ms, seed=None, events=(), spikes='Spikes.dat'):
    """events: (time ms, type word, population, key=value lines). The last line ends the run."""
    out = []
    if seed is not None:
        out += ["DefineMacro", f"RandomSeeds {seed} EndRandomSeeds", "EndDefineMacro", ""]
    for t, typ, pop, body in events:
        out += [f"EventTime {t}", f"Type={typ}", f"Population: {pop}"] + list(body) + ["EndEvent", ""]
    # A last event that changes nothing fixes the length of the run.
    out += [f"EventTime {t_ms}", "Type=ChangeExtFreq", "Population: AllPopulation", "Receptor: Sine",
            "FreqExt=0", "EndEvent", ""]
    out += ["OutControl", f"FileName: {spikes}", "Type: Spike", "population: AllPopulation",
            "EndOutputFile", "EndOutControl", ""]
    with open(path, 'w') as f:
        f.write("\n".join(out))


def run(binary, workdir, args):
    """Runs kelvra in workdir; returns the wall time in seconds. Raises on a failed run."""
    t0 = time.time()
    with open(os.path.join(workdir, 'stdout.txt'), 'w') as so, open(os.path.join(workdir, 'stderr.txt'), 'w') as se:
        rc = subprocess.call([binary] + list(args), cwd=workdir, stdout=so, stderr=se)
    if rc != 0:
        with open(os.path.join(workdir, 'stderr.txt')) as f:
            raise RuntimeError(f"kelvra {' '.join(args)} in {workdir} ended with status {rc}: {f.read()}")
    return time.time() - t0


def read_spikes(path):
    """(times in s, neuron numbers) of a Spike output file."""
    if os.path.getsize(path) == 0:
        return np.zeros(0), np.zeros(0, dtype=np.int64)
    a = np.loadtxt(path, ndmin=2)
    return a[:, 0], a[:, 1].astype(np.int64)


def lif_network(binary, net, t_ms, dt, seed, threads=8):
    """Runs the classical LIF model on net; returns (times s, ids, wall s)."""
    work = tempfile.mkdtemp(prefix='kelvra-val-')
    try:
        write_lif_conf(os.path.join(work, 'network.conf'), net)
        write_pro(os.path.join(work, 'network.pro'), t_ms, seed=seed)
        wall = run(binary, work, ['-nmodel', 'LIF', '-dt', repr(dt), '-t', str(threads)])
        t, i = read_spikes(os.path.join(work, 'Spikes.dat'))
        return t, i, wall
    finally:
        shutil.rmtree(work, ignore_errors=True)


def lif_currents(binary, p, currents, t_ms, dt):
    """One neuron per current, each its own population driven by a constant current event."""
    work = tempfile.mkdtemp(prefix='kelvra-val-')
    try:
        pops = [dict(p, name=f"P{k}", N=1, ext_rate=0, ext_eff=0) for k in range(len(currents))]
        write_lif_conf(os.path.join(work, 'network.conf'),
                       dict(pops=pops, ampa=dict(tau=2, rev=0), gaba=dict(tau=5, rev=-70), conns=[]))
        events = [(0, 'CurrentInjec', f"P{k}", [f"GaussMean={c!r}", "GaussSTD=0"]) for k, c in enumerate(currents)]
        write_pro(os.path.join(work, 'network.pro'), t_ms, events=events)
        run(binary, work, ['-nmodel', 'LIF', '-dt', repr(dt)])
        return read_spikes(os.path.join(work, 'Spikes.dat'))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def gp4(binary, example_dir, seed):
    """Runs the LIF_GP4 example with a fixed seed; returns (times s, ids)."""
    work = tempfile.mkdtemp(prefix='kelvra-val-')
    try:
        shutil.copy(os.path.join(example_dir, 'network.conf'), work)
        shutil.copy(os.path.join(example_dir, 'network.pro'), work)
        run(binary, work, ['-udfsed', str(seed)])
        return read_spikes(os.path.join(work, 'Spikes.dat'))
    finally:
        shutil.rmtree(work, ignore_errors=True)
