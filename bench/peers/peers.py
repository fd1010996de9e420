"""Kelvra's classical LIF model and Brian2's C++ standalone mode on one benchmark network.

80 % excitatory (AMPA) and 20 % inhibitory (GABA) conductance-based LIF neurons with
exponential synapses, each neuron with about 1000 random targets, external AMPA input at
2400 Hz drawn per neuron and step, dt 0.1 ms. Both simulators step the same discrete
model (Kelvra's; see bench/README.md), so their rates must agree within seed spread.

    peers.py table               run every selected row and print the table
    peers.py conf N DIR [MS]     only write Kelvra's network.conf and network.pro for N neurons
    peers.py coba-conf DIR [MS]  the same for the COBA network

A second network, COBA (Brette et al. 2007, after Vogels and Abbott 2005): 3200 + 800
neurons, 2 % connectivity, exponential conductances (5 ms, 0 mV, +6 nS; 10 ms, -80 mV,
+67 nS), self-sustained after an external kick in its first 50 ms; rows "coba".

Selection by environment: PEERS_NETS ("ei coba"), PEERS_COBA_SEEDS (one COBA row per seed,
"1 2 3"), PEERS_COBA_MS (simulated ms of a COBA row, 1000), PEERS_SIZES ("10000 50000 100000"), PEERS_THREADS ("1 4 8"),
PEERS_SIMS ("kelvra brian2"), PEERS_MS (simulated ms, 1000), PEERS_SHORT (Kelvra rows that
simulate less, "N:threads:ms ...", loop time scaled to one simulated second; none by default),
PEERS_KELVRA (binary), PEERS_WORK (work folder), PEERS_SEEDS (one row per seed, "4242"),
PEERS_ROUNDS (each row's simulators run in turn this many times, 1). Every configuration's
Kelvra and Brian2 rows run back to back; a last table gives the median loop of each and
their ratio.
"""
import json
import math
import os
import re
import shutil
import subprocess
import sys
import threading
import time

import numpy as np

# Connection probability per size: about 1000 targets per neuron at every size.
PROBABILITY = {10000: 0.1, 20000: 0.05, 50000: 0.02, 100000: 0.01}

# Populations: size share, C (nF), Taum (ms), external efficacy (nS), recurrent
# efficacies onto Exc and Inh (nS), receptor of its projections.
POPS = [
    ("Exc", 0.8, 0.5, 20.0, 2.1, 0.1, 0.1, "AMPA"),
    ("Inh", 0.2, 0.2, 10.0, 1.62, 1.3, 1.0, "GABA"),
]
REST, RESET, THRESHOLD, REFRACTORY = -70.0, -55.0, -50.0, 2.0  # mV, ms
VREV_AMPA, VREV_GABA, TAU_AMPA, TAU_GABA = 0.0, -70.0, 2.0, 5.0
EXT_RATE = 2400.0  # Hz per neuron
DT = 0.1  # ms


def sizes_of(n):
    ne = n * 4 // 5
    return ne, n - ne


def probability(n):
    return PROBABILITY.get(n, 1000.0 / n)


def population_text(name, size, cm, taum, rest, reset, threshold, refractory, ampa, gaba, rcp, p, effs):
    """One population of network.conf: its AMPA receptor (tau, rev, FreqExt, MeanExtEff),
    its GABA receptor (tau, rev) and its projections onto Exc and Inh through rcp."""
    tau_a, rev_a, freq, ext = ampa
    return (f"NeuralPopulation: {name}\nN={size}\nC={cm}\nTaum={taum}\nRestPot={rest}\nResetPot={reset}\n"
            f"Threshold={threshold}\nRefactoryPeriod={refractory:g}\n"
            f"Receptor: AMPA\nTau={tau_a}\nRevPot={rev_a}\nFreqExt={freq}\nMeanExtEff={ext}\n"
            f"MeanExtCon=1\nEndReceptor\n"
            f"Receptor: GABA\nTau={gaba[0]}\nRevPot={gaba[1]}\nFreqExt=0\nEndReceptor\n"
            f"TargetPopulation: Exc\nTargetReceptor={rcp}\nConnectivity={p}\nMeanEff={effs[0]}\n"
            f"EndTargetPopulation\n"
            f"TargetPopulation: Inh\nTargetReceptor={rcp}\nConnectivity={p}\nMeanEff={effs[1]}\n"
            f"EndTargetPopulation\nEndNeuralPopulation\n\n")


def write_files(folder, conf, seed, events):
    """network.conf, and network.pro with the seed, the events and one spike record."""
    pro = (f"DefineMacro\nRandomSeeds {seed} EndRandomSeeds\nEndDefineMacro\n\n{events}\n"
           "OutControl\nFileName: spikes.dat\nType: Spike\npopulation: AllPopulation\nEndOutputFile\n"
           "EndOutControl\n")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "network.conf"), "w") as f:
        f.write(conf)
    with open(os.path.join(folder, "network.pro"), "w") as f:
        f.write(pro)


def write_kelvra_files(n, folder, ms, seed):
    p = probability(n)
    conf = "".join(population_text(name, size, cm, taum, REST, RESET, THRESHOLD, REFRACTORY,
                                   (TAU_AMPA, VREV_AMPA, EXT_RATE, ext), (TAU_GABA, VREV_GABA), rcp, p, (eff_e, eff_i))
                   for (name, _, cm, taum, ext, eff_e, eff_i, rcp), size in zip(POPS, sizes_of(n)))
    write_files(folder, conf, seed,
                f"EventTime {ms} Type=ChangeExtFreq Population: Exc Receptor: AMPA FreqExt={EXT_RATE} EndEvent\n")


# The start of both Brian2 scripts: arguments, device, threads, time step, seed.
BRIAN_HEAD = r"""
import json, os, sys
import numpy as np
from brian2 import *

threads, sim_ms, seed_value, folder = int(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
p = json.loads(sys.argv[5])
set_device("cpp_standalone", directory=folder, build_on_run=False)
# One thread is the serial code, without OpenMP.
prefs.devices.cpp_standalone.openmp_threads = threads if threads > 1 else 0
prefs.devices.cpp_standalone.extra_make_args_unix = ["-j8"]
prefs.devices.cpp_standalone.run_cmd_unix = ["/usr/bin/time", "-v", "-o", "time.txt", "./main"]
defaultclock.dt = p["dt"] * msecond
seed(seed_value)


def connect(s, k, own):
    # k distinct random targets per source; onto its own population without self-connections.
    if own:
        s.connect(j=f"(i + 1 + k) % N_post for k in sample(N_post - 1, size={k})")
    else:
        s.connect(j=f"k for k in sample(N_post, size={k})")


def stamp(mark):
    # Prints the seconds since the start of the compiled program when it gets here.
    device.insert_code("main", "{ struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t); std::cout << \"" + mark +
                       " \" << (t.tv_sec - peers_t0.tv_sec) + 1e-9 * (t.tv_nsec - peers_t0.tv_nsec) << std::endl; }")
"""


# COBA: membrane (C nF, Taum ms, rest = reset, threshold, refractory), receptors, weights
# (nS), the kick. Kelvra's step: the synaptic currents with the potential at the start of
# the step, the leak integrated exactly (potential shown at 0 mV in the crossing step, then
# held at the reset), one step from a spike to its conductance, external AMPA events drawn
# per neuron and step into the same 5 ms conductance as the recurrent ones.
COBA = dict(N=4000, C=0.2, taum=20.0, rest=-60.0, reset=-60.0, threshold=-50.0, refractory=5.0,
            tau_e=5.0, rev_e=0.0, tau_i=10.0, rev_i=-80.0, w_e=6.0, w_i=67.0, p=0.02,
            kick_hz=1000.0, kick_ns=6.0, kick_ms=50.0)


def write_coba_files(folder, ms, seed):
    c = COBA
    conf = "".join(population_text(name, size, c["C"], c["taum"], c["rest"], c["reset"], c["threshold"], c["refractory"],
                                   (c["tau_e"], c["rev_e"], f"{c['kick_hz']:g}", c["kick_ns"]), (c["tau_i"], c["rev_i"]),
                                   rcp, c["p"], (w, w))
                   for (name, rcp, w), size in zip((("Exc", "AMPA", c["w_e"]), ("Inh", "GABA", c["w_i"])),
                                                   sizes_of(c["N"])))
    # The kick ends after kick_ms; the last event sets the length of the run.
    events = "".join(f"EventTime {c['kick_ms']:g} Type=ChangeExtFreq Population: {pop} Receptor: AMPA FreqExt=0 "
                     "EndEvent\n" for pop in ("Exc", "Inh"))
    write_files(folder, conf, seed,
                f"{events}EventTime {ms} Type=ChangeExtFreq Population: Exc Receptor: AMPA FreqExt=0 EndEvent\n")


# Brian2 runs the benchmark's own equations (its COBA example, with Kelvra's start and
# kick): dv/dt = (gL (El - v) + ge (Ee - v) + gi (Ei - v)) / C, ge and gi decaying
# exponentially and raised by the weight at a spike, forward Euler (the cheapest of
# Brian2's methods; at dt 0.1 ms it differs from Kelvra's step, which integrates the leak
# exactly and holds the synaptic currents over the step, by terms of order dt / taum).
# What else differs: Kelvra bounds the drive by dVmax; Brian2 resets at the crossing
# step (Kelvra shows 0 mV there) and is refractory for 5 ms (Kelvra: 51 steps, 5.1 ms). In both a spike reaches its targets in
# the next step, both start at -70 mV with closed conductances, draw fixed out-degrees
# (64 Exc and 16 Inh targets, no self-connections) and kick every neuron with its own
# external events (kick_hz, +kick_ns into ge) drawn per step during the first kick_ms.
BRIAN_COBA = BRIAN_HEAD + r"""
Cm, gL = p["C"] * nfarad, p["C"] / p["taum"] * usiemens
El, Vt, Vr = p["rest"] * mvolt, p["threshold"] * mvolt, p["reset"] * mvolt
Ee, Ei, taue, taui = p["rev_e"] * mvolt, p["rev_i"] * mvolt, p["tau_e"] * msecond, p["tau_i"] * msecond
eqs = '''
dv/dt = (gL*(El - v) + ge*(Ee - v) + gi*(Ei - v))/Cm : volt (unless refractory)
dge/dt = -ge/taue : siemens
dgi/dt = -gi/taui : siemens
'''
ne, ni = p["sizes"]
P = NeuronGroup(ne + ni, eqs, threshold="v > Vt", reset="v = Vr", refractory=p["refractory"] * msecond,
                method="euler")
P.v = -70 * mvolt
p_kick, g_kick, t_kick = p["kick_hz"] * p["dt"] * 0.001, p["kick_ns"] * nsiemens, p["kick_ms"] * msecond
kick = P.run_regularly("ge += g_kick*int(rand() < p_kick)", when="start")
device.insert_code("before_start", "struct timespec peers_t0; clock_gettime(CLOCK_MONOTONIC, &peers_t0);")
Pe, Pi = P[:ne], P[ne:]
syns = []
for src, var, w in ((Pe, "ge", p["w_e"]), (Pi, "gi", p["w_i"])):
    for b, (lo, size) in enumerate(((0, ne), (ne, ni))):
        s = Synapses(src, P[lo:lo + size], on_pre=f"{var}_post += {w!r}*nsiemens")
        connect(s, p["targets"][b], (src is Pe) == (b == 0))
        syns.append(s)
stamp("peers-built")
mons = [SpikeMonitor(Pe, record=False), SpikeMonitor(Pi, record=False)]
net = Network(P, *syns, *mons)
# The kick runs in the first part only, so that it costs nothing afterwards.
net.run(t_kick)
kick.active = False
net.run(sim_ms * msecond - t_kick)
stamp("peers-ran")
device.build(directory=folder, compile=True, run=True, with_output=False)
with open(os.path.join(folder, "results", "stdout.txt")) as f:
    text = f.read()
built, ran = (float(text.split(mark)[1].split()[0]) for mark in ("peers-built ", "peers-ran "))
print(json.dumps(dict(build=built, loop=ran - built, spikes=[int(m.num_spikes) for m in mons])))
"""


def run_brian_coba(threads, ms, work, seed):
    sizes = sizes_of(COBA["N"])
    # Kelvra's out-degree, ceil(size x p) distinct targets.
    targets = [math.ceil(size * float(np.float32(COBA["p"]))) for size in sizes]
    return brian_row(BRIAN_COBA, "brian_coba.py", os.path.join(work, f"brian2-coba-{threads}"), COBA["N"], threads, ms,
                     work, seed, dict(COBA, dt=DT, sizes=sizes, targets=targets), f"COBA, {threads} threads")


def brian_row(text, name, folder, n, threads, ms, work, seed, params, what):
    """Runs one Brian2 script (written to work/name) in its project folder; returns its row."""
    os.makedirs(work, exist_ok=True)
    script = os.path.join(work, name)
    with open(script, "w") as f:
        f.write(text)
    out = subprocess.run([sys.executable, script, str(threads), str(ms), str(seed), folder, json.dumps(params)],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"brian2 failed for {what}:\n{out.stderr[-3000:]}")
    r = json.loads(out.stdout.strip().splitlines()[-1])
    # The results hold every synapse (1.5 GB at 100 000 neurons); the next build makes the folder again.
    shutil.rmtree(os.path.join(folder, "results"), ignore_errors=True)
    return dict(sim="brian2", n=n, threads=threads, ms=ms, build=r["build"], log=float("nan"),
                loop=r["loop"] * 1000.0 / ms, mem=peak_mb(os.path.join(folder, "time.txt")), spikes=r["spikes"])


def peak_mb(time_file):
    with open(time_file) as f:
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
    return int(m.group(1)) / 1024.0 if m else float("nan")


def run_kelvra(binary, n, threads, ms, work, seed, coba=False):
    """Runs Kelvra; times its phases from the arrival of its progress lines."""
    folder = os.path.join(work, f"kelvra-{'coba' if coba else n}-{threads}")
    shutil.rmtree(folder, ignore_errors=True)
    if coba:
        write_coba_files(folder, ms, seed)
    else:
        write_kelvra_files(n, folder, ms, seed)
    cmd = ["/usr/bin/time", "-v", "-o", "time.txt", "stdbuf", "-oL", binary, "-nmodel", "LIF", "-t", str(threads)]
    start = time.monotonic()
    proc = subprocess.Popen(cmd, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    stderr = []
    reader = threading.Thread(target=lambda: stderr.append(proc.stderr.read()))
    reader.start()
    stamps = {}
    loop = None
    pending = b""
    # Lines end in "\n" or, for progress lines, "\r"; each is stamped when it arrives.
    while True:
        chunk = proc.stdout.read1(65536)
        if not chunk:
            break
        now = time.monotonic() - start
        pending += chunk
        parts = re.split(rb"[\r\n]", pending)
        pending = parts.pop()
        for line in parts:
            text = line.decode(errors="replace")
            for key, mark in (("built", "time step:"), ("log", "write log information"),
                              ("logged", "start processing")):
                if mark in text and key not in stamps:
                    stamps[key] = now
            # The loop's wall time, from the summary line at the end of the repeat.
            m = re.search(r"run summary: \d+ steps, ([0-9.eE+-]+) s wall", text)
            if m:
                loop = float(m.group(1))
    proc.wait()
    reader.join()
    if proc.returncode != 0:
        raise RuntimeError(f"kelvra failed in {folder}: {b''.join(stderr).decode(errors='replace')}")
    ne = sizes_of(n)[0]
    ids = np.loadtxt(os.path.join(folder, "spikes.dat"), usecols=1, ndmin=1, dtype=np.int64) \
        if os.path.getsize(os.path.join(folder, "spikes.dat")) else np.zeros(0, dtype=np.int64)
    counts = [int(np.sum(ids < ne)), int(np.sum(ids >= ne))]
    row = dict(sim="kelvra", n=n, threads=threads, ms=ms, build=stamps.get("built", float("nan")),
               log=stamps.get("logged", float("nan")) - stamps.get("log", float("nan")),
               loop=(loop if loop is not None else float("nan")) * 1000.0 / ms,
               mem=peak_mb(os.path.join(folder, "time.txt")), spikes=counts)
    # The log is only needed for its timing; at 100 000 neurons it is 1.6 GB.
    os.remove(os.path.join(folder, "network.log"))
    return row


BRIAN_SCRIPT = BRIAN_HEAD + r'''

# Kelvra's step, unit-free (mV, ms, nS, nF): external input, membrane step with the drive
# held over the step, clamp, threshold, refractory counter, per-source gating.
step = """
ext = int(rand() < p_ext)
s_ext = ext*(s_ext + 1) + (1 - ext)*s_ext*dfA
r = inrf
hold = int(cnt < RfPed)
dv = clip(((gext*s_ext + ge)*(EA - v) + gi*(EG - v) + 1000*El*gL)*0.001/Cm, -dVmax, dVmax)
vi = df*v + ef*dv
cross = (1 - r)*int(vi > Vth)
v = r*(hold*int(cnt != 0)*Vreset + (1 - hold)*v) + (1 - r)*(1 - cross)*vi
spk = r*hold*int(cnt == SpiDy) + cross*int(SpiDy == 0)
cnt = r*hold*(cnt + 1) + cross
inrf = r*hold + cross
inc = 1 + (1 - dfs)*s_src
s_src = spk*(s_src + 1) + (1 - spk)*s_src*dfs
ge = ge*dfA
gi = gi*dfG
"""
model = """
v : 1
s_ext : 1
ge : 1
gi : 1
s_src : 1
inc : 1
cnt : integer
inrf : integer
spk : integer
"""
groups = []
for pop in p["pops"]:
    g = NeuronGroup(pop["N"], model, threshold="spk > 0", reset="", name=pop["name"],
                    namespace=dict(p_ext=p["p_ext"], dfA=p["dfA"], dfG=p["dfG"], RfPed=p["RfPed"],
                                   SpiDy=p["SpiDy"], gext=pop["gext"], EA=p["EA"], EG=p["EG"], El=p["El"],
                                   gL=pop["gL"], Cm=pop["Cm"], dVmax=pop["dVmax"], df=pop["df"], ef=pop["ef"],
                                   Vth=p["Vth"], Vreset=p["Vreset"], dfs=pop["dfs"]))
    g.v = p["v0"]
    g.run_regularly(step, when="start")
    groups.append(g)
device.insert_code("before_start", "struct timespec peers_t0; clock_gettime(CLOCK_MONOTONIC, &peers_t0);")
target_var = {"AMPA": "ge", "GABA": "gi"}
syns = []
for a, pa in enumerate(p["pops"]):
    for b, pb in enumerate(p["pops"]):
        w = pa["eff"][b]
        s = Synapses(groups[a], groups[b], on_pre=f"{target_var[pa['rcp']]}_post += {w!r}*inc_pre",
                     name=f"syn_{pa['name']}_{pb['name']}")
        connect(s, pa["targets"][b], a == b)
        syns.append(s)
stamp("peers-built")
mons = [SpikeMonitor(g, record=False) for g in groups]
net = Network(*groups, *syns, *mons)
net.run(sim_ms * msecond)
device.build(directory=folder, compile=True, run=True, with_output=False)
with open(os.path.join(folder, "results", "stdout.txt")) as f:
    built = float(f.read().split("peers-built ")[1].split()[0])
print(json.dumps(dict(build=built, loop=device._last_run_time, spikes=[int(np.sum(m.count[:])) for m in mons],
                      synapses=int(sum(len(s) for s in syns)))))
'''


def f32(x):
    return float(np.float32(x))


def brian_params(n):
    """Kelvra's derived per-neuron constants, in single precision as Kelvra computes them."""
    dt = np.float32(DT)
    p = probability(n)
    sizes = sizes_of(n)
    pops = []
    for (name, _, cm, taum, ext, eff_e, eff_i, rcp), size in zip(POPS, sizes):
        cm32, taum32 = np.float32(cm), np.float32(taum)
        df = np.float32(np.exp(np.float32(-dt / taum32), dtype=np.float32))
        ef = np.float32((np.float32(1) - df) * taum32)
        dvmax = np.float32((np.float32(THRESHOLD) - np.float32(VREV_GABA)) / ef)
        targets = []
        for other_size, other_name in zip(sizes, [q[0] for q in POPS]):
            c = math.ceil(other_size * float(np.float32(p)))
            if other_name == name and c == other_size:
                c -= 1
            targets.append(c)
        pops.append(dict(name=name, N=size, Cm=float(cm32), gL=f32(cm32 / taum32), df=float(df), ef=float(ef),
                         dVmax=float(dvmax), gext=f32(np.float32(ext) * np.float32(1)),
                         eff=[f32(np.float32(eff_e)), f32(np.float32(eff_i))], rcp=rcp, targets=targets,
                         dfs=f32(np.exp(np.float32(-dt / np.float32(TAU_AMPA if rcp == "AMPA" else TAU_GABA)),
                                        dtype=np.float32))))
    # RfPed counts steps as the configuration reader converts the period: floor(T/dt) + 1.
    return dict(dt=DT, pops=pops, p_ext=f32(np.float32(EXT_RATE) * dt * np.float32(0.001)),
                dfA=f32(np.exp(np.float32(-dt / np.float32(TAU_AMPA)), dtype=np.float32)),
                dfG=f32(np.exp(np.float32(-dt / np.float32(TAU_GABA)), dtype=np.float32)),
                RfPed=int(np.floor(np.float32(REFRACTORY) / dt)) + 1, SpiDy=0, EA=VREV_AMPA, EG=VREV_GABA,
                El=REST, Vth=THRESHOLD, Vreset=RESET, v0=-70.0)


def run_brian(n, threads, ms, work, seed):
    # One project folder per size and thread count: make only recompiles the files whose
    # text changed and does not see a changed header, so a folder must not be reused for
    # another thread count (the thread count sizes per-thread arrays).
    return brian_row(BRIAN_SCRIPT, "brian_net.py", os.path.join(work, f"brian2-{n}-{threads}"), n, threads, ms, work,
                     seed, brian_params(n), f"{n} neurons, {threads} threads")


def fmt(v, form):
    if isinstance(v, float) and math.isnan(v):
        return "-".rjust(int(form.split(".")[0]))
    return format(v, form)


def print_header():
    print(f"{'net':>4} {'neurons':>8} {'simulator':>9} {'threads':>7} {'sim ms':>6} {'build s':>8} {'log s':>7} "
          f"{'loop s/sim s':>12} {'peak MB':>8} {'E spikes':>9} {'I spikes':>9} {'E Hz':>6} {'I Hz':>6} "
          f"{'seed':>6} {'load':>5}",
          flush=True)


def print_row(r):
    ne, ni = sizes_of(r["n"])
    sec = r["ms"] / 1000.0
    print(f"{r['net']:>4} {r['n']:>8} {r['sim']:>9} {r['threads']:>7} {r['ms']:>6g} {fmt(r['build'], '8.2f')} "
          f"{fmt(r['log'], '7.2f')} {fmt(r['loop'], '12.2f')} {fmt(r['mem'], '8.0f')} {r['spikes'][0]:>9} "
          f"{r['spikes'][1]:>9} {r['spikes'][0] / ne / sec:>6.2f} {r['spikes'][1] / ni / sec:>6.2f} "
          f"{r['seed']:>6} {r['load']:>5.1f}",
          flush=True)


def table():
    sizes = [int(x) for x in os.environ.get("PEERS_SIZES", "10000 50000 100000").split()]
    threads = [int(x) for x in os.environ.get("PEERS_THREADS", "1 4 8").split()]
    sims = os.environ.get("PEERS_SIMS", "kelvra brian2").split()
    ms = float(os.environ.get("PEERS_MS", "1000"))
    seeds = [int(x) for x in os.environ.get("PEERS_SEEDS", "4242").split()]
    short = {}
    # Rows of Kelvra that simulate less, on request (every row simulates PEERS_MS by default: a
    # short row also weighs the first steps' transient more).
    for item in os.environ.get("PEERS_SHORT", "").split():
        n, t, m = item.split(":")
        short[(int(n), int(t))] = float(m)
    here = os.path.dirname(os.path.abspath(__file__))
    binary = os.environ.get("PEERS_KELVRA", os.path.join(here, "..", "..", "build-bench", "src", "kelvra"))
    work = os.path.abspath(os.environ.get("PEERS_WORK", os.path.join(here, "..", "..", "build-bench", "peers")))
    os.makedirs(work, exist_ok=True)
    print(f"dt {DT} ms; 80 % Exc (AMPA), 20 % Inh (GABA); ~1000 targets per neuron; external AMPA {EXT_RATE:g} Hz; "
          f"seeds {' '.join(map(str, seeds))}", flush=True)
    print_header()
    nets = os.environ.get("PEERS_NETS", "ei coba").split()
    rounds = int(os.environ.get("PEERS_ROUNDS", "1"))
    # The machine's speed changes within minutes: each configuration's simulators run back
    # to back (in turn, round after round), so that a ratio compares runs minutes apart at most.
    loops = {}

    def run(net, n, t, seed):
        for _ in range(rounds):
            for sim in sims:
                load = os.getloadavg()[0]  # the machine is shared: say how busy it was
                if net == "ei":
                    m = short.get((n, t), ms) if sim == "kelvra" else ms
                    row = (run_kelvra(os.path.abspath(binary), n, t, int(m), work, seed) if sim == "kelvra" else
                           run_brian(n, t, m, work, seed))
                else:
                    row = (run_kelvra(os.path.abspath(binary), n, t, int(coba_ms), work, seed, coba=True)
                           if sim == "kelvra" else run_brian_coba(t, coba_ms, work, seed))
                row.update(net=net, seed=seed, load=load)
                print_row(row)
                loops.setdefault((net, n, t), {}).setdefault(sim, []).append(row["loop"])

    for n in sizes if "ei" in nets else []:
        for t in threads:
            for seed in seeds:
                run("ei", n, t, seed)
    coba_ms = float(os.environ.get("PEERS_COBA_MS", "1000"))
    if "coba" in nets:
        for t in threads:
            for seed in [int(x) for x in os.environ.get("PEERS_COBA_SEEDS", "1 2 3").split()]:
                run("coba", COBA["N"], t, seed)
    if "kelvra" in sims and "brian2" in sims:
        print(f"\n{'net':>4} {'neurons':>8} {'threads':>7} {'kelvra':>8} {'brian2':>8} {'ratio':>6}   "
              "(median loop s/sim s over rows and rounds)")
        for (net, n, t), by in loops.items():
            k, b = float(np.median(by["kelvra"])), float(np.median(by["brian2"]))
            print(f"{net:>4} {n:>8} {t:>7} {k:>8.3f} {b:>8.3f} {b / k:>6.1f}", flush=True)


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "conf":
        write_kelvra_files(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 1000,
                           int(os.environ.get("PEERS_SEEDS", "4242").split()[0]))
    elif len(sys.argv) >= 3 and sys.argv[1] == "coba-conf":
        write_coba_files(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 1000,
                         int(os.environ.get("PEERS_COBA_SEEDS", "1").split()[0]))
    elif len(sys.argv) == 2 and sys.argv[1] == "table":
        table()
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
