#!/usr/bin/python3
"""Derives the expected outputs of the lif_single_neuron and lif_two_neurons cases.

Neuron A gets a constant current (GaussMean 0.6 nA, GaussSTD 0) from t = 0; with two
neurons it drives B through one AMPA synapse (5 nS). No external input. Every operation
is rounded to single precision in the order the model uses (one operation in double and
one rounding to float is exact for + - * /); decay factors come from the C library's expf.
Run from this folder: /usr/bin/python3 derive_expected.py
"""
import ctypes
import math
import struct

libm = ctypes.CDLL("libm.so.6")
libm.expf.restype = ctypes.c_float
libm.expf.argtypes = [ctypes.c_float]


def f(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def expf(x):
    return f(libm.expf(x))


def g6(x):
    return "%g" % x


def firing(n, rfped, vreset):
    c = n["rf"]
    if c < rfped:
        n["vm"] = 0.0 if c == 0 else vreset
        n["spi"] = c == 0  # SpikeDly 0
        n["rf"] = c + 1
    else:
        n["rf"] = 0
        n["inrf"] = False
        n["spi"] = False


def derive(two, folder):
    dt = f(0.1)
    taum, cm, el, vth, vreset = 20.0, 0.5, -70.0, -50.0, -60.0
    rfped = math.floor(f(2.0 / dt)) + 1  # RefactoryPeriod 2 ms
    g = f(cm / taum)
    df = expf(f(-dt / taum))
    ef = f(f(1 - df) * taum)
    dvmax = f((90 + vth) / ef)  # no GABA receptor
    df_ampa = expf(f(-dt / 2.0))  # B's AMPA Tau 2 ms
    weight = 5.0  # MeanEff 5 nS x weight 1
    current = f(0.6)
    neurons = [dict(vm=-70.0, rf=0, inrf=False, spi=False, isyn=[0.0] * 5, gampa=0.0) for _ in range(2 if two else 1)]
    s_syn = 0.0
    steps = math.floor(f(f(1000 * f(100 * f(0.001))) / dt))
    mem, spk, cur = [], [], []
    for s in range(steps):
        t = f(s * dt)
        for i, n in enumerate(neurons):
            iin = current if i == 0 else 0.0  # the noise draw gives mean + 0 * z
            if n["inrf"]:
                firing(n, rfped, vreset)
            else:
                v = n["vm"]
                # AMPA, GABA, NMDA, ACH, GCL; only AMPA has a conductance
                terms = [f(n["gampa"] * f(0 - v)), 0.0 * f(-90 - v), 0.0 * f(0 - v), 0.0 * f(0 - v), 0.0 * f(-90 - v)]
                block = f(1 + f(f(1 * expf(f(-0.062 * v))) / f(3.57)))
                terms[2] = f(terms[2] / block)
                total = terms[0]
                for x in terms[1:]:
                    total = f(total + x)
                dv = f(f(f(f(total + f(1000 * iin)) + f(1000 * f(el * g))) * f(0.001)) / cm)
                dv = min(max(dv, -dvmax), dvmax)
                n["vm"] = f(f(df * v) + f(ef * dv))
                n["isyn"] = terms
                if n["vm"] > vth:
                    n["inrf"] = True
                    firing(n, rfped, vreset)
            n["gampa"] = 0.0
        if two:  # the synapse A -> B, summed into B's AMPA conductance for the next step
            s_syn = f(s_syn + 1) if neurons[0]["spi"] else f(s_syn * df_ampa)
            neurons[1]["gampa"] = f(0.0 + s_syn * weight)
        tau = 0.001 * t
        mem.append(g6(tau) + "".join(" " + g6(0.001 * n["vm"]) for n in neurons) + "\n")
        spk.extend(g6(tau) + " %d\n" % i for i, n in enumerate(neurons) if n["spi"])
        cur.append(g6(tau) + "".join(" " + g6(1e-12 * x) for n in neurons for x in n["isyn"]) + "\n")
    for name, lines in (("MemPot.expected", mem), ("Spike.expected", spk), ("Isyn.expected", cur)):
        with open(folder + "/" + name, "w") as out:
            out.write("".join(lines))


derive(False, "../lif_single_neuron")
derive(True, ".")
