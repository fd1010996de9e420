"""Check 5: one neuron of the general model (HH and GNL) under constant current, per solver and time
step, against a finely integrated reference, closed forms and Brian2. Called by validate.py."""
import math
import os
import shutil
import tempfile
from concurrent.futures import ProcessPoolExecutor

import numpy as np

import kelvra_runs as kr

SOLVERS = ('rough', 'moderate', 'accurate')
SCHEME = dict(rough='Euler', moderate='Heun', accurate='RK4')
BRIAN_METHOD = dict(rough='euler', moderate='heun', accurate='rk4')
DTS = (0.1, 0.01)  # the two steps compared in detail
ORDER_DTS = (0.1, 0.05, 0.02, 0.01, 0.005)  # Kelvra's convergence study
BRIAN_ORDER_DTS = (0.1, 0.05, 0.02, 0.01)
T_MS = 1200.0
WINDOW = (0.2, 1.2)  # s: the rate is 1 / mean interspike interval of the spikes in it

HH = dict(C=1.0, taum=10.0, El=-70.0, Vr=-70.0, Vth=-20.0, tref=3)
HH_CURRENTS = [5.0, 6.0, 6.5, 7.0, 7.5, 10.0, 15.0, 20.0, 30.0, 40.0, 60.0, 80.0]  # nA
GNL = dict(C=1.0, taum=10.0, El=-70.0, Vr=-60.0, Vth=-50.0, tref=2)
GNL_FACTORS = [1.0, 1.02, 1.05, 1.1, 1.2, 1.35, 1.5, 1.75, 2.0, 2.5, 3.0, 3.5, 4.0, 4.5, 5.0]
# Subthreshold GNL neuron for the order of the membrane scheme: a fast membrane (Taum 2 ms, the
# model's default) so that the schemes' errors stand out above the 6 digits of the MemPot file.
GNL_SUB = dict(GNL, taum=2.0)
SUB_DTS = (0.2, 0.1, 0.05, 0.02, 0.01)
SUB_T = 10.0  # ms


def rheobase(p):
    return (p['Vth'] - p['El']) * p['C'] / p['taum']


def gnl_currents():
    return [round(f * rheobase(GNL), 6) for f in GNL_FACTORS]


def rate(times):
    w = [t for t in times if WINDOW[0] <= t < WINDOW[1]]
    return (len(w) - 1) / (w[-1] - w[0]) if len(w) > 1 else 0.0


def rf_steps(ms, dt):
    return int(np.floor(np.float32(int(ms)) / np.float32(dt))) + 1


# ---------------------------------------------------------------------------------------------
# Kelvra


def _conf(p, names):
    out = []
    for name in names:
        out += [f"NeuralPopulation: {name}", "N=1", f"C={p['C']}", f"Taum={p['taum']}", f"RestPot={p['El']}",
                f"ResetPot={p['Vr']}", f"Threshold={p['Vth']}", f"RefactoryPeriod={p['tref']}",
                "EndNeuralPopulation", ""]
    return "\n".join(out)


def kelvra_trains(binary, model, p, currents, dt, solver, t_ms=T_MS, mempot=False):
    """One neuron per current (a population each, a ChangeMembraneNoise event with GaussSTD 0 from
    t = 0); returns the spike times (s) per current, and with mempot the (t s, V mV) records."""
    work = tempfile.mkdtemp(prefix='kelvra-gnl-')
    try:
        names = [f"P{k}" for k in range(len(currents))]
        with open(os.path.join(work, 'network.conf'), 'w') as f:
            f.write(_conf(p, names))
        ev = [f"EventTime 0 Type=ChangeMembraneNoise Population: {n} GaussMean={c!r} GaussSTD=0 EndEvent"
              for n, c in zip(names, currents)]
        ev.append(f"EventTime {t_ms} Type=ChangeMembraneNoise Population: {names[0]} GaussMean=0 GaussSTD=0 "
                  "EndEvent")
        out = ["OutControl", "FileName: s.dat Type: Spike population: AllPopulation EndOutputFile"]
        if mempot:
            out.append("FileName: v.dat Type: MemPot population: AllPopulation EndOutputFile")
        with open(os.path.join(work, 'network.pro'), 'w') as f:
            f.write("\n".join(ev + out + ["EndOutControl", ""]))
        kr.run(binary, work, ['-nmodel', model, '-dt', repr(dt), '-s', solver])
        t, i = kr.read_spikes(os.path.join(work, 's.dat'))
        trains = [np.sort(t[i == k]) for k in range(len(currents))]
        if not mempot:
            return trains
        v = np.loadtxt(os.path.join(work, 'v.dat'), ndmin=2)
        return trains, v
    finally:
        shutil.rmtree(work, ignore_errors=True)


# ---------------------------------------------------------------------------------------------
# Reference: the continuous HH equations, integrated to a relative tolerance of 1e-10


def _hh_rates(v):
    vs = v + 70.0
    x = 0.1 * (10.0 - vs)
    an = 0.1 if abs(x) < 1e-9 else 0.01 * (10.0 - vs) / math.expm1(x)
    w = 0.1 * (25.0 - vs)
    am = 1.0 if abs(w) < 1e-9 else w / math.expm1(w)
    return (an, 0.125 * math.exp(-vs / 80.0), am, 4.0 * math.exp(-vs / 18.0), 0.07 * math.exp(-vs / 20.0),
            1.0 / (math.exp(0.1 * (30.0 - vs)) + 1.0))


def hh_reference(current):
    """Upward crossings of Threshold (s) of the continuous model, from the state Kelvra starts in.
    (An action potential crosses -20 mV upwards once, so the lockout plays no part.)"""
    from scipy.integrate import solve_ivp

    def f(_, y):
        v, n, m, h = y
        an, bn, am, bm, ah, bh = _hh_rates(v)
        i_hh = 36.0 * n ** 4 * (-82.0 - v) + 120.0 * m ** 3 * h * (45.0 - v)
        return [(0.1 * (-70.0 - v) + current + i_hh) / 1.0, an * (1 - n) - bn * n, am * (1 - m) - bm * m,
                ah * (1 - h) - bh * h]

    def cross(_, y):
        return y[0] - HH['Vth']
    cross.direction = 1
    sol = solve_ivp(f, (0.0, T_MS), [-70.0, 0.32039255, 0.053498849, 0.59612077], method='DOP853',
                    rtol=1e-10, atol=1e-10, events=cross, max_step=0.5)
    return np.asarray(sol.t_events[0]) / 1000.0


# ---------------------------------------------------------------------------------------------
# GNL closed form: the membrane equation is linear, dV/dt = a (Vinf - V) with a = 1/Taum, so one
# step of each scheme multiplies Vinf - V by a fixed factor rho(a dt).


def rho(x, solver):
    if solver == 'rough':
        return 1 - x
    if solver == 'moderate':
        return 1 - x + x * x / 2
    if solver == 'accurate':
        return 1 - x + x * x / 2 - x ** 3 / 6 + x ** 4 / 24
    return math.exp(-x)


def gnl_crossing(p, current, dt, v0, solver):
    """Integration steps from v0 to the first V > Vth, and the margin of the decision (mV)."""
    vinf = p['El'] + current * p['taum'] / p['C']
    if vinf <= p['Vth']:
        return None, None
    r = rho(dt / p['taum'], solver)
    k = max(1, math.floor(math.log((vinf - v0) / (vinf - p['Vth'])) / -math.log(r)) + 1)
    v_at = lambda j: vinf - (vinf - v0) * r ** j
    return k, min(abs(v_at(k) - p['Vth']), abs(v_at(k - 1) - p['Vth']))


def gnl_formula(p, current, dt, solver, t_ms=T_MS):
    """Spike times (s) of the discrete update: the first crossing from -70 mV (spike records carry
    the time of the step's start), then every k(ResetPot) + RfPed steps."""
    k0, m0 = gnl_crossing(p, current, dt, p['El'], solver)
    if k0 is None:
        return np.zeros(0), 0
    k, m1 = gnl_crossing(p, current, dt, p['Vr'], solver)
    period = k + rf_steps(p['tref'], dt)
    steps = np.arange(k0 - 1, int(round(t_ms / dt)), period)
    # Single-precision state: each step rounds V by at most one unit u in the last place near the
    # threshold and older errors shrink by rho, so V stays within u / (1 - rho) of the closed form;
    # a crossing decided by a larger margin cannot move.
    u = float(np.spacing(np.float32(abs(p['Vth']))))
    q = 1 - rho(dt / p['taum'], solver)
    tol = 0 if min(m0, m1) > u / q else max(1, math.ceil(u / (q * q * (p['El'] + current * p['taum'] / p['C']
                                                                         - p['Vth']))))
    return steps * dt / 1000.0, tol


def gnl_continuous_rate(p, current):
    """Rate (Hz) of the continuous-time neuron with an absolute refractory time tref."""
    vinf = p['El'] + current * p['taum'] / p['C']
    if vinf <= p['Vth']:
        return 0.0
    return 1000.0 / (p['tref'] + p['taum'] * math.log((vinf - p['Vr']) / (vinf - p['Vth'])))


def slope(dts, errs):
    """Least-squares slope of log error against log dt (the measured order), over positive errors."""
    pts = [(math.log(d), math.log(e)) for d, e in zip(dts, errs) if e and e > 0]
    if len(pts) < 2:
        return float('nan')
    x, y = np.array(pts).T
    return float(np.polyfit(x, y, 1)[0])


# ---------------------------------------------------------------------------------------------


def submit(peers):
    """Brian2 jobs of this check, started before the Kelvra runs."""
    fut = {}
    for s in SOLVERS:
        for dt in DTS:
            fut[('hh_kelvra', s, dt)] = peers.submit('hh_kelvra', HH, [0], dt, T_MS, currents=HH_CURRENTS,
                                                     scheme=s, device='runtime')
            fut[('gnl_brian', s, dt)] = peers.submit('gnl_brian', GNL, [0], dt, T_MS, currents=gnl_currents(),
                                                     method=BRIAN_METHOD[s], device='runtime')
        for dt in BRIAN_ORDER_DTS:
            fut[('hh_brian', s, dt)] = peers.submit('hh_brian', HH, [0], dt, T_MS, currents=HH_CURRENTS,
                                                    method=BRIAN_METHOD[s], device='runtime')
    return fut


def _trains(future, n):
    runs, _, _ = future.result()
    t, i = runs[0]
    return [np.sort(t[i == k]) for k in range(n)]


def run(kelvra, fut):
    with ProcessPoolExecutor(max_workers=4) as pool:
        ref = list(pool.map(hh_reference, HH_CURRENTS))
    res = dict(hh_currents=HH_CURRENTS, hh_ref=ref, hh_ref_rate=[rate(t) for t in ref], hh={}, hh_bk={},
               hh_bb={}, gnl={}, gnl_b={}, gnl_formula={}, sub={})
    # Kelvra's HH neuron, every solver at every dt of the study; the finest RK4 run beside the reference.
    for s in SOLVERS:
        for dt in ORDER_DTS:
            res['hh'][(s, dt)] = kelvra_trains(kelvra, 'HH', HH, HH_CURRENTS, dt, s)
    res['hh_fine'] = kelvra_trains(kelvra, 'HH', HH, HH_CURRENTS, 0.001, 'accurate')
    # Kelvra against itself with every current moved by one unit in the last place (up and down):
    # how far single-precision rounding alone moves the spikes.
    res['hh_ulp'] = {}
    for s in SOLVERS:
        for dt in DTS:
            res['hh_ulp'][(s, dt)] = [kelvra_trains(kelvra, 'HH', HH, [float(np.nextafter(np.float32(c), np.float32(d)))
                                                                        for c in HH_CURRENTS], dt, s)
                                      for d in (np.inf, -np.inf)]
    cur_g = gnl_currents()
    res['gnl_currents'] = cur_g
    for s in SOLVERS:
        for dt in DTS:
            res['gnl'][(s, dt)] = kelvra_trains(kelvra, 'GNL', GNL, cur_g, dt, s)
            res['gnl_formula'][(s, dt)] = [gnl_formula(GNL, c, dt, s) for c in cur_g]
        for dt in ORDER_DTS:
            if (s, dt) not in res['gnl']:
                res['gnl'][(s, dt)] = kelvra_trains(kelvra, 'GNL', GNL, cur_g, dt, s)
        for dt in SUB_DTS:
            i_sub = 0.9 * rheobase(GNL_SUB)
            _, v = kelvra_trains(kelvra, 'GNL', GNL_SUB, [i_sub], dt, s, t_ms=SUB_T, mempot=True)
            vinf = GNL_SUB['El'] + i_sub * GNL_SUB['taum'] / GNL_SUB['C']
            t_end = v[:, 0] * 1000 + dt  # a record shows the potential at the end of its step
            exact = vinf - (vinf - GNL_SUB['El']) * np.exp(-t_end / GNL_SUB['taum'])
            res['sub'][(s, dt)] = float(np.max(np.abs(v[:, 1] * 1000 - exact)))
    res['sub_current'] = 0.9 * rheobase(GNL_SUB)
    for (kind, s, dt), f in fut.items():
        n = len(HH_CURRENTS) if kind.startswith('hh') else len(cur_g)
        target = dict(hh_kelvra='hh_bk', hh_brian='hh_bb', gnl_brian='gnl_b')[kind]
        res[target][(s, dt)] = _trains(f, n)
    return summarise(res)


def summarise(res):
    """Rates, errors, orders and the agreement verdicts."""
    ref = res['hh_ref_rate']
    rep = [k for k, r in enumerate(ref) if r > 0]  # currents of repetitive firing
    res['hh_rates'] = {key: [rate(t) for t in trains] for key, trains in res['hh'].items()}
    res['hh_bk_rates'] = {key: [rate(t) for t in trains] for key, trains in res['hh_bk'].items()}
    res['hh_bb_rates'] = {key: [rate(t) for t in trains] for key, trains in res['hh_bb'].items()}
    res['hh_fine_rates'] = [rate(t) for t in res['hh_fine']]

    def rel_err(rates):
        return float(np.mean([abs(rates[k] / ref[k] - 1) for k in rep]))
    res['hh_err'] = {key: rel_err(r) for key, r in res['hh_rates'].items()}
    res['hh_bb_err'] = {key: rel_err(r) for key, r in res['hh_bb_rates'].items()}
    res['hh_fine_err'] = rel_err(res['hh_fine_rates'])
    res['hh_order'] = {s: slope(ORDER_DTS, [res['hh_err'][(s, d)] for d in ORDER_DTS]) for s in SOLVERS}
    res['hh_bb_order'] = {s: slope(BRIAN_ORDER_DTS, [res['hh_bb_err'][(s, d)] for d in BRIAN_ORDER_DTS])
                          for s in SOLVERS}
    # Kelvra against Brian2 running Kelvra's update: spike by spike, in steps. The tolerance of a
    # current is twice the largest shift that a one-ulp change of the current causes in Kelvra
    # itself (at least one step), and the same spike count.
    def shift(a, b, dt):
        if len(a) != len(b):
            return None
        return int(np.max(np.abs(np.round((a - b) * 1000 / dt)))) if len(a) else 0
    same = {}
    for key, btr in res['hh_bk'].items():
        ktr = res['hh'][key]
        dt = key[1]
        rows = []
        for k, (a, b) in enumerate(zip(ktr, btr)):
            own = [shift(a, u[k], dt) for u in res['hh_ulp'][key]]
            tol = None if None in own else max(1, 2 * max(own))
            d = shift(a, b, dt)
            rows.append(dict(n=len(a), nb=len(b), shift=d, own=own, tol=tol,
                             ok=d is not None and (tol is None or d <= tol)))
        same[key] = dict(rows=rows, count_equal=all(r['n'] == r['nb'] for r in rows),
                         exact=sum(r['shift'] == 0 for r in rows), max_shift=max(r['shift'] or 0 for r in rows),
                         max_tol=max(r['tol'] or 0 for r in rows), ok=all(r['ok'] for r in rows))
    res['hh_same'] = same
    # GNL: Kelvra and Brian2 against the closed form of the discrete update, spike by spike.
    gsame = {}
    for key, trains in res['gnl_formula'].items():
        dt = key[1]
        rows = []
        for c, (ft, tol), kt, bt in zip(res['gnl_currents'], trains, res['gnl'][key], res['gnl_b'][key]):
            def dev(x):
                if len(x) != len(ft):
                    return None
                return int(np.max(np.abs(np.round((x - ft) * 1000 / dt)))) if len(x) else 0
            dk, db = dev(kt), dev(bt)
            rows.append(dict(current=c, n=len(ft), nk=len(kt), nb=len(bt), dk=dk, db=db, tol=tol,
                             ok_k=dk is not None and dk <= tol, ok_b=db == 0))
        gsame[key] = rows
    res['gnl_same'] = gsame
    res['gnl_cont'] = [gnl_continuous_rate(GNL, c) for c in res['gnl_currents']]
    res['gnl_rates'] = {key: [rate(t) for t in trains] for key, trains in res['gnl'].items()}
    grep = [k for k, r in enumerate(res['gnl_cont']) if r > 0]
    res['gnl_err'] = {key: float(np.mean([abs(r[k] / res['gnl_cont'][k] - 1) for k in grep if r[k] > 0]))
                      for key, r in res['gnl_rates'].items()}
    res['gnl_order'] = {s: slope(ORDER_DTS, [res['gnl_err'][(s, d)] for d in ORDER_DTS]) for s in SOLVERS}
    res['sub_order'] = {s: slope([d for d in SUB_DTS if res['sub'][(s, d)] > 3e-4],
                                 [res['sub'][(s, d)] for d in SUB_DTS if res['sub'][(s, d)] > 3e-4])
                        for s in SOLVERS}
    return res


def _finish(a, xlabel, ylabel, title, fontsize=7, **legend):
    a.set_xlabel(xlabel)
    a.set_ylabel(ylabel)
    a.set_title(title)
    a.legend(fontsize=fontsize, **legend)


def figure(res, path):
    import matplotlib
    matplotlib.use('Agg')
    import matplotlib.pyplot as plt
    fig, ax = plt.subplots(3, 2, figsize=(12, 13))
    cur = res['hh_currents']
    colors = dict(rough='C3', moderate='C2', accurate='C0')
    # Spike trains at 10 nA: each spike's time minus that of the same spike of the reference.
    k10 = cur.index(10.0)
    rt = res['hh_ref'][k10]
    a = ax[1, 0]

    def dev(tr):
        n = min(len(tr), len(rt))
        return rt[:n] * 1000, (tr[:n] - rt[:n]) * 1000
    for s in SOLVERS:
        for dt, ls in ((0.1, '-'), (0.01, '--')):
            a.plot(*dev(res['hh'][(s, dt)][k10]), ls, color=colors[s], label=f'Kelvra {SCHEME[s]} {dt} ms')
    a.plot(*dev(res['hh_bk'][('accurate', 0.1)][k10]), 'x', color='C0', ms=4, markevery=4,
           label="Brian2, Kelvra's update, RK4 0.1 ms")
    a.plot(*dev(res['hh_bb'][('accurate', 0.1)][k10]), 'k:', label='Brian2 rk4, coupled, 0.1 ms')
    _finish(a, 'time of the spike in the reference (ms)', 'spike time minus reference (ms)',
            'HH neuron at 10 nA: spike trains against the reference')
    a = ax[1, 1]
    for j, (s, dt) in enumerate([(s, d) for d in DTS for s in SOLVERS]):
        rows = res['hh_same'][(s, dt)]['rows']
        x = np.arange(len(cur)) + (j - 2.5) * 0.12
        a.plot(x, [r['shift'] if r['shift'] is not None else np.nan for r in rows], 'o' if dt == 0.1 else 's',
               color=colors[s], mfc='none' if dt == 0.01 else colors[s], ms=4, label=f'{SCHEME[s]} {dt} ms')
        a.plot(x, [r['tol'] for r in rows], '_', color=colors[s], ms=7)
    a.set_xticks(range(len(cur)))
    a.set_xticklabels([f'{c:g}' for c in cur], fontsize=8)
    _finish(a, 'current (nA)', 'largest shift (steps)', "HH: Kelvra vs Brian2 with Kelvra's update (dashes: tolerance)",
            ncol=2)
    ax = ax[[0, 2]]
    a = ax[0, 0]
    a.plot(cur, res['hh_ref_rate'], 'k.-', lw=1.5, label='reference (continuous, rtol 1e-10)')
    for s in SOLVERS:
        a.plot(cur, res['hh_rates'][(s, 0.1)], 'o', mfc='none', color=colors[s], label=f'Kelvra {SCHEME[s]} 0.1 ms')
        a.plot(cur, res['hh_rates'][(s, 0.01)], '.', color=colors[s], label=f'Kelvra {SCHEME[s]} 0.01 ms')
        a.plot(cur, res['hh_bk_rates'][(s, 0.1)], 'x', color=colors[s], ms=7,
               label=f"Brian2, Kelvra's update, {SCHEME[s]} 0.1 ms")
    a.set_xscale('log')
    a.set_xticks(cur)
    a.set_xticklabels([f'{c:g}' for c in cur], fontsize=7)
    _finish(a, 'current (nA)', 'rate (Hz), 0.2-1.2 s', 'HH neuron: f-I curve', fontsize=6.5)
    a = ax[0, 1]
    for s in SOLVERS:
        a.loglog(ORDER_DTS, [res['hh_err'][(s, d)] for d in ORDER_DTS], 'o-', color=colors[s],
                 label=f"Kelvra {SCHEME[s]} (slope {res['hh_order'][s]:.2f})")
        a.loglog(BRIAN_ORDER_DTS, [res['hh_bb_err'][(s, d)] for d in BRIAN_ORDER_DTS], 's--', mfc='none',
                 color=colors[s], label=f"Brian2 {BRIAN_METHOD[s].replace('heun', 'Heun')}, coupled (slope {res['hh_bb_order'][s]:.2f})")
    _finish(a, 'dt (ms)', 'mean relative rate error', 'HH neuron: rate error against the reference')
    a = ax[1, 0]
    gc = res['gnl_currents']
    fine = np.linspace(gc[0], gc[-1], 400)
    a.plot(fine, [gnl_continuous_rate(GNL, c) for c in fine], 'k--', lw=1, label='continuous time')
    for dt, mk in ((0.1, 'o'), (0.01, '.')):
        for s in SOLVERS:
            a.plot(gc, res['gnl_rates'][(s, dt)], mk, mfc='none', color=colors[s], label=f'Kelvra {SCHEME[s]} {dt} ms')
        a.plot(gc, [rate(t) for t in res['gnl_b'][('accurate', dt)]], 'x', color='k', ms=6,
               label=f'Brian2 rk4 {dt} ms')
    _finish(a, 'current (nA)', 'rate (Hz), 0.2-1.2 s', 'GNL neuron: f-I curve')
    a = ax[1, 1]
    for s in SOLVERS:
        a.loglog(ORDER_DTS, [res['gnl_err'][(s, d)] for d in ORDER_DTS], 'o-', color=colors[s],
                 label=f"rate vs continuous, {SCHEME[s]} (slope {res['gnl_order'][s]:.2f})")
        a.loglog(SUB_DTS, [max(res['sub'][(s, d)], 1e-5) for d in SUB_DTS], '^:', color=colors[s],
                 label=f"subthreshold Vm (mV), {SCHEME[s]}")
    a.axhline(1e-4, color='0.6', lw=0.8)
    a.text(0.006, 1.2e-4, 'MemPot file resolution', fontsize=7, color='0.4')
    _finish(a, 'dt (ms)', 'error', 'GNL neuron: errors against the continuous solution')
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)
