#!/usr/bin/env python3
"""Derives the expected output files of the deterministic LIF_GP4 cases from the model's
equations (forward Euler, single precision, 1e-4 s steps), independently of the simulator.
Usage: derive_expected.py deterministic|firing_rate  (writes into the current folder)."""
import struct
import sys


def f(x):
    return struct.unpack('f', struct.pack('f', x))[0]


H = f(1e-4)


class Pop:
    def __init__(self, n, cm_nf, taum_ms, el_mv, vth_mv, vreset_mv, rfped, current_na):
        self.n = n
        self.g = f(f(f(cm_nf) / f(taum_ms)) * f(1e-6))
        self.cm = f(f(1e-9) * f(cm_nf))
        self.el = f(f(0.001) * f(el_mv))
        self.vth = f(f(0.001) * f(vth_mv))
        self.reset = f(f(0.001) * f(vreset_mv))
        self.rfped = rfped
        self.current = f(f(1e-9) * f(current_na))
        self.v = [f(-0.07)] * n
        self.cnt = [0] * n
        self.refr = [False] * n
        self.spike = [False] * n

    def step(self):
        for i in range(self.n):
            if not self.refr[i]:
                v = self.v[i]
                rhs = f(f(self.current - f(self.g * f(v - self.el))) / self.cm)
                self.v[i] = f(v + f(H * rhs))
                if self.v[i] > self.vth:
                    self.refr[i] = True
                else:
                    continue
            c = self.cnt[i]
            if c < self.rfped:
                self.v[i] = 0.0 if c == 0 else self.reset
                self.spike[i] = c == 0  # SpikeDly 0
                self.cnt[i] = c + 1
            else:
                self.cnt[i] = 0
                self.refr[i] = False
                self.spike[i] = False


def g6(x):
    return '%.6g' % x


def g7(x):
    return '%.7g' % x


def deterministic():
    pops = [Pop(2, 1, 10, -70, -50, -60, 11, 20), Pop(1, 1, 10, -65, -50, -78, 19, 0)]
    spikes, mempot, gate = [], [], ['output format:\ntime:1 Population=1 NeuronID=0 External_AMPA_st:2 '
                                    'External_GABA_st:3 External_NMDA_st:4,\n']
    for step in range(40):
        t = f(step * H)
        for p in pops:
            p.step()
        first = 0
        for p in pops:
            for i in range(p.n):
                if p.spike[i]:
                    spikes.append('%s %d\n' % (g7(t), first + i))
            first += p.n
        mempot.append(g7(t) + ''.join(' ' + g6(v) for p in pops for v in p.v) + '\n')
        gate.append(g7(t) + '  0 0 0\n')
    open('expected_Spikes.dat', 'w').write(''.join(spikes))
    open('expected_MemPot.dat', 'w').write(''.join(mempot))
    open('expected_Gate.dat', 'w').write(''.join(gate))


def firing_rate():
    # Rates of Quiet (listed first) and Driven, window 50 ms, a line every 100 ms.
    pops = [Pop(2, 1, 10, -70, -50, -60, 11, 20), Pop(1, 1, 10, -65, -50, -78, 19, 0)]
    listed = [1, 0]
    w, m = 50, 100
    ring = [[0] * w for _ in listed]
    current = [0] * len(listed)
    window = [0] * len(listed)
    lines = []
    for step in range(2010):
        t = f(step * H)
        for p in pops:
            p.step()
        for k, idx in enumerate(listed):
            current[k] += sum(pops[idx].spike)
        if step % 10 == 0:
            q = step // 10
            slot = q % w
            if q % m == 0:
                rates = [f(f(f(window[k] * 1000.0) / f(w)) / f(pops[idx].n)) for k, idx in enumerate(listed)]
                lines.append(g7(t) + ''.join(' ' + g6(r) for r in rates) + '\n')
            for k in range(len(listed)):
                window[k] = window[k] - ring[k][slot] + current[k]
                ring[k][slot] = current[k]
                current[k] = 0
    open('expected_FRate.dat', 'w').write(''.join(lines))


{'deterministic': deterministic, 'firing_rate': firing_rate}[sys.argv[1]]()
