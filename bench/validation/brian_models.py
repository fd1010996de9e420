"""Brian2 versions of the validated models. Run as a worker process:

    python3 brian_models.py JOB.json

JOB holds 'kind', 'params', 'seeds', 'dt' (ms), 't_ms', 'dir' (build folder, reused from seed to
seed so that only the changed main file is recompiled), 'out' (a file prefix: one .npz per seed)
and 'threads'. C++ standalone mode is tried first; if the compiler path fails the job falls back
to runtime mode with numpy.
"""
import json
import sys

import numpy as np

import brian2 as b2
from brian2 import ms, mV, nS, nA, nF, Hz, second

# Threshold and refractoriness of both Kelvra models, after the integrated potential vnew: the
# threshold test (not while refractory), 0 in the crossing step, the reset potential for R - 1
# steps and one more step without integration; spk marks the crossing step.
REFRACTORY_STEP = '''
was = inrf
cross = (1 - was)*int(vnew > Vth)
lt = int(rfcnt < R)
v = (1 - was)*(1 - cross)*vnew + was*(lt*Vr + (1 - lt)*v)
rfcnt = (1 - was)*cross + was*lt*(rfcnt + 1)
inrf = (1 - was)*cross + was*lt
spk = cross
'''

# Kelvra's classical LIF step, written as Brian2 code: external input as a Bernoulli draw per neuron
# and step that raises the gating by 1 without the step's decay, the membrane by exponential Euler
# with the input drive clipped to +-dvmax, then REFRACTORY_STEP.
KELVRA_STEP = '''
hit = int(rand() < pext)
sext = hit*(sext + 1) + (1 - hit)*sext*dfA
dVin = ((gA + sext*gext)*(EA - v) + gG*(EG - v) + 1000*El*gl)*0.001/C
dVin = clip(dVin, -dvmax, dvmax)
vnew = df*v + ef*dVin
''' + REFRACTORY_STEP + '''gA = gA*dfA
gG = gG*dfG
sA = spk*sA + (1 - spk)*sA*dfA
sG = spk*sG + (1 - spk)*sG*dfG
'''

KELVRA_VARS = '''
v : 1
sext : 1
gA : 1
gG : 1
sA : 1
sG : 1
spk : 1
inrf : 1
rfcnt : 1
C : 1 (constant)
gl : 1 (constant)
El : 1 (constant)
Vr : 1 (constant)
Vth : 1 (constant)
df : 1 (constant)
ef : 1 (constant)
dvmax : 1 (constant)
R : 1 (constant)
pext : 1 (constant)
gext : 1 (constant)
'''


def f32(x):
    return float(np.float32(x))


def use_device(job):
    if job.get('device', 'cpp_standalone') == 'cpp_standalone':
        b2.set_device('cpp_standalone', directory=job['dir'], build_on_run=False)
        b2.prefs.devices.cpp_standalone.openmp_threads = job.get('threads', 1)
        # One compiler process per job (Brian2 runs make -j, unbounded, by default).
        b2.prefs.devices.cpp_standalone.extra_make_args_unix = []
    else:
        b2.prefs.codegen.target = 'numpy'


def finish(job):
    if job.get('device', 'cpp_standalone') == 'cpp_standalone':
        b2.device.build(directory=job['dir'], compile=True, run=True, debug=False)


def connectivity(net, seed):
    """Fixed out-degree as Kelvra draws it: every source neuron of a block gets round(p*M) distinct
    targets among the M neurons of the target population, never itself."""
    rng = np.random.default_rng(seed + 7919)
    first, n = {}, 0
    for p in net['pops']:
        first[p['name']] = n
        n += p['N']
    sizes = {p['name']: p['N'] for p in net['pops']}
    blocks = []
    for src, tgt, rec, prob, eff in net['conns']:
        m = sizes[tgt]
        k = int(round(prob * m))
        if k == 0:
            continue
        ii, jj = [], []
        for a in range(sizes[src]):
            if src == tgt:
                t = rng.choice(m - 1, size=k, replace=False)
                t[t >= a] += 1
            else:
                t = rng.choice(m, size=k, replace=False)
            ii.append(np.full(k, first[src] + a))
            jj.append(first[tgt] + t)
        blocks.append((rec, np.concatenate(ii), np.concatenate(jj), eff))
    return blocks, n


def lif_network_kelvra(job, seed):
    """The E/I network with Kelvra's update: per-source gating s of each neuron (raised by 1 on a
    spike without decaying in that step) summed with the weights into each target's conductance,
    which the target uses in the next step. The sum is kept incrementally: on a spike of j the
    target's conductance gains w*(1 + (1 - df)*s_j) on top of its decay, which equals the change
    of sum(w*s)."""
    net, dt = job['params'], job['dt']
    b2.defaultclock.dt = dt * ms
    b2.seed(seed)
    blocks, n = connectivity(net, seed)
    ns = dict(EA=net['ampa']['rev'], EG=net['gaba']['rev'], dfA=f32(np.exp(-dt / net['ampa']['tau'])),
              dfG=f32(np.exp(-dt / net['gaba']['tau'])))
    G = b2.NeuronGroup(n, KELVRA_VARS, threshold='spk > 0.5', reset='sA += 1\nsG += 1', method='euler',
                       namespace=ns)
    first = 0
    for p in net['pops']:
        sl = slice(first, first + p['N'])
        df = np.exp(-dt / p['taum'])
        ef = (1 - df) * p['taum']
        G.C[sl] = p['C']
        G.gl[sl] = p['C'] / p['taum']
        G.El[sl] = p['El']
        G.Vr[sl] = p['Vr']
        G.Vth[sl] = p['Vth']
        G.df[sl] = df
        G.ef[sl] = ef
        G.dvmax[sl] = (p['Vth'] - net['gaba']['rev']) / ef
        G.R[sl] = rf_steps(p['tref'], dt)
        G.pext[sl] = p['ext_rate'] * dt * 0.001
        G.gext[sl] = p['ext_eff']
        first += p['N']
    G.v = -70
    G.run_regularly(KELVRA_STEP, when='groups')
    objs = [G]
    for rec, ii, jj, eff in blocks:
        code = 'gA_post += w*(1 + (1 - dfA)*sA_pre)' if rec == 'AMPA' else 'gG_post += w*(1 + (1 - dfG)*sG_pre)'
        S = b2.Synapses(G, G, 'w : 1 (constant)', on_pre=code, namespace=ns)
        S.connect(i=ii, j=jj)
        S.w = eff
        objs.append(S)
    M = b2.SpikeMonitor(G)
    b2.Network(objs + [M]).run(job['t_ms'] * ms)
    return M


def lif_network_brian(job, seed):
    """The same network as Brian2 users write it: conductances decaying continuously, exponential
    Euler for the membrane, refractory time tref, and PoissonInput (100 sources at rate/100 each,
    so that several external spikes can arrive in one step) adding to the AMPA conductance."""
    net, dt = job['params'], job['dt']
    b2.defaultclock.dt = dt * ms
    b2.seed(seed)
    blocks, n = connectivity(net, seed)
    eqs = '''
    dv/dt = (gl*(El - v) + gA*(EA - v) + gG*(EG - v))/C : volt (unless refractory)
    dgA/dt = -gA/tauA : siemens
    dgG/dt = -gG/tauG : siemens
    C : farad (constant)
    gl : siemens (constant)
    El : volt (constant)
    Vr : volt (constant)
    Vth : volt (constant)
    tref : second (constant)
    gext : siemens (constant)
    '''
    ns = dict(EA=net['ampa']['rev'] * mV, EG=net['gaba']['rev'] * mV, tauA=net['ampa']['tau'] * ms,
              tauG=net['gaba']['tau'] * ms)
    G = b2.NeuronGroup(n, eqs, threshold='v > Vth', reset='v = Vr', refractory='tref',
                       method='exponential_euler', namespace=ns)
    first = 0
    for p in net['pops']:
        sl = slice(first, first + p['N'])
        G.C[sl] = p['C'] * nF
        G.gl[sl] = p['C'] / p['taum'] * 1e-6 * b2.siemens
        G.El[sl] = p['El'] * mV
        G.Vr[sl] = p['Vr'] * mV
        G.Vth[sl] = p['Vth'] * mV
        G.tref[sl] = p['tref'] * ms
        G.gext[sl] = p['ext_eff'] * nS
        first += p['N']
    G.v = -70 * mV
    rates = {p['ext_rate'] for p in net['pops']}
    assert len(rates) == 1, 'one external rate for all populations'
    P = b2.PoissonInput(G, 'gA', 100, rates.pop() / 100 * Hz, weight='gext')
    objs = [G, P]
    for rec, ii, jj, eff in blocks:
        S = b2.Synapses(G, G, 'w : siemens (constant)', on_pre=('gA_post += w' if rec == 'AMPA' else 'gG_post += w'))
        S.connect(i=ii, j=jj)
        S.w = eff * nS
        objs.append(S)
    M = b2.SpikeMonitor(G)
    b2.Network(objs + [M]).run(job['t_ms'] * ms)
    return M


def lif_single(job, seed):
    """One neuron per current with Brian2's exact integrator: the exact solution of the linear
    membrane equation over a step is Kelvra's exponential Euler step. Brian2 lets a neuron that
    spiked in step n integrate again in step n + tref/dt; Kelvra does so in step n + RfPed + 1,
    so the refractory time is set to (RfPed + 1) steps."""
    p, dt = job['params'], job['dt']
    b2.defaultclock.dt = dt * ms
    cur = np.asarray(job['currents'])
    eqs = '''
    dv/dt = (El - v + I*taum/C)/taum : volt (unless refractory)
    I : amp (constant)
    '''
    ns = dict(El=p['El'] * mV, taum=p['taum'] * ms, C=p['C'] * nF, Vth=p['Vth'] * mV, Vr=p['Vr'] * mV)
    G = b2.NeuronGroup(len(cur), eqs, threshold='v > Vth', reset='v = Vr',
                       refractory=(rf_steps(p['tref'], dt) + 1) * dt * ms, method='exact', namespace=ns)
    G.I = cur * nA
    G.v = -70 * mV
    M = b2.SpikeMonitor(G)
    b2.Network(G, M).run(job['t_ms'] * ms)
    return M


def gp4_network(job, seed):
    """LIF_GP4 in Brian2: every neuron keeps the gating of its links, each population the sums of
    those gatings, and every neuron's recurrent drive is sum over source populations of MeanG times
    that sum (two levels of summed variables). Forward Euler with h = 0.1 ms, as Kelvra's default
    solver: external spikes are Bernoulli draws per neuron and step that raise the gating by 1
    (NMDA: by 0.6332 (1 - s)) without the step's decay; link gatings are updated from the spikes of
    the step and reach the targets in the next step; in the step after its spike, a neuron of a
    self-coupled population misses the one MeanG its own spike added to the drive. The example has
    no external GABA or NMDA input, so those external gatings stay 0 and are left out."""
    net = job['params']
    h = 1e-4
    b2.defaultclock.dt = 0.1 * ms
    b2.seed(seed)
    pops = net['pops']
    n = sum(p['N'] for p in pops)
    eqs = '''
    v : 1
    sAe : 1
    lA : 1
    lG : 1
    lN : 1
    spk : 1
    inrf : 1
    rfcnt : 1
    dA : 1
    dG : 1
    dN : 1
    Cm : 1 (constant)
    gl : 1 (constant)
    El : 1 (constant)
    Vr : 1 (constant)
    Vth : 1 (constant)
    R : 1 (constant)
    pext : 1
    gAe : 1 (constant)
    selfA : 1 (constant)
    selfG : 1 (constant)
    selfN : 1 (constant)
    '''
    code = '''
hA = int(rand() < pext)
sAe = hA*(sAe + 1) + (1 - hA)*(sAe - h*sAe/tA)
I = (sAe*gAe + dA - selfA*spk)*(EA - v)
I += (dG - selfG*spk)*(EG - v)
I += (dN - selfN*spk)*(EN - v)/(1 + exp(-62*v)/3.57)
vnew = v + h*(I - gl*(v - El))/Cm
''' + REFRACTORY_STEP + '''lA = spk*(lA + 1) + (1 - spk)*(lA - h*lA/tA)
lG = spk*(lG + 1) + (1 - spk)*(lG - h*lG/tG)
lN = spk*(lN + 0.6332*(1 - lN)) + (1 - spk)*(lN - h*lN/tN)
'''
    ns = dict(h=h, tA=net['tauA'], tG=net['tauG'], tN=net['tauN'], EA=0.0, EG=net['EG'], EN=0.0)
    G = b2.NeuronGroup(n, eqs, threshold='spk > 0.5', method='euler', namespace=ns, order=0)
    P = b2.NeuronGroup(len(pops), 'SA : 1\nSG : 1\nSN : 1', order=-10)
    first = []
    k = 0
    for p in pops:
        sl = slice(k, k + p['N'])
        first.append(k)
        G.Cm[sl] = p['C'] * 1e-9
        G.gl[sl] = p['C'] / p['taum'] * 1e-6
        G.El[sl] = p['El'] * 1e-3
        G.Vr[sl] = p['Vr'] * 1e-3
        G.Vth[sl] = p['Vth'] * 1e-3
        G.R[sl] = rf_steps(p['tref'], 0.1)
        G.pext[sl] = p['ext_rate'] * 1e-4
        G.gAe[sl] = p['ext_eff'] * 1e-9
        for rec, var in (('AMPA', G.selfA), ('GABA', G.selfG), ('NMDA', G.selfN)):
            w = [c[3] for c in net['conns'] if c[0] == p['name'] and c[1] == p['name'] and c[2] == rec]
            var[sl] = w[-1] * 1e-9 if w else 0.0
        k += p['N']
    G.v = -0.07
    G.run_regularly(code, when='groups', order=0)
    pop_of = np.concatenate([np.full(p['N'], q) for q, p in enumerate(pops)])
    up = b2.Synapses(G, P, 'SA_post = lA_pre : 1 (summed)\nSG_post = lG_pre : 1 (summed)\nSN_post = lN_pre : 1 (summed)')
    up.connect(i=np.arange(n), j=pop_of)
    down = b2.Synapses(P, G, '''wA : 1 (constant)
    wG : 1 (constant)
    wN : 1 (constant)
    dA_post = wA*SA_pre : 1 (summed)
    dG_post = wG*SG_pre : 1 (summed)
    dN_post = wN*SN_pre : 1 (summed)''')
    src = np.repeat(np.arange(len(pops)), n)
    tgt = np.tile(np.arange(n), len(pops))
    down.connect(i=src, j=tgt)
    names = [p['name'] for p in pops]
    W = {r: np.zeros((len(pops), len(pops))) for r in ('AMPA', 'GABA', 'NMDA')}
    for s, t, rec, eff in net['conns']:
        W[rec][names.index(s), names.index(t)] = eff * 1e-9  # later records win, as in Kelvra
    down.wA = W['AMPA'][src, pop_of[tgt]]
    down.wG = W['GABA'][src, pop_of[tgt]]
    down.wN = W['NMDA'][src, pop_of[tgt]]
    M = b2.SpikeMonitor(G)
    nw = b2.Network(G, P, up, down, M)
    # The stimulus of the example: population 0 gets more external drive between t1 and t2.
    t1, t2, hi = net['stim']
    nw.run(t1 * ms)
    G.pext[first[0]:first[0] + pops[0]['N']] = hi * 1e-4
    nw.run((t2 - t1) * ms)
    G.pext[first[0]:first[0] + pops[0]['N']] = pops[0]['ext_rate'] * 1e-4
    nw.run((job['t_ms'] - t2) * ms)
    return M


# The general model (-nmodel HH, GNL) in its own units: ms, mV, nA, uS, nF. The gating rates with
# the limit values Kelvra substitutes where the formulas divide zero by zero (Vm = -60 and -45 mV).
HH_RATES = """
vs = v + 70
den_n = exp(0.1*(10 - vs)) - 1
an = 0.01*(10 - vs)/(den_n + int(den_n == 0)) + 0.1*int(den_n == 0)
bn = 0.125*exp(-vs/80)
w_m = 0.1*(25 - vs)
den_m = exp(w_m) - 1
am = w_m/(den_m + int(den_m == 0)) + int(den_m == 0)
bm = 4*exp(-vs/18)
ah = 0.07*exp(-vs/20)
bh = 1/(exp(0.1*(30 - vs)) + 1)
"""

HH_VARS = """
v : 1
n : 1
m : 1
h : 1
I : 1 (constant)
"""

# Brian2's 'heun' is the stochastic Heun method: for equations without noise its code is the forward
# Euler step. The deterministic Heun predictor-corrector of Kelvra's "moderate" solver:
HEUN = b2.ExplicitStateUpdater('k = dt*f(x, t)\nx_new = x + k/2 + dt*f(x + k, t + dt)/2')


def method(name):
    return HEUN if name == 'heun' else name


HH_NS = dict(gl=0.1, El=-70.0, Cm=1.0, gk=36.0, Ek=-82.0, gna=120.0, Ena=45.0)
HH_INIT = dict(v=-70.0, n=0.32039255, m=0.053498849, h=0.59612077)


def scheme_step(var, f, scheme, h='hstep'):
    """Code lines of one step of dvar/dt = f(var) (f maps an expression to one), everything else fixed."""
    t = f'{var}_'
    if scheme == 'rough':
        return [f'{var} = {var} + {h}*({f(var)})']
    if scheme == 'moderate':
        return [f'{t}k1 = {f(var)}', f'{t}k2 = {f(f"({var} + {h}*{t}k1)")}',
                f'{var} = {var} + {h}*({t}k1 + {t}k2)/2']
    return [f'{t}k1 = {f(var)}', f'{t}k2 = {f(f"({var} + {h}*{t}k1/2)")}',
            f'{t}k3 = {f(f"({var} + {h}*{t}k2/2)")}', f'{t}k4 = {f(f"({var} + {h}*{t}k3)")}',
            f'{var} = {var} + {h}*({t}k1 + 2*{t}k2 + 2*{t}k3 + {t}k4)/6']


def hh_kelvra_code(scheme):
    """Kelvra's HH step: the rates at the start-of-step potential, the gates n, m, h one step each
    with their rates fixed, the HH current from the new gates and the old potential, then one
    membrane step with that current held fixed and dVm/dt bounded to +-dvmax in every stage."""
    lines = [HH_RATES]
    for g in ('n', 'm', 'h'):
        lines += scheme_step(g, lambda y, g=g: f'a{g}*(1 - {y}) - b{g}*{y}', scheme)
    lines.append('iin = I + gk*n**4*(Ek - v) + gna*m**3*h*(Ena - v)')
    lines += scheme_step('v', lambda y: f'clip((gl*(El - {y}) + iin)/Cm, -dvmax, dvmax)', scheme)
    return '\n'.join(lines)


def hh_neuron(job, seed):
    """One HH neuron per current. kind hh_kelvra: Kelvra's split step in run_regularly code, the
    solver of job['scheme']; kind hh_brian: Brian2's own state updater job['method'] on the coupled
    equations (the same right-hand sides and bound). Threshold with a lockout of RfPed + 1 steps,
    the potential never reset."""
    p, dt = job['params'], job['dt']
    b2.defaultclock.dt = dt * ms
    cur = np.asarray(job['currents'], float)
    ns = dict(HH_NS, dvmax=40.0 / dt, hstep=dt, Vth=p['Vth'])
    lock = (rf_steps(p['tref'], dt) + 1) * dt * ms
    if job['kind'] == 'hh_kelvra':
        G = b2.NeuronGroup(len(cur), HH_VARS, threshold='v > Vth', refractory=lock, namespace=ns,
                           method='euler')
        G.run_regularly(hh_kelvra_code(job['scheme']), when='start')
    else:
        rates = ''.join(f'{line.split("=")[0].strip()} = {line.split("=", 1)[1].strip()} : 1\n'
                        for line in HH_RATES.strip().splitlines())
        eqs = ('dv/dt = clip((gl*(El - v) + I + gk*n**4*(Ek - v) + gna*m**3*h*(Ena - v))/Cm, -dvmax, dvmax)/ms : 1\n'
               'dn/dt = (an*(1 - n) - bn*n)/ms : 1\ndm/dt = (am*(1 - m) - bm*m)/ms : 1\n'
               'dh/dt = (ah*(1 - h) - bh*h)/ms : 1\nI : 1 (constant)\n' + rates)
        G = b2.NeuronGroup(len(cur), eqs, threshold='v > Vth', refractory=lock, namespace=ns,
                           method=method(job['method']))
    for k, x in HH_INIT.items():
        setattr(G, k, x)
    G.I = cur
    M = b2.SpikeMonitor(G)
    b2.Network(G, M).run(job['t_ms'] * ms)
    return M


def gnl_neuron(job, seed):
    """One GNL neuron per current with Brian2's own state updater job['method']: the same linear
    membrane equation and bound; threshold, reset to ResetPot and no integration for RfPed steps
    after the crossing step (refractory = RfPed + 1 steps, as in lif_single)."""
    p, dt = job['params'], job['dt']
    b2.defaultclock.dt = dt * ms
    cur = np.asarray(job['currents'], float)
    ns = dict(gl=p['C'] / p['taum'], El=p['El'], Cm=p['C'], Vth=p['Vth'], Vr=p['Vr'], dvmax=40.0 / dt)
    eqs = 'dv/dt = clip((gl*(El - v) + I)/Cm, -dvmax, dvmax)/ms : 1 (unless refractory)\nI : 1 (constant)\n'
    G = b2.NeuronGroup(len(cur), eqs, threshold='v > Vth', reset='v = Vr',
                       refractory=(rf_steps(p['tref'], dt) + 1) * dt * ms, method=method(job['method']),
                       namespace=ns)
    G.v = p['El']
    G.I = cur
    M = b2.SpikeMonitor(G)
    b2.Network(G, M).run(job['t_ms'] * ms)
    return M


def rf_steps(ms_value, dt):
    return int(np.floor(np.float32(int(ms_value)) / np.float32(dt))) + 1


KINDS = dict(lif_network_kelvra=lif_network_kelvra, lif_network_brian=lif_network_brian,
             lif_single=lif_single, gp4_network=gp4_network,
             hh_kelvra=hh_neuron, hh_brian=hh_neuron, gnl_brian=gnl_neuron)


def run_seed(job, seed):
    use_device(job)
    M = KINDS[job['kind']](job, seed)
    finish(job)
    np.savez(f"{job['out']}_{seed}.npz", t=np.asarray(M.t / second), i=np.asarray(M.i))
    if job.get('device', 'cpp_standalone') == 'cpp_standalone':
        b2.device.reinit()
        b2.device.activate()


def main():
    with open(sys.argv[1]) as f:
        job = json.load(f)
    b2.prefs.logging.console_log_level = 'WARNING'
    for seed in job['seeds']:
        try:
            run_seed(job, seed)
        except Exception as e:  # the compiler path failed: numpy runtime from here on
            if job.get('device', 'cpp_standalone') != 'cpp_standalone':
                raise
            print(f"C++ standalone failed ({e}); using runtime mode with numpy", flush=True)
            b2.device.reinit()
            b2.set_device('runtime')
            job['device'] = 'runtime'
            run_seed(job, seed)
        print(f"{job['kind']} seed {seed} done ({job.get('device', 'cpp_standalone')})", flush=True)


if __name__ == '__main__':
    main()
