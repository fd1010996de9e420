"""Kelvra's classical LIF model and Brian2's C++ standalone mode on one benchmark network.

80 % excitatory (AMPA) and 20 % inhibitory (GABA) conductance-based LIF neurons with
exponential synapses, each neuron with about 1000 random targets, external AMPA input at
2400 Hz drawn per neuron and step, dt 0.1 ms. Both simulators step the same discrete
model (Kelvra's; see bench/README.md), so their rates must agree within seed spread.

    peers.py table               run every selected row and print the table
    peers.py conf N DIR [MS]     only write Kelvra's network.conf and network.pro for N neurons

Selection by environment: PEERS_SIZES ("10000 50000 100000"), PEERS_THREADS ("1 4 8"),
PEERS_SIMS ("kelvra brian2"), PEERS_MS (simulated ms, 1000), PEERS_SHORT (Kelvra rows that
simulate less, "N:threads:ms ...", loop time scaled to one simulated second; by default
"50000:1:300 50000:4:500 100000:1:150 100000:4:300"; "" for none),
PEERS_KELVRA (binary), PEERS_WORK (work folder), PEERS_SEEDS (one row per seed, "4242").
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


def write_kelvra_files(n, folder, ms, seed):
    p = probability(n)
    sizes = sizes_of(n)
    conf = []
    for (name, _, cm, taum, ext, eff_e, eff_i, rcp), size in zip(POPS, sizes):
        conf.append(
            f"NeuralPopulation: {name}\nN={size}\nC={cm}\nTaum={taum}\nRestPot={REST}\nResetPot={RESET}\n"
            f"Threshold={THRESHOLD}\nRefactoryPeriod={REFRACTORY:g}\n"
            f"Receptor: AMPA\nTau={TAU_AMPA}\nRevPot={VREV_AMPA}\nFreqExt={EXT_RATE}\nMeanExtEff={ext}\n"
            f"MeanExtCon=1\nEndReceptor\n"
            f"Receptor: GABA\nTau={TAU_GABA}\nRevPot={VREV_GABA}\nFreqExt=0\nEndReceptor\n"
            f"TargetPopulation: Exc\nTargetReceptor={rcp}\nConnectivity={p}\nMeanEff={eff_e}\n"
            f"EndTargetPopulation\n"
            f"TargetPopulation: Inh\nTargetReceptor={rcp}\nConnectivity={p}\nMeanEff={eff_i}\n"
            f"EndTargetPopulation\nEndNeuralPopulation\n\n")
    pro = (f"DefineMacro\nRandomSeeds {seed} EndRandomSeeds\nEndDefineMacro\n\n"
           f"EventTime {ms} Type=ChangeExtFreq Population: Exc Receptor: AMPA FreqExt={EXT_RATE} EndEvent\n\n"
           "OutControl\nFileName: spikes.dat\nType: Spike\npopulation: AllPopulation\nEndOutputFile\n"
           "EndOutControl\n")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "network.conf"), "w") as f:
        f.write("".join(conf))
    with open(os.path.join(folder, "network.pro"), "w") as f:
        f.write(pro)


def peak_mb(time_file):
    with open(time_file) as f:
        m = re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read())
    return int(m.group(1)) / 1024.0 if m else float("nan")


def run_kelvra(binary, n, threads, ms, work, seed):
    """Runs Kelvra; times its phases from the arrival of its progress lines."""
    folder = os.path.join(work, f"kelvra-{n}-{threads}")
    shutil.rmtree(folder, ignore_errors=True)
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


BRIAN_SCRIPT = r'''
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
        c = pa["targets"][b]
        if a == b:  # no self-connections: the other N - 1 neurons are the candidates
            s.connect(j=f"(i + 1 + k) % N_post for k in sample(N_post - 1, size={c})")
        else:
            s.connect(j=f"k for k in sample(N_post, size={c})")
        syns.append(s)
device.insert_code("main", r"""{ struct timespec t; clock_gettime(CLOCK_MONOTONIC, &t);
  std::cout << "peers-built " << (t.tv_sec - peers_t0.tv_sec) + 1e-9 * (t.tv_nsec - peers_t0.tv_nsec) << std::endl; }""")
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
    folder = os.path.join(work, f"brian2-{n}-{threads}")
    os.makedirs(work, exist_ok=True)
    script = os.path.join(work, "brian_net.py")
    with open(script, "w") as f:
        f.write(BRIAN_SCRIPT)
    params = brian_params(n)
    out = subprocess.run([sys.executable, script, str(threads), str(ms), str(seed), folder, json.dumps(params)],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError(f"brian2 failed for {n} neurons, {threads} threads:\n{out.stderr[-3000:]}")
    r = json.loads(out.stdout.strip().splitlines()[-1])
    # The results hold every synapse (1.5 GB at 100 000 neurons); the next build makes the folder again.
    shutil.rmtree(os.path.join(folder, "results"), ignore_errors=True)
    return dict(sim="brian2", n=n, threads=threads, ms=ms, build=r["build"], log=float("nan"),
                loop=r["loop"] * 1000.0 / ms, mem=peak_mb(os.path.join(folder, "time.txt")), spikes=r["spikes"])


def fmt(v, form):
    if isinstance(v, float) and math.isnan(v):
        return "-".rjust(int(form.split(".")[0]))
    return format(v, form)


def print_header():
    print(f"{'neurons':>8} {'simulator':>9} {'threads':>7} {'sim ms':>6} {'build s':>8} {'log s':>7} "
          f"{'loop s/sim s':>12} {'peak MB':>8} {'E spikes':>9} {'I spikes':>9} {'E Hz':>6} {'I Hz':>6} "
          f"{'seed':>6} {'load':>5}",
          flush=True)


def print_row(r):
    ne, ni = sizes_of(r["n"])
    sec = r["ms"] / 1000.0
    print(f"{r['n']:>8} {r['sim']:>9} {r['threads']:>7} {r['ms']:>6g} {fmt(r['build'], '8.2f')} "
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
    # Kelvra's slow rows simulate less by default, so that the whole table takes about 35 minutes.
    for item in os.environ.get("PEERS_SHORT", "50000:1:300 50000:4:500 100000:1:150 100000:4:300").split():
        n, t, m = item.split(":")
        short[(int(n), int(t))] = float(m)
    here = os.path.dirname(os.path.abspath(__file__))
    binary = os.environ.get("PEERS_KELVRA", os.path.join(here, "..", "..", "build-bench", "src", "kelvra"))
    work = os.path.abspath(os.environ.get("PEERS_WORK", os.path.join(here, "..", "..", "build-bench", "peers")))
    os.makedirs(work, exist_ok=True)
    print(f"dt {DT} ms; 80 % Exc (AMPA), 20 % Inh (GABA); ~1000 targets per neuron; external AMPA {EXT_RATE:g} Hz; "
          f"seeds {' '.join(map(str, seeds))}", flush=True)
    print_header()
    for n in sizes:
        for sim in sims:
            for t in threads:
                for seed in seeds:
                    load = os.getloadavg()[0]  # the machine is shared: say how busy it was
                    m = short.get((n, t), ms) if sim == "kelvra" else ms
                    if sim == "kelvra":
                        row = run_kelvra(os.path.abspath(binary), n, t, int(m), work, seed)
                    else:
                        row = run_brian(n, t, m, work, seed)
                    row["seed"] = seed
                    row["load"] = load
                    print_row(row)


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "conf":
        write_kelvra_files(int(sys.argv[2]), sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else 1000,
                           int(os.environ.get("PEERS_SEEDS", "4242").split()[0]))
    elif len(sys.argv) == 2 and sys.argv[1] == "table":
        table()
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
