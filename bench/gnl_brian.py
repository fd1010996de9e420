#!/usr/bin/python3
"""The HH network of gnl_bench in Brian2 (C++ standalone, 0.1 ms), for a
side-by-side time per simulated second.

  /usr/bin/python3 bench/gnl_brian.py [simulated ms] [threads...]    defaults: 200 ms, 1 8
  GNL_BRIAN_METHOD=rk4 (default euler) picks Brian2's integration method.

10 000 neurons (8000 excitatory, 2000 inhibitory), HH channels, leak 0.1 uS, 1 nF,
external AMPA events with probability 0.24 per step (6 nS, 2 ms), each neuron with one
presynaptic AMPA (2 ms) or GABA (5 ms, -80 mV) gate delivering 0.5 or 3 nS times the gate
to about 102 targets every step (connection probability 0.0102). Needs python3-brian
and a C++ compiler; each thread count compiles its own project (a minute or so).
"""
import os
import sys
import tempfile
import time

import brian2 as b2


def run(ms, threads):
    b2.device.reinit()
    b2.device.activate()
    b2.set_device("cpp_standalone", build_on_run=False)
    b2.prefs.devices.cpp_standalone.openmp_threads = threads
    b2.defaultclock.dt = 0.1 * b2.ms
    eqs = """
    dv/dt = (gl*(El - v) + gk*n**4*(Ek - v) + gna*m**3*h*(Ena - v)
             + (g_ampa + gext*s_ext)*(0*mV - v) + g_gaba*(-80*mV - v)) / Cm : volt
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
    ds_ext/dt = -s_ext / (2*ms) : 1
    dsgate/dt = -sgate / tau_gate : 1
    tau_gate : second (constant)
    g_ampa : siemens
    g_gaba : siemens
    """
    ns = dict(gl=0.1 * b2.usiemens, El=-70 * b2.mV, Cm=1 * b2.nfarad, gk=36 * b2.usiemens, Ek=-82 * b2.mV,
              gna=120 * b2.usiemens, Ena=45 * b2.mV, gext=6 * b2.nS)
    g = b2.NeuronGroup(10000, eqs, method=os.environ.get("GNL_BRIAN_METHOD", "euler"), threshold="v > -20*mV", refractory="v > -20*mV",
                       reset="sgate += 1", namespace=ns)
    g.v = -70 * b2.mV
    g.n, g.m, g.h = 0.32039255, 0.053498849, 0.59612077
    exc, inh = g[:8000], g[8000:]
    exc.tau_gate = 2 * b2.ms
    inh.tau_gate = 5 * b2.ms
    g.run_regularly("s_ext += 1.0*(rand() < 0.24)", dt=0.1 * b2.ms)
    se = b2.Synapses(exc, g, "w : siemens (constant)\ng_ampa_post = w*sgate_pre : siemens (summed)")
    se.connect(p=0.0102)
    se.w = 0.5 * b2.nS
    si = b2.Synapses(inh, g, "w : siemens (constant)\ng_gaba_post = w*sgate_pre : siemens (summed)")
    si.connect(p=0.0102)
    si.w = 3 * b2.nS
    mon = b2.SpikeMonitor(g)
    b2.run(ms * b2.ms)
    start = time.time()
    b2.device.build(directory=tempfile.mkdtemp(prefix="kelvra-brian-"), run=True)
    return b2.device._last_run_time, time.time() - start, mon.num_spikes


def main():
    ms = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    threads = [int(a) for a in sys.argv[2:]] or [1, 8]
    print("Brian2 %s C++ standalone, HH network of 10000 neurons, %s at 0.1 ms, %d ms" %
          (b2.__version__, os.environ.get("GNL_BRIAN_METHOD", "euler"), ms))
    print("%7s %14s %16s %8s" % ("threads", "s per sim s", "ns/neuron-step", "spikes"))
    for t in threads:
        run_s, _, spikes = run(ms, t)
        per = run_s * 1000.0 / ms
        print("%7d %14.2f %16.1f %8d" % (t, per, run_s * 1e9 / (10000 * ms * 10), spikes))
        sys.stdout.flush()


main()
