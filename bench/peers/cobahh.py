"""COBAHH (Brette et al. 2007) as Kelvra's general model expresses it, in Kelvra and in Brian2's
C++ standalone mode: 3200 excitatory and 800 inhibitory Hodgkin-Huxley neurons (Kelvra's
channels: classic rates on v + 70 mV, gNa 120 uS, gK 36 uS, C 1 nF, leak 0.1 uS), each with 64
excitatory and 16 inhibitory targets, exponential conductances (AMPA 5 ms, 6 nS, 0 mV; GABA
10 ms, 67 nS, -80 mV), a sustained external AMPA drive (2000 Hz per neuron, 10 nS), spike
at -20 mV with a 2 ms lockout, fourth-order Runge-Kutta at 0.01 ms. Brian2 steps the same
discrete model (Kelvra's step written out as its code); rates and CV of ISI must agree
within the seed spread.

    cobahh.py table              run every selected row and print the table

Selection by environment: COBAHH_MS (simulated ms, 1000), COBAHH_THREADS ("1 8"),
COBAHH_SEEDS ("1 2 3"), COBAHH_SIMS ("kelvra kelvra-literal brian2"; the literal stepper runs
at the largest thread count only: its outputs do not depend on it), COBAHH_KELVRA (binary),
COBAHH_WORK (work folder).
"""
import json
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

NE, NI = 3200, 800
TARGETS_E, TARGETS_I = 64, 16  # per source: excitatory, inhibitory targets
W_E, W_I = 6.0, 67.0           # nS
TAU_E, TAU_I = 5.0, 10.0       # ms
EXT_HZ, EXT_NS = 2000.0, 10.0
DT = 0.01                      # ms
THRESHOLD, LOCKOUT = -20.0, 2.0


def kelvra_files(folder, ms):
    pops = [("E", NE, "AMPA", W_E), ("I", NI, "GABA", W_I)]
    conf = []
    for name, n, rcp, w in pops:
        conf.append(f"NeuralPopulation: {name}\nN={n}\nC=1\nTaum=10\nRestPot=-70\nResetPot=-70\n"
                    f"Threshold={THRESHOLD:g}\nRefactoryPeriod={LOCKOUT:g}\n"
                    f"Receptor: AMPA\nTau={TAU_E:g}\nRevPot=0\nFreqExt={EXT_HZ:g}\nMeanExtEff={EXT_NS:g}\n"
                    f"MeanExtCon=1\nEndReceptor\n"
                    f"Receptor: GABA\nTau={TAU_I:g}\nRevPot=-80\nFreqExt=0\nEndReceptor\n")
        for tname, tn, _, _ in pops:
            count = TARGETS_E if tname == "E" else TARGETS_I
            conf.append(f"TargetPopulation: {tname}\nTargetReceptor={rcp}\nConnectivity={count / tn:g}\n"
                        f"MeanEff={w:g}\nEndTargetPopulation\n")
        conf.append("EndNeuralPopulation\n")
    with open(os.path.join(folder, "network.conf"), "w") as f:
        f.write("".join(conf))
    with open(os.path.join(folder, "network.pro"), "w") as f:
        f.write(f"EventTime {ms:g} Type=ChangeExtFreq Population: E Receptor: AMPA FreqExt={EXT_HZ:g} EndEvent\n"
                "OutControl\nFileName: spikes.dat Type: Spike population: AllPopulation EndOutputFile\n"
                "EndOutControl\n")


def stats(times_ms, ids, ms):
    """Rates (Hz) of E and I, and the mean CV of ISI of the neurons with three spikes or more."""
    out = {}
    for name, lo, hi in (("E", 0, NE), ("I", NE, NE + NI)):
        sel = (ids >= lo) & (ids < hi)
        out[name + " Hz"] = np.sum(sel) / (hi - lo) / (ms * 1e-3)
        t, i = times_ms[sel], ids[sel]
        order = np.lexsort((t, i))
        t, i = t[order], i[order]
        cvs = []
        for k in np.unique(i):
            isi = np.diff(t[i == k])
            if len(isi) >= 2 and np.mean(isi) > 0:
                cvs.append(np.std(isi) / np.mean(isi))
        out[name + " CV"] = float(np.mean(cvs)) if cvs else float("nan")
    return out


def run_kelvra(binary, threads, ms, seed, literal, work):
    folder = tempfile.mkdtemp(prefix="cobahh-kelvra-", dir=work)
    kelvra_files(folder, ms)
    args = [binary, "-nmodel", "HH", "-dt", f"{DT:g}", "-s", "accurate", "-t", str(threads), "-udfsed", str(seed)]
    if literal:
        args.append("-literal")
    text = subprocess.run(args, cwd=folder, capture_output=True, text=True, check=True).stdout
    m = re.search(r"run summary: \d+ steps, ([0-9.eE+-]+) s wall", text)
    data = np.loadtxt(os.path.join(folder, "spikes.dat"), ndmin=2)
    row = dict(sim="kelvra" + ("-literal" if literal else ""), threads=threads, seed=seed,
               loop=float(m.group(1)) * 1000.0 / ms)
    row.update(stats(data[:, 0] * 1000.0, data[:, 1].astype(np.int64), ms))
    return row


BRIAN_SCRIPT = r'''
import json, sys
import numpy as np
from brian2 import *
threads, sim_ms, seed_value, folder = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
p = json.loads(sys.argv[5])
set_device("cpp_standalone", directory=folder, build_on_run=False)
prefs.devices.cpp_standalone.openmp_threads = threads if threads > 1 else 0
prefs.devices.cpp_standalone.extra_make_args_unix = ["-j8"]
defaultclock.dt = p["dt"] * msecond
seed(seed_value)
# Kelvra's step of the general model, unit-free (mV, ms, nS, nF, uS): the external gate
# (an event adds 1, else one Euler decay), the gates by RK4 with the rates of the step's
# start, the HH current from the new gates and the old potential, held fixed while the
# membrane takes its RK4 step; the synaptic conductances then decay by one RK4 step of
# their gates, and a spike adds its weight for the next step.
eqs = """
v : 1
n : 1
m : 1
h : 1
s_ext : 1
gexc : 1
ginh : 1
"""
def gate(x, a, b):
    return "\n".join([
        "k1 = (1 - %s)*%s - %s*%s" % (x, a, x, b),
        "k2 = (1 - (%s + dt_*k1/2))*%s - (%s + dt_*k1/2)*%s" % (x, a, x, b),
        "k3 = (1 - (%s + dt_*k2/2))*%s - (%s + dt_*k2/2)*%s" % (x, a, x, b),
        "k4 = (1 - (%s + dt_*k3))*%s - (%s + dt_*k3)*%s" % (x, a, x, b),
        "%s = %s + dt_*(k1 + 2*k2 + 2*k3 + k4)/6" % (x, x)])
def mem(u):
    return "0.001*(ga*(0 - (%s)) + ginh*(-80 - (%s))) + 0.1*(-70 - (%s)) + iin" % (u, u, u)
step = "\n".join([
    "hit = int(rand() < p_ext)",
    "s_ext = hit*(s_ext + 1) + (1 - hit)*(s_ext - s_ext/tau_e*dt_)",
    "vs = v + 70",
    "an = 0.01*(10 - vs) / (exp(0.1*(10 - vs)) - 1)",
    "bn = 0.125*exp(-vs/80)",
    "am = 0.1*(25 - vs) / (exp(0.1*(25 - vs)) - 1)",
    "bm = 4*exp(-vs/18)",
    "ah = 0.07*exp(-vs/20)",
    "bh = 1 / (exp(0.1*(30 - vs)) + 1)",
    gate("n", "an", "bn"), gate("m", "am", "bm"), gate("h", "ah", "bh"),
    "iin = 36*n**4*(-82 - v) + 120*m**3*h*(45 - v)",
    "ga = gext*s_ext + gexc",
    "k1 = " + mem("v"),
    "k2 = " + mem("v + dt_*k1/2"),
    "k3 = " + mem("v + dt_*k2/2"),
    "k4 = " + mem("v + dt_*k3"),
    "v = v + dt_*(k1 + 2*k2 + 2*k3 + k4)/6",
    "gexc = gexc*dfe",
    "ginh = ginh*dfi"])
def rk4_decay(tau, dt):
    k = -dt / tau
    return 1 + k + k**2/2 + k**3/6 + k**4/24
ns = dict(gext=p["ext_ns"], tau_e=p["tau_e"], dt_=p["dt"], p_ext=p["p_ext"],
          dfe=rk4_decay(p["tau_e"], p["dt"]), dfi=rk4_decay(p["tau_i"], p["dt"]))
ne, ni = p["ne"], p["ni"]
g = NeuronGroup(ne + ni, eqs, threshold="v > %g" % p["threshold"], refractory=p["lockout"] * msecond,
                namespace=ns)
g.v = -70
g.n, g.m, g.h = 0.32039255, 0.053498849, 0.59612077
g.run_regularly(step, dt=defaultclock.dt, when="start")
# Every source draws te distinct excitatory and ti distinct inhibitory targets.
rng = np.random.default_rng(seed_value)
def targets(lo, count):
    pre = np.arange(lo, lo + count)
    tgt = [np.concatenate([rng.choice(ne, p["te"], replace=False), ne + rng.choice(ni, p["ti"], replace=False)])
           for _ in pre]
    return np.repeat(pre, p["te"] + p["ti"]), np.concatenate(tgt)
syn = []
for lo, count, var, w in ((0, ne, "gexc", p["we"]), (ne, ni, "ginh", p["wi"])):
    s = Synapses(g, g, on_pre="%s_post += %r" % (var, w), namespace=ns)
    i, j = targets(lo, count)
    s.connect(i=i, j=j)
    syn.append(s)
# The magic network collects only objects bound to names.
syn_e, syn_i = syn
mon = SpikeMonitor(g)
run(sim_ms * msecond)
device.build(directory=folder, run=True, compile=True)
print(json.dumps(dict(loop=device._last_run_time, t=[float(x) for x in mon.t / msecond],
                      i=[int(x) for x in mon.i])))
'''


def run_brian(threads, ms, seed, work):
    folder = tempfile.mkdtemp(prefix="cobahh-brian-", dir=work)
    p = dict(dt=DT, ne=NE, ni=NI, te=TARGETS_E, ti=TARGETS_I, we=W_E, wi=W_I, tau_e=TAU_E, tau_i=TAU_I,
             ext_ns=EXT_NS, p_ext=EXT_HZ * DT * 1e-3, threshold=THRESHOLD, lockout=LOCKOUT)
    out = subprocess.run(["/usr/bin/python3", "-c", BRIAN_SCRIPT, str(threads), str(ms), str(seed), folder,
                          json.dumps(p)], capture_output=True, text=True, check=True).stdout
    r = json.loads(out.strip().splitlines()[-1])
    row = dict(sim="brian2", threads=threads, seed=seed, loop=r["loop"] * 1000.0 / ms)
    row.update(stats(np.array(r["t"]), np.array(r["i"], dtype=np.int64), ms))
    return row


def table():
    ms = float(os.environ.get("COBAHH_MS", "1000"))
    threads = [int(t) for t in os.environ.get("COBAHH_THREADS", "1 8").split()]
    seeds = [int(s) for s in os.environ.get("COBAHH_SEEDS", "1 2 3").split()]
    sims = os.environ.get("COBAHH_SIMS", "kelvra kelvra-literal brian2").split()
    binary = os.path.abspath(os.environ.get("COBAHH_KELVRA", "build-bench/src/kelvra"))
    work = os.environ.get("COBAHH_WORK") or tempfile.mkdtemp(prefix="cobahh-")
    os.makedirs(work, exist_ok=True)
    print(f"COBAHH, {NE}+{NI} HH neurons, {TARGETS_E}+{TARGETS_I} targets per source, dt {DT} ms, RK4, "
          f"{ms:g} ms simulated; loop = wall seconds of the stepping loop per simulated second")
    print(f"{'sim':>14} {'threads':>7} {'seed':>5} {'loop s/sim s':>12} {'E Hz':>7} {'I Hz':>7} {'E CV':>6} {'I CV':>6}")
    rows = []
    # Each seed's runs back to back, and a simulator's thread counts next to each other, so
    # that a ratio compares runs of the same minute (the host's speed drifts over a run of
    # this length, at times by half within minutes).
    for seed in seeds:
        for sim in sims:
            for t in threads:
                if sim == "kelvra-literal" and t != max(threads):
                    continue
                if sim == "brian2":
                    r = run_brian(t, ms, seed, work)
                else:
                    r = run_kelvra(binary, t, ms, seed, sim == "kelvra-literal", work)
                rows.append(r)
                print(f"{r['sim']:>14} {r['threads']:>7} {r['seed']:>5} {r['loop']:>12.2f} {r['E Hz']:>7.2f} "
                      f"{r['I Hz']:>7.2f} {r['E CV']:>6.3f} {r['I CV']:>6.3f}", flush=True)
    print("\nmeans over seeds (rates and CVs: mean +- standard deviation over the seeds)")
    keys = sorted({(r["sim"], r["threads"]) for r in rows}, key=lambda k: (sims.index(k[0]), k[1]))
    for sim, t in keys:
        sel = [r for r in rows if r["sim"] == sim and r["threads"] == t]
        def ms_(k):
            v = np.array([r[k] for r in sel])
            return f"{v.mean():.3f} +- {v.std(ddof=1) if len(v) > 1 else 0.0:.3f}"
        print(f"{sim:>14} {t:>7} loop {np.mean([r['loop'] for r in sel]):.2f}  E Hz {ms_('E Hz')}  "
              f"I Hz {ms_('I Hz')}  E CV {ms_('E CV')}  I CV {ms_('I CV')}")
    loop = {k: np.mean([r["loop"] for r in rows if (r["sim"], r["threads"]) == k]) for k in keys}
    print("\nratios of the mean loops")
    for t in threads:
        if ("kelvra", t) in loop and ("brian2", t) in loop:
            print(f"{t:>3} threads: brian2 / kelvra {loop[('brian2', t)] / loop[('kelvra', t)]:.1f}")
    lo, hi = min(threads), max(threads)
    if lo != hi and ("kelvra", lo) in loop and ("kelvra", hi) in loop:
        print(f"kelvra {lo} / {hi} threads {loop[('kelvra', lo)] / loop[('kelvra', hi)]:.1f}")
        # The same seed's two runs, seconds apart.
        pair = {(r["seed"], r["threads"]): r["loop"] for r in rows if r["sim"] == "kelvra"}
        each = [pair[(sd, lo)] / pair[(sd, hi)] for sd in seeds if (sd, lo) in pair and (sd, hi) in pair]
        print(f"kelvra {lo} / {hi} threads, seed by seed: " + ", ".join(f"{x:.1f}" for x in each) +
              f" (mean {np.mean(each):.1f})")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "table":
        table()
    else:
        print(__doc__)
