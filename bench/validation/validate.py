"""Runs every validation check of Kelvra against theory and Brian2 and writes docs/validation.md.

    /usr/bin/python3 bench/validation/validate.py KELVRA_BINARY
    /usr/bin/python3 bench/validation/validate.py --only gnl KELVRA_BINARY

The second form runs check 5 alone and rewrites only its section and summary row of the page.

(bench/validation/run.sh installs what is missing, builds Kelvra and calls this.) Brian2 runs go to
worker processes (brian_models.py), at most VALIDATION_JOBS at a time (default 4) besides the one
Kelvra run in progress, which uses 8 threads.
"""
import json
import os
import pickle
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import matplotlib
from scipy.stats import t as student_t

matplotlib.use('Agg')
import matplotlib.pyplot as plt

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import gnl_check  # noqa: E402
import kelvra_runs as kr  # noqa: E402
import theory  # noqa: E402

DOC = os.path.join(ROOT, 'docs', 'validation.md')
FIGDIR = os.path.join(ROOT, 'docs', 'validation')
SEEDS = [1, 2, 3, 4, 5]
DT_SEEDS = [1, 2]
DTS = [0.2, 0.1, 0.05, 0.02, 0.01]
T_NET = 1000.0  # ms
T_SKIP = 0.1  # s of the start left out of the network statistics (the way from rest)

LIF_NEURON = dict(C=0.5, taum=20.0, El=-70.0, Vr=-55.0, Vth=-50.0, tref=2)

EI = dict(
    pops=[dict(name='Exc', N=8000, C=0.5, taum=20.0, El=-70.0, Vr=-55.0, Vth=-50.0, tref=2, ext_rate=2400.0,
               ext_eff=2.1),
          dict(name='Inh', N=2000, C=0.2, taum=10.0, El=-70.0, Vr=-55.0, Vth=-50.0, tref=2, ext_rate=2400.0,
               ext_eff=1.62)],
    ampa=dict(tau=2.0, rev=0.0), gaba=dict(tau=5.0, rev=-70.0),
    conns=[('Exc', 'Exc', 'AMPA', 0.1, 0.01), ('Exc', 'Inh', 'AMPA', 0.1, 0.01),
           ('Inh', 'Exc', 'GABA', 0.1, 0.5), ('Inh', 'Inh', 'GABA', 0.1, 0.25)])

if os.environ.get('VALIDATION_QUICK'):
    # A smoke test of the script itself (minutes): a quarter of the network, fewer seeds and steps.
    # Its page is not a validation.
    SEEDS, DT_SEEDS, DTS, T_NET = [1, 2, 3], [1], [0.2, 0.1, 0.05], 500.0
    EI['pops'] = [dict(p, N=p['N'] // 4) for p in EI['pops']]
    EI['conns'] = [(a, b, r, p, eff * 4) for a, b, r, p, eff in EI['conns']]

UNCOUPLED = dict(pops=[dict(EI['pops'][0], N=2000)], ampa=EI['ampa'], gaba=EI['gaba'], conns=[])

# The time-step study runs the network at half size: the same connection probability (400 Exc and
# 100 Inh targets per neuron) with doubled weights, so every neuron receives the same mean recurrent
# input as in the full network. Kelvra's step cost grows with the number of synapses, and dt = 0.01 ms
# takes ten times the steps of 0.1 ms.
DT_SCALE = 2
EI_DT = dict(EI, pops=[dict(p, N=p['N'] // DT_SCALE) for p in EI['pops']],
             conns=[(a, b, r, p, eff * DT_SCALE) for a, b, r, p, eff in EI['conns']])


class Peers:
    """Brian2 jobs in worker processes, started at once and collected later."""

    def __init__(self, workers):
        self.pool = ThreadPoolExecutor(max_workers=workers)
        self.tmp = tempfile.mkdtemp(prefix='kelvra-brian-')
        self.count = 0

    def submit(self, kind, params, seeds, dt, t_ms, **extra):
        self.count += 1
        tag = f"{kind}_{self.count}"
        job = dict(kind=kind, params=params, seeds=list(seeds), dt=dt, t_ms=t_ms,
                   dir=os.path.join(self.tmp, tag), out=os.path.join(self.tmp, tag), threads=1, **extra)
        path = os.path.join(self.tmp, tag + '.json')
        with open(path, 'w') as f:
            json.dump(job, f)

        def work():
            t0 = time.time()
            with open(os.path.join(self.tmp, tag + '.log'), 'w') as log:
                rc = subprocess.call([sys.executable, os.path.join(HERE, 'brian_models.py'), path],
                                     stdout=log, stderr=subprocess.STDOUT)
            with open(os.path.join(self.tmp, tag + '.log')) as log:
                text = log.read()
            if rc != 0:
                raise RuntimeError(f"Brian2 job {tag} failed:\n{text[-3000:]}")
            runs = {}
            for s in seeds:
                d = np.load(f"{job['out']}_{s}.npz")
                runs[s] = (d['t'], d['i'].astype(np.int64))
            device = 'runtime (numpy)' if 'using runtime mode' in text else 'C++ standalone'
            return runs, device, time.time() - t0

        return self.pool.submit(work)

    def close(self):
        self.pool.shutdown()
        shutil.rmtree(self.tmp, ignore_errors=True)


# ---------------------------------------------------------------------------------------------
# Statistics


def pop_slices(net):
    out, k = [], 0
    for p in net['pops']:
        out.append((p['name'], k, k + p['N']))
        k += p['N']
    return out


def net_stats(t, i, net, t0, t1):
    """Per population: mean rate, mean CV of ISIs (neurons with at least 3 ISIs), per-neuron rates."""
    keep = (t >= t0) & (t < t1)
    t, i = t[keep], i[keep]
    order = np.lexsort((t, i))
    t, i = t[order], i[order]
    res = {}
    n_all = sum(p['N'] for p in net['pops'])
    counts = np.bincount(i, minlength=n_all)
    starts = np.concatenate([[0], np.cumsum(counts)])
    for name, a, b in pop_slices(net):
        rates = counts[a:b] / (t1 - t0)
        cvs = []
        for n in range(a, b):
            if counts[n] >= 4:
                isi = np.diff(t[starts[n]:starts[n + 1]])
                cvs.append(isi.std() / isi.mean())
        res[name] = dict(rate=rates.mean(), cv=float(np.mean(cvs)) if cvs else float('nan'), rates=rates,
                         sd=rates.std(), silent=float(np.mean(counts[a:b] == 0)))
    return res


P_LEVEL = 0.001


def agree(a, b):
    """Mean and spread over seeds of two samples. The tolerance is the difference of means that
    Welch's t-test calls significant at P_LEVEL (two-sided): t(1 - P_LEVEL/2, dof) standard errors
    of the difference, with the Welch-Satterthwaite degrees of freedom."""
    a, b = np.asarray(a, float), np.asarray(b, float)
    va, vb = a.var(ddof=1) / len(a), b.var(ddof=1) / len(b)
    se = np.sqrt(va + vb)
    dof = (va + vb) ** 2 / (va ** 2 / (len(a) - 1) + vb ** 2 / (len(b) - 1)) if se > 0 else 1.0
    tol = float(student_t.ppf(1 - P_LEVEL / 2, dof)) * se
    d = a.mean() - b.mean()
    return dict(ma=a.mean(), sa=a.std(ddof=1), mb=b.mean(), sb=b.std(ddof=1), d=d, tol=tol, ok=abs(d) <= tol)


def ks_distance(x, y):
    """Largest distance between the empirical distribution functions of x and y."""
    grid = np.union1d(x, y)
    fx = np.searchsorted(np.sort(x), grid, side='right') / len(x)
    fy = np.searchsorted(np.sort(y), grid, side='right') / len(y)
    return float(np.max(np.abs(fx - fy)))


def compare_distributions(ka, ba):
    """Distance of the per-neuron rate distributions across simulators against the distances
    between seeds of one simulator: they agree when the mean distance of the Kelvra-Brian2 pairs
    is no larger than the largest distance between two seeds of the same simulator."""
    cross = [ks_distance(x, y) for x in ka for y in ba]
    within = [ks_distance(ka[m], ka[n]) for m in range(len(ka)) for n in range(m)] + \
             [ks_distance(ba[m], ba[n]) for m in range(len(ba)) for n in range(m)]
    return dict(cross=float(np.mean(cross)), within_mean=float(np.mean(within)), tol=float(np.max(within)),
                ok=float(np.mean(cross)) <= float(np.max(within)))


def fmt(x, nd=2):
    return 'nan' if x != x else f"{x:.{nd}f}"


# ---------------------------------------------------------------------------------------------
# Check 1: one neuron under constant current


SINGLE_FACTORS = np.concatenate([[1.0, 1.01, 1.02, 1.05], np.round(np.linspace(1.1, 5.0, 40), 3)])
SINGLE_DTS = (0.1, 0.02)
SINGLE_T = 2000.0  # ms


def single_currents():
    return [float(f * theory.rheobase(LIF_NEURON)) for f in SINGLE_FACTORS]


def check_single(kelvra, futures):
    p = LIF_NEURON
    irh = theory.rheobase(p)
    factors = SINGLE_FACTORS
    currents = single_currents()
    t_ms = SINGLE_T
    out = {}
    for dt in SINGLE_DTS:
        kt, ki = kr.lif_currents(kelvra, p, currents, t_ms, dt)
        bruns, _, _ = futures[dt].result()
        bt, bi = bruns[0]
        rows = []
        for n, (f, c) in enumerate(zip(factors, currents)):
            period, margin = theory.discrete_period(p, c, dt)
            first, _ = theory.crossing_steps(p, c, dt, -70.0)

            def isi_steps(t, i):
                s = np.sort(t[i == n])
                return (int(round((s[-1] - s[-2]) * 1000 / dt)) if len(s) >= 2 else None), len(s)

            k_isi, k_cnt = isi_steps(kt, ki)
            b_isi, b_cnt = isi_steps(bt, bi)
            steps = int(round(t_ms / dt))
            if period is None:
                f_cnt = 0
            else:
                f_cnt = len(range(first - 1, steps, period))
            tol = theory.float_tolerance(p, c, dt)
            # A crossing shifted by up to tol steps in every interval changes the count by at most this.
            tol_cnt = (1 + (tol * (f_cnt + 1)) // period) if period and tol else 0
            ok_k = (k_isi == period if period is None or k_isi is None else abs(k_isi - period) <= tol) and \
                abs(k_cnt - f_cnt) <= tol_cnt
            ok_b = b_isi == period and b_cnt == f_cnt
            rows.append(dict(factor=f, current=c, period=period, margin=margin, count=f_cnt, tol=tol,
                             tol_cnt=tol_cnt, ok_k=ok_k, ok_b=ok_b,
                             rate_formula=(1000.0 / (period * dt) if period else 0.0),
                             rate_cont=theory.continuous_rate(p, c),
                             k_isi=k_isi, k_cnt=k_cnt, b_isi=b_isi, b_cnt=b_cnt,
                             rate_k=(1000.0 / (k_isi * dt) if k_isi else 0.0),
                             rate_b=(1000.0 / (b_isi * dt) if b_isi else 0.0)))
        out[dt] = rows
    # figure
    fig, ax = plt.subplots(1, 2, figsize=(11, 4.2))
    fine = np.linspace(1.0, 5.0, 400) * irh
    for a, dt in zip(ax, (0.1, 0.02)):
        rows = out[dt]
        per = [theory.discrete_period(p, c, dt)[0] for c in fine]
        a.plot(fine, [1000.0 / (q * dt) if q else 0 for q in per], color='0.6', lw=1,
               label=f'closed form, Kelvra\'s update (dt {dt} ms)')
        a.plot(fine, [theory.continuous_rate(p, c) for c in fine], 'k--', lw=1,
               label='continuous-time LIF, tref 2 ms')
        a.plot([r['current'] for r in rows], [r['rate_k'] for r in rows], 'o', mfc='none', color='C0',
               label='Kelvra')
        a.plot([r['current'] for r in rows], [r['rate_b'] for r in rows], 'x', color='C3',
               label='Brian2 (exact integrator)')
        a.set_xlabel('current (nA)')
        a.set_ylabel('rate (Hz)')
        a.set_title(f'f-I curve, dt = {dt} ms')
        a.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(FIGDIR, 'fi_curve.png'), dpi=110)
    plt.close(fig)
    return out


# ---------------------------------------------------------------------------------------------
# Check 2: the E/I network


def raster(a, t, i, net, title, tmax=0.3, per_pop=(400, 100)):
    shown = 0
    for (name, lo, hi), m, col in zip(pop_slices(net), per_pop, ('C0', 'C3')):
        sel = (i >= lo) & (i < lo + m) & (t < tmax)
        a.plot(t[sel] * 1000, i[sel] - lo + shown, '.', ms=1, color=col, label=name)
        shown += m
    a.set_xlim(0, tmax * 1000)
    a.set_ylim(0, shown)
    a.set_xlabel('time (ms)')
    a.set_ylabel('neuron (first 400 Exc, 100 Inh)')
    a.set_title(title)


def check_network(kelvra, brian_future):
    kel = {}
    for s in SEEDS:
        t, i, wall = kr.lif_network(kelvra, EI, T_NET, 0.1, s)
        kel[s] = (t, i, wall)
    bruns, device, bwall = brian_future.result()
    ks = {s: net_stats(t, i, EI, T_SKIP, T_NET / 1000) for s, (t, i, _) in kel.items()}
    bs = {s: net_stats(t, i, EI, T_SKIP, T_NET / 1000) for s, (t, i) in bruns.items()}
    table = []
    for name in ('Exc', 'Inh'):
        for key, label in (('rate', 'mean rate (Hz)'), ('cv', 'mean CV of ISIs'),
                           ('sd', 's.d. of per-neuron rates (Hz)'), ('silent', 'fraction of silent neurons')):
            r = agree([ks[s][name][key] for s in SEEDS], [bs[s][name][key] for s in bruns])
            table.append((name, label, r))
    dist = {name: compare_distributions([ks[s][name]['rates'] for s in SEEDS], [bs[s][name]['rates'] for s in bruns])
            for name in ('Exc', 'Inh')}
    # figure: rasters and pooled per-neuron rate histograms
    fig, ax = plt.subplots(2, 2, figsize=(11, 8))
    t, i, _ = kel[SEEDS[0]]
    raster(ax[0, 0], t, i, EI, f'Kelvra, seed {SEEDS[0]}')
    bt, bi = bruns[SEEDS[0]]
    raster(ax[0, 1], bt, bi, EI, f'Brian2 with Kelvra\'s update, seed {SEEDS[0]}')
    dur = T_NET / 1000 - T_SKIP
    for a, name, top, step in ((ax[1, 0], 'Exc', 40, 1), (ax[1, 1], 'Inh', 100, 3)):
        # Rates are spike counts over dur: one bin per `step` counts, centred on them.
        bins = (np.arange(0, top * dur + step, step) - 0.5) / dur
        kr_all = np.concatenate([ks[s][name]['rates'] for s in SEEDS])
        br_all = np.concatenate([bs[s][name]['rates'] for s in bruns])
        a.hist(kr_all, bins=bins, histtype='step', density=True, lw=1.5, label='Kelvra')
        a.hist(br_all, bins=bins, histtype='step', density=True, lw=1.5, ls='--', color='C3', label='Brian2')
        a.set_xlabel('per-neuron rate (Hz), 0.1-1 s')
        a.set_ylabel('density')
        a.set_title(f'{name}: rates of all neurons of {len(SEEDS)} seeds')
        a.legend()
    fig.tight_layout()
    fig.savefig(os.path.join(FIGDIR, 'ei_network.png'), dpi=110)
    plt.close(fig)
    return dict(table=table, dist=dist, kwall=[kel[s][2] for s in SEEDS], bwall=bwall, device=device)


# ---------------------------------------------------------------------------------------------
# Check 3: the time step


def check_dt(kelvra, futures):
    res = {'uncoupled': {}, 'network': {}}
    for dt in DTS:
        # uncoupled population: Kelvra as configured and with the external rate corrected for 1/(1 - p)
        t, i, _ = kr.lif_network(kelvra, UNCOUPLED, T_NET, dt, 1)
        r_k = net_stats(t, i, UNCOUPLED, T_SKIP, T_NET / 1000)['Exc']['rate']
        p = UNCOUPLED['pops'][0]['ext_rate'] * dt * 1e-3
        fixed = json.loads(json.dumps(UNCOUPLED))
        fixed['pops'][0]['ext_rate'] = UNCOUPLED['pops'][0]['ext_rate'] / (1 + p)
        t, i, _ = kr.lif_network(kelvra, fixed, T_NET, dt, 1)
        r_kc = net_stats(t, i, UNCOUPLED, T_SKIP, T_NET / 1000)['Exc']['rate']
        res['uncoupled'][dt] = dict(p=p, kelvra=r_k, kelvra_corr=r_kc)
        # network, DT_SEEDS seeds
        rows = []
        for s in DT_SEEDS:
            t, i, wall = kr.lif_network(kelvra, EI_DT, T_NET, dt, s)
            st = net_stats(t, i, EI_DT, T_SKIP, T_NET / 1000)
            rows.append((st['Exc']['rate'], st['Inh']['rate'], wall))
        res['network'][dt] = dict(kelvra=rows)
    for (what, kind, dt), fut in futures.items():
        runs, _, _ = fut.result()
        net = UNCOUPLED if what == 'uncoupled' else EI_DT
        st = [net_stats(t, i, net, T_SKIP, T_NET / 1000) for t, i in runs.values()]
        if what == 'uncoupled':
            res['uncoupled'][dt][kind] = st[0]['Exc']['rate']
        else:
            res['network'][dt][kind] = [(x['Exc']['rate'], x['Inh']['rate']) for x in st]
    fig, ax = plt.subplots(1, 3, figsize=(14, 4.2))
    u = res['uncoupled']
    ax[0].semilogx(DTS, [u[d]['kelvra'] for d in DTS], 'o-', label='Kelvra')
    ax[0].semilogx(DTS, [u[d]['lif_network_kelvra'] for d in DTS], 'x--', color='C1', label="Brian2, Kelvra's update")
    ax[0].semilogx(DTS, [u[d]['lif_network_brian'] for d in DTS], 's-', color='C3', mfc='none',
                   label='Brian2, PoissonInput')
    ax[0].semilogx(DTS, [u[d]['kelvra_corr'] for d in DTS], '^:', color='C2',
                   label='Kelvra, FreqExt/(1 + p)')
    ax[0].set_title('uncoupled Exc population, external input only')
    for a, k, name in ((ax[1], 0, 'Exc'), (ax[2], 1, 'Inh')):
        nw = res['network']
        a.semilogx(DTS, [np.mean([r[k] for r in nw[d]['kelvra']]) for d in DTS], 'o-', label='Kelvra')
        a.semilogx(DTS, [np.mean([r[k] for r in nw[d]['lif_network_kelvra']]) for d in DTS], 'x--', color='C1',
                   label="Brian2, Kelvra's update")
        a.semilogx(DTS, [np.mean([r[k] for r in nw[d]['lif_network_brian']]) for d in DTS], 's-', color='C3',
                   mfc='none', label='Brian2, PoissonInput')
        a.set_title(f'E/I network, {name} (mean of {len(DT_SEEDS)} seeds)')
    for a in ax:
        a.set_xlabel('dt (ms)')
        a.set_ylabel('mean rate (Hz)')
        a.set_xticks(DTS)
        a.set_xticklabels([str(d) for d in DTS])
        a.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(FIGDIR, 'timestep.png'), dpi=110)
    plt.close(fig)
    return res


# ---------------------------------------------------------------------------------------------
# Check 4: LIF_GP4


def words(path):
    with open(path) as f:
        return [w for w in re.split(r"[\s:;,'=]+", f.read()) if w]


def read_gp4_example(folder):
    """The populations, couplings and stimulus of examples/gp4_decision in the form brian_models
    expects (only the keywords that example uses)."""
    w = words(os.path.join(folder, 'network.conf'))
    pops, conns, taus, k = [], [], {}, 0
    cur = rec = tgt = None
    while k < len(w):
        x = w[k]
        if x == 'NeuralPopulation':
            cur = dict(name=w[k + 1], tref=1, ext_rate=0.0, ext_eff=2.1)
            pops.append(cur)
            k += 2
            continue
        if x == 'Receptor':
            rec = w[k + 1]
            k += 2
            continue
        if x == 'EndReceptor':
            rec = None
        elif x == 'TargetPopulation':
            tgt = dict(tgt=w[k + 1], rec='AMPA', eff=0.0, weight=1.0)
            k += 2
            continue
        elif x == 'EndTargetPopulation':
            conns.append((cur['name'], tgt['tgt'], tgt['rec'], tgt['eff'] * tgt['weight']))
            tgt = None
        elif tgt is not None:
            key = {'TargetReceptor': 'rec', 'MeanEff': 'eff', 'weight': 'weight'}.get(x)
            if key:
                tgt[key] = w[k + 1] if key == 'rec' else float(w[k + 1])
                k += 2
                continue
        elif rec is not None:
            if x == 'Tau':
                taus.setdefault(rec, set()).add(float(w[k + 1]))
            elif x == 'RevPot' and rec == 'GABA':
                cur['EG'] = float(w[k + 1])
            elif x == 'FreqExt' and rec == 'AMPA':
                cur['ext_rate'] = float(w[k + 1])
            elif x == 'MeanExtEff' and rec == 'AMPA':
                cur['ext_eff'] = float(w[k + 1])
        elif cur is not None:
            key = {'N': 'N', 'C': 'C', 'Taum': 'taum', 'RestPot': 'El', 'Threshold': 'Vth', 'ResetPot': 'Vr',
                   'RefactoryPeriod': 'tref'}.get(x)
            if key:
                cur[key] = int(w[k + 1]) if key in ('N', 'tref') else float(w[k + 1])
                k += 2
                continue
        k += 1
    assert all(len(v) == 1 for v in taus.values()), 'one time constant per receptor'
    pw = words(os.path.join(folder, 'network.pro'))
    ev = [(float(pw[j + 1]), pw[pw.index('Population', j) + 1], float(pw[pw.index('FreqExt', j) + 1]))
          for j, x in enumerate(pw) if x == 'EventTime']
    assert ev[0][1] == pops[0]['name'] and ev[1][2] == pops[0]['ext_rate']
    return dict(pops=pops, conns=conns, tauA=taus['AMPA'].pop() * 1e-3, tauG=taus['GABA'].pop() * 1e-3,
                tauN=taus['NMDA'].pop() * 1e-3, EG=pops[0]['EG'] * 1e-3, stim=(ev[0][0], ev[1][0], ev[0][2]),
                t_ms=ev[-1][0])


def binned(t, i, net, width=0.05, t_end=1.5):
    edges = np.arange(0, t_end + 1e-9, width)
    out = {}
    for name, a, b in pop_slices(net):
        sel = (i >= a) & (i < b)
        out[name] = np.histogram(t[sel], bins=edges)[0] / (b - a) / width
    return edges, out


def check_gp4(kelvra, net, future):
    folder = os.path.join(ROOT, 'examples', 'gp4_decision')
    kel = {s: kr.gp4(kelvra, folder, s) for s in SEEDS}
    bruns, device, bwall = future.result()
    t_end = net['t_ms'] / 1000
    kb = {s: binned(t, i, net, t_end=t_end)[1] for s, (t, i) in kel.items()}
    bb = {s: binned(t, i, net, t_end=t_end)[1] for s, (t, i) in bruns.items()}
    edges = binned(np.zeros(0), np.zeros(0, int), net, t_end=t_end)[0]
    centres = (edges[:-1] + edges[1:]) / 2
    fig, ax = plt.subplots(figsize=(10, 5))
    for (name, _, _), col in zip(pop_slices(net), ('C0', 'C3', 'C2', 'C1')):
        km = np.mean([kb[s][name] for s in kb], axis=0)
        ksd = np.std([kb[s][name] for s in kb], axis=0, ddof=1)
        bm = np.mean([bb[s][name] for s in bb], axis=0)
        ax.plot(centres * 1000, km, '-', color=col, label=f'{name} Kelvra')
        ax.fill_between(centres * 1000, km - ksd, km + ksd, color=col, alpha=0.15)
        ax.plot(centres * 1000, bm, '--', color=col, marker='x', ms=4, label=f'{name} Brian2')
    t1, t2, _ = net['stim']
    ax.axvspan(t1, t2, color='0.9', zorder=0)
    ax.set_xlabel('time (ms)')
    ax.set_ylabel('population rate (Hz), 50 ms bins')
    ax.set_title(f'examples/gp4_decision, mean of {len(SEEDS)} seeds (band: Kelvra ± 1 s.d.); '
                 'grey: stimulus of A')
    ax.legend(ncol=4, fontsize=8)
    fig.tight_layout()
    fig.savefig(os.path.join(FIGDIR, 'gp4_decision.png'), dpi=110)
    plt.close(fig)
    windows = [('spontaneous', 0.1, t1 / 1000), ('stimulus', t1 / 1000 + 0.05, t2 / 1000),
               ('after', t2 / 1000 + 0.1, t_end)]
    table = []
    for name, a, b in pop_slices(net):
        for wname, w0, w1 in windows:
            def rate(t, i):
                sel = (i >= a) & (i < b) & (t >= w0) & (t < w1)
                return sel.sum() / (b - a) / (w1 - w0)
            r = agree([rate(*kel[s]) for s in kel], [rate(*bruns[s]) for s in bruns])
            table.append((name, f'{wname} ({w0 * 1000:.0f}-{w1 * 1000:.0f} ms)', r))
    return dict(table=table, device=device, bwall=bwall)


# ---------------------------------------------------------------------------------------------
# Report


def machine():
    cpu = platform.processor() or ''
    try:
        with open('/proc/cpuinfo') as f:
            m = re.search(r'model name\s*:\s*(.*)', f.read())
            cpu = m.group(1) if m else cpu
    except OSError:
        pass
    try:
        with open('/proc/meminfo') as f:
            mem = int(re.search(r'MemTotal:\s*(\d+)', f.read()).group(1)) // 1024 // 1024
    except (OSError, AttributeError):
        mem = '?'
    import brian2
    return (f"{platform.system()} {platform.machine()}, {os.cpu_count()} processors ({cpu}), {mem} GB RAM; "
            f"Python {platform.python_version()}, Brian2 {brian2.__version__}, NumPy {np.__version__}")


def run_gnl(kelvra, peers, fut):
    res = gnl_check.run(kelvra, fut)
    gnl_check.figure(res, os.path.join(FIGDIR, 'gnl.png'))
    return res


def main():
    if sys.argv[1] == '--report-gnl':
        # Rewrites section 5 from the results of `run.sh gnl`, without running anything.
        import report
        with open(sys.argv[2], 'rb') as f:
            gnl = pickle.load(f)
        with open(DOC) as f:
            page = report.splice_gnl(f.read(), gnl, fmt)
        with open(DOC, 'w') as f:
            f.write(page)
        return
    if sys.argv[1] == '--report':
        # Rewrites the page from the results a run saved, without running anything.
        with open(sys.argv[2], 'rb') as f:
            saved = pickle.load(f)
        gnl_saved = os.path.join(os.path.dirname(sys.argv[2]), 'validation-gnl.pickle')
        gnl = None
        if os.path.exists(gnl_saved):
            with open(gnl_saved, 'rb') as f:
                gnl = pickle.load(f)
        write_doc(*saved, gnl=gnl)
        return
    only_gnl = sys.argv[1] == '--only'
    if only_gnl and sys.argv[2] != 'gnl':
        sys.exit(f'validate.py: unknown check {sys.argv[2]!r} (only gnl can run alone)')
    kelvra = os.path.abspath(sys.argv[3] if only_gnl else sys.argv[1])
    saved = os.path.join(os.path.dirname(os.path.dirname(kelvra)), 'validation-results.pickle')
    gnl_saved = os.path.join(os.path.dirname(saved), 'validation-gnl.pickle')
    os.makedirs(FIGDIR, exist_ok=True)
    t_start = time.time()
    peers = Peers(int(os.environ.get('VALIDATION_JOBS', '4')))
    if only_gnl:
        # Check 5 alone: the other sections of the page stay as the last full run wrote them.
        gnl = run_gnl(kelvra, peers, gnl_check.submit(peers))
        peers.close()
        gnl['only'] = True
        gnl['minutes'] = (time.time() - t_start) / 60
        gnl['date'] = time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())
        with open(gnl_saved, 'wb') as f:
            pickle.dump(gnl, f)
        import report
        with open(DOC) as f:
            page = report.splice_gnl(f.read(), gnl, fmt)
        with open(DOC, 'w') as f:
            f.write(page)
        print(f'rewrote section 5 of {DOC} in {gnl["minutes"]:.1f} min', flush=True)
        return
    f_gnl = gnl_check.submit(peers)
    gp4net = read_gp4_example(os.path.join(ROOT, 'examples', 'gp4_decision'))
    # Brian2 jobs first, so that they run while Kelvra does.
    f_single = {dt: peers.submit('lif_single', LIF_NEURON, [0], dt, SINGLE_T, currents=single_currents(),
                                 device='runtime') for dt in SINGLE_DTS}
    f_net = peers.submit('lif_network_kelvra', EI, SEEDS, 0.1, T_NET)
    f_gp4 = peers.submit('gp4_network', gp4net, SEEDS, 0.1, gp4net['t_ms'])
    f_dt = {}
    for dt in DTS:
        for kind in ('lif_network_kelvra', 'lif_network_brian'):
            f_dt[('uncoupled', kind, dt)] = peers.submit(kind, UNCOUPLED, [1], dt, T_NET)
            f_dt[('network', kind, dt)] = peers.submit(kind, EI_DT, DT_SEEDS, dt, T_NET)
    cache = os.path.join(os.path.dirname(saved), 'validation-cache')
    os.makedirs(cache, exist_ok=True)

    def cached(name, run):
        # A check's results are kept until the next full run, so that a run stopped later resumes.
        path = os.path.join(cache, name + '.pickle')
        if os.environ.get('VALIDATION_RESUME') and os.path.exists(path):
            with open(path, 'rb') as f:
                return pickle.load(f)
        print(name, flush=True)
        res = run()
        with open(path, 'wb') as f:
            pickle.dump(res, f)
        return res

    single = cached('check 1 one neuron', lambda: check_single(kelvra, f_single))
    net = cached('check 2 network', lambda: check_network(kelvra, f_net))
    gp4 = cached('check 4 LIF_GP4', lambda: check_gp4(kelvra, gp4net, f_gp4))
    dt = cached('check 3 time step', lambda: check_dt(kelvra, f_dt))
    gnl = cached('check 5 general model', lambda: run_gnl(kelvra, peers, f_gnl))
    peers.close()
    minutes = (time.time() - t_start) / 60
    with open(saved, 'wb') as f:
        pickle.dump((single, net, dt, gp4, minutes, time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())), f)
    with open(gnl_saved, 'wb') as f:
        pickle.dump(gnl, f)
    write_doc(single, net, dt, gp4, minutes, time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime()), gnl=gnl)
    print(f'wrote {DOC} in {minutes:.1f} min', flush=True)


def write_doc(single, net, dts, gp4, minutes, date, gnl=None):
    import report
    text = report.render(single=single, net=net, dts=dts, gp4=gp4, gnl=gnl, minutes=minutes, machine=machine(),
                         date=date, EI=EI, SEEDS=SEEDS,
                         DT_SEEDS=DT_SEEDS, DTS=DTS, LIF=LIF_NEURON, UNCOUPLED=UNCOUPLED, EI_DT=EI_DT, fmt=fmt)
    with open(DOC, 'w') as f:
        f.write(text)


if __name__ == '__main__':
    main()
