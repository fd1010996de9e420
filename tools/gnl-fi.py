#!/usr/bin/python3
"""f-I curve of one Hodgkin-Huxley neuron of the general model (-nmodel HH), per solver
and time step, against a converged reference (RK4 at 0.001 ms) and, with --brian, against
Brian2 integrating the same equations with its RK4 at 0.01 ms.

  /usr/bin/python3 tools/gnl-fi.py [--brian] [--plot docs/gnl-fi.png] [build/src/kelvra]

Rates are 1 / mean interspike interval of the spikes between 200 and 1200 ms (threshold
-20 mV, lockout 3 ms); 0 with fewer than two spikes there.
Needs python3-numpy, and python3-brian and python3-matplotlib for the options.
"""
import os
import subprocess
import sys
import tempfile

CURRENTS = [5, 7.5, 10, 20, 40, 80]  # nA
CONF = """NeuralPopulation: H
N=1
C=1
Taum=10
RestPot=-70
ResetPot=-70
Threshold=-20
RefactoryPeriod=3
EndNeuralPopulation
"""
PRO = """EventTime 0 Type=ChangeMembraneNoise Population: H GaussMean={current} GaussSTD=0 EndEvent
EventTime 1200 Type=ChangeMembraneNoise Population: H GaussMean=0 GaussSTD=0 EndEvent
OutControl
FileName: s.dat Type: Spike population: AllPopulation EndOutputFile
EndOutControl
"""


def kelvra_times(binary, current, dt, solver):
    with tempfile.TemporaryDirectory() as d:
        open(os.path.join(d, "network.conf"), "w").write(CONF)
        open(os.path.join(d, "network.pro"), "w").write(PRO.format(current=current))
        subprocess.run([binary, "-nmodel", "HH", "-dt", str(dt), "-s", solver], cwd=d, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return [float(line.split()[0]) for line in open(os.path.join(d, "s.dat"))]


def kelvra_rate(binary, current, dt, solver):
    return rate(kelvra_times(binary, current, dt, solver))


def rate(times):
    window = [t for t in times if 0.2 <= t < 1.2]
    return (len(window) - 1) / (window[-1] - window[0]) if len(window) > 1 else 0.0


def brian_trains():
    import brian2 as b2
    b2.prefs.codegen.target = "numpy"
    b2.defaultclock.dt = 0.01 * b2.ms
    eqs = """
    dv/dt = (gl*(El - v) + I + gk*n**4*(Ek - v) + gna*m**3*h*(Ena - v)) / Cm : volt
    dn/dt = an*(1 - n) - bn*n : 1
    dm/dt = am*(1 - m) - bm*m : 1
    dh/dt = ah*(1 - h) - bh*h : 1
    vs = (v + 70*mV) / mV : 1
    an = 0.01*(10 - vs) / (exp(0.1*(10 - vs)) - 1) / ms : Hz
    bn = 0.125*exp(-vs/80) / ms : Hz
    am = 0.1*(25 - vs) / (exp(0.1*(25 - vs)) - 1) / ms : Hz
    bm = 4*exp(-vs/18) / ms : Hz
    ah = 0.07*exp(-vs/20) / ms : Hz
    bh = 1 / (exp(0.1*(30 - vs)) + 1) / ms : Hz
    I : amp
    """
    ns = dict(gl=0.1 * b2.usiemens, El=-70 * b2.mV, Cm=1 * b2.nfarad, gk=36 * b2.usiemens, Ek=-82 * b2.mV,
              gna=120 * b2.usiemens, Ena=45 * b2.mV)
    g = b2.NeuronGroup(len(CURRENTS), eqs, method="rk4", threshold="v > -20*mV", refractory="v > -20*mV",
                       namespace=ns)
    g.v = -70 * b2.mV
    g.n, g.m, g.h = 0.32039255, 0.053498849, 0.59612077
    g.I = [c * b2.nA for c in CURRENTS]
    mon = b2.SpikeMonitor(g)
    b2.run(1200 * b2.ms)
    return [list(mon.spike_trains()[k] / b2.second) for k in range(len(CURRENTS))]


def main():
    args = [a for a in sys.argv[1:]]
    brian = "--brian" in args
    plot = None
    if "--plot" in args:
        plot = args[args.index("--plot") + 1]
        args.remove(plot)
    args = [a for a in args if not a.startswith("--")]
    binary = os.path.abspath(args[0] if args else "build/src/kelvra")
    ref = [kelvra_rate(binary, c, 0.001, "accurate") for c in CURRENTS]
    rows = {}
    for dt in (0.1, 0.01):
        for solver in ("rough", "moderate", "accurate"):
            rows[(dt, solver)] = [kelvra_rate(binary, c, dt, solver) for c in CURRENTS]
    head = "| I (nA) | reference (Hz) |" + "".join(" %s %g ms |" % (s, dt) for dt, s in rows) + (
        " Brian2 RK4 0.01 ms |" if brian else "")
    print(head)
    print("|" + "---|" * (head.count("|") - 1))
    trains = brian_trains() if brian else None
    b = [rate(t) for t in trains] if brian else None
    for k, c in enumerate(CURRENTS):
        cells = []
        for key in rows:
            r = rows[key][k]
            cells.append(" %.2f (%+.2f %%) |" % (r, 100.0 * (r - ref[k]) / ref[k]) if ref[k] else " %.2f |" % r)
        line = "| %g | %.2f |" % (c, ref[k]) + "".join(cells)
        if b:
            line += " %.2f (%+.2f %%) |" % (b[k], 100.0 * (b[k] - ref[k]) / ref[k]) if ref[k] else " %.2f |" % b[k]
        print(line)
    # The first spike times at 10 nA (ms).
    k = CURRENTS.index(10)
    print()
    print("| first spikes at 10 nA (ms) | 1 | 2 | 3 | 5 | 10 |")
    print("|---|---|---|---|---|---|")
    def row(name, times):
        pick = [times[i] * 1000 for i in (0, 1, 2, 4, 9) if i < len(times)]
        print("| %s |" % name + "".join(" %.2f |" % t for t in pick))
    row("reference (RK4, 0.001 ms)", kelvra_times(binary, 10, 0.001, "accurate"))
    for dt, solver in ((0.1, "rough"), (0.1, "accurate"), (0.01, "rough"), (0.01, "accurate")):
        row("%s %g ms" % (solver, dt), kelvra_times(binary, 10, dt, solver))
    if trains:
        row("Brian2 RK4 0.01 ms", trains[k])
    if plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        plt.figure(figsize=(6, 4))
        plt.plot(CURRENTS, ref, "k-", label="RK4, 0.001 ms (reference)")
        for (dt, s), marker in zip(rows, "ov^sD*"):
            plt.plot(CURRENTS, rows[(dt, s)], marker, fillstyle="none", label="%s, %g ms" % (s, dt))
        if b:
            plt.plot(CURRENTS, b, "r--", label="Brian2 RK4, 0.01 ms")
        plt.xlabel("injected current (nA)")
        plt.ylabel("rate (Hz)")
        plt.legend(fontsize=7)
        plt.tight_layout()
        plt.savefig(plot, dpi=100)


main()
