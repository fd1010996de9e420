#!/usr/bin/python3
"""Derives the expected outputs of the gnl_single_neuron, gnl_two_neurons and
gnl_hh_single_neuron cases from the model's equations, independently of the simulator.

Every operation is rounded to single precision in the order of the equations (one
operation in double and one rounding to float is exact for + - * /); exp and pow come
from the C library's expf and powf. No external input arrives (rates 0), and the noise
generator with deviation 0 gives its mean, so the runs are deterministic.
Run from this folder: /usr/bin/python3 derive_expected.py
"""
import ctypes
import math
import struct

libm = ctypes.CDLL("libm.so.6")
for name in ("expf", "powf"):
    getattr(libm, name).restype = ctypes.c_float
libm.expf.argtypes = [ctypes.c_float]
libm.powf.argtypes = [ctypes.c_float, ctypes.c_float]


def f(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def expf(x):
    return f(libm.expf(x))


def powf(x, y):
    return f(libm.powf(x, y))


def g6(x):
    return "%g" % x


DT = f(0.1)
C001, C0062, C357 = f(0.001), f(-0.062), f(3.57)


class Neuron:
    def __init__(self, cm, taum, el, vth, vreset, rf_ms, lif, hh, current):
        self.cm, self.el, self.vth, self.vreset = f(cm), f(el), f(vth), f(vreset)
        self.g = f(self.cm / f(taum))
        self.dvmax = f(40 / DT)  # no GABA receptor block
        self.rfped = math.floor(f(rf_ms / DT)) + 1
        self.lif, self.hh, self.current = lif, hh, f(current)
        self.vm, self.rf, self.inrf, self.spi = f(-70.0), 0, False, False
        self.n, self.m, self.h = f(0.32039255), f(0.053498849), f(0.59612077)
        self.isyn = [0.0] * 5
        self.gampa = 0.0  # conductance delivered in the last spike phase, nS

    def mempot(self, v, iin):
        g = [self.gampa, 0.0, 0.0, 0.0, 0.0]
        i = [f(g[0] * f(0 - v)), f(g[1] * f(-90 - v)), f(g[2] * f(0 - v)), f(g[3] * f(0 - v)), f(g[4] * f(-90 - v))]
        i[2] = f(i[2] / f(1 + f(f(1 * expf(f(C0062 * v))) / C357)))
        self.isyn = i
        s = i[0]
        for x in i[1:]:
            s = f(s + x)
        s = f(s + f(f(1000 * self.g) * f(self.el - v)))
        s = f(s + f(1000 * iin))
        r = f(f(C001 * s) / self.cm)
        return self.dvmax if r > self.dvmax else max(r, -self.dvmax)

    def rates(self, vsh):
        an = f(f(f(0.01) * f(10 - vsh)) / f(expf(f(f(0.1) * f(10 - vsh))) - 1))
        bn = f(f(0.125) * expf(f(-vsh / 80)))
        w = f(f(0.1) * f(25 - vsh))
        am = f(w / f(expf(w) - 1))
        bm = f(4 * expf(f(-vsh / 18)))
        ah = f(f(0.07) * expf(f(-vsh / 20)))
        bh = f(1 / f(expf(f(f(0.1) * f(30 - vsh))) + 1))
        return (an, bn), (am, bm), (ah, bh)

    def ihh(self, step):
        vsh = f(self.vm + 70)
        (an, bn), (am, bm), (ah, bh) = self.rates(vsh)
        dx = lambda a, b: (lambda x: f(f(f(1 - x) * a) - f(x * b)))
        self.n = step(self.n, dx(an, bn))
        self.m = step(self.m, dx(am, bm))
        self.h = step(self.h, dx(ah, bh))
        k = f(f(f(36) * powf(self.n, 4)) * f(-82 - self.vm))
        na = f(f(f(f(120) * powf(self.m, 3)) * self.h) * f(45 - self.vm))
        return f(k + na)

    def firing(self):
        c = self.rf
        if c < self.rfped:
            if self.lif:
                self.vm = 0.0 if c == 0 else self.vreset
            self.spi = c == 0  # SpikeDly 0
            self.rf = c + 1
        else:
            self.rf, self.inrf, self.spi = 0, False, False

    def activation(self, step):
        iin = self.current  # 0 + mean + 0 * z
        if self.lif and not self.inrf:
            self.vm = step(self.vm, lambda v: self.mempot(v, iin))
        elif self.hh:
            iin = f(iin + self.ihh(step))
            self.vm = step(self.vm, lambda v: self.mempot(v, iin))
        if not self.inrf:
            if self.vm > self.vth:
                self.inrf = True
                self.firing()
        else:
            self.firing()
        self.gampa = 0.0


def euler(y, fn):
    return f(y + f(DT * fn(y)))


def heun(y, fn):
    k1 = fn(y)
    k2 = fn(f(y + f(DT * k1)))
    return f(y + f(f(DT * f(k1 + k2)) / 2))


def rk4(y, fn):
    k1 = fn(y)
    k2 = fn(f(y + f(f(DT * k1) / 2)))
    k3 = fn(f(y + f(f(DT * k2) / 2)))
    k4 = fn(f(y + f(DT * k3)))
    return f(y + f(f(DT * f(f(f(k1 + f(2 * k2)) + f(2 * k3)) + k4)) / 6))


def run(folder, neurons, step, end_ms, synapse=None, weight_every=None):
    steps = math.floor(f(f(1000 * f(end_ms * f(0.001))) / DT))
    s_syn, g_syn, tau = 0.0, f(120.0), f(2.0)  # A -> B: MeanEff 120, B's AMPA Tau 2 ms
    out = {"MemPot": [], "Spike": [], "Isyn": [], "Gating": [], "Weight": []}
    for k in range(steps):
        t = 0.001 * f(k * DT)
        for n in neurons:
            n.activation(step)
        if synapse:
            a, b = neurons
            s_syn = f(s_syn + 1) if a.spi else step(s_syn, lambda s: f(-s / tau))
            b.gampa = f(0.0 + f(g_syn * s_syn))
        out["MemPot"].append(g6(t) + "".join(" " + g6(0.001 * n.vm) for n in neurons) + "\n")
        out["Spike"].extend(g6(t) + " %d\n" % i for i, n in enumerate(neurons) if n.spi)
        out["Isyn"].append(g6(t) + "".join(" " + g6(1e-12 * x) for n in neurons for x in n.isyn) + "\n")
        if synapse:
            out["Gating"].append(g6(t) + " " + g6(s_syn) + "\n")
            if k % weight_every == 0:
                out["Weight"].append(g6(t) + " " + g6(g_syn) + "\n")
    for name, lines in out.items():
        if lines:
            with open(folder + "/" + name + ".expected", "w") as o:
                o.write("".join(lines))


# GNL: a leaky integrate-and-fire neuron under 0.6 nA, fourth-order Runge-Kutta.
run("../gnl_single_neuron", [Neuron(0.5, 20, -70, -50, -60, 2, True, False, 0.6)], rk4, 100)
# GNL: the same neuron A drives B through one AMPA synapse, Heun.
run(".", [Neuron(0.5, 20, -70, -50, -60, 2, True, False, 0.6), Neuron(0.5, 20, -70, -50, -60, 2, True, False, 0)],
    heun, 100, synapse=True, weight_every=100)
# HH: 10 nA from t = 0, forward Euler; the 400 mV/ms bound cuts every upstroke.
run("../gnl_hh_single_neuron", [Neuron(1, 10, -70, -20, -70, 3, False, True, 10)], euler, 60)
