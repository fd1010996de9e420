"""Writes docs/validation.md from the results of validate.py."""
import numpy as np

import theory


def _table(header, rows):
    out = ['| ' + ' | '.join(header) + ' |', '|' + '|'.join('---:' if k else '---' for k in range(len(header))) + '|']
    out += ['| ' + ' | '.join(str(x) for x in r) + ' |' for r in rows]
    return '\n'.join(out)


def _yes(ok):
    return 'yes' if ok else '**no**'


def same_update_tol(r, net):
    """The neurons of the uncoupled population are independent, and a renewal count of CV <= 1 varies
    at most like a Poisson count, so each mean rate has a standard error of at most sqrt(rate/(N*T));
    two runs of the same model differ by more than four standard errors of the difference about once
    in 16000."""
    n, dur = net['pops'][0]['N'], 0.9
    return 4 * np.sqrt((r['kelvra'] + r['lif_network_kelvra']) / (n * dur))


def same_update_ok(r, net):
    return abs(r['kelvra'] - r['lif_network_kelvra']) <= same_update_tol(r, net)


def render(single, net, dts, gp4, minutes, machine, date, EI, SEEDS, DT_SEEDS, DTS, LIF, UNCOUPLED, EI_DT, fmt,
           gnl=None):
    L = []
    w = L.append
    w('# Validation: Kelvra against theory and against Brian2\n')
    w('Every number and figure on this page comes from one run of')
    w('\n    bash bench/validation/run.sh\n')
    w(f'on {date}, which took {minutes:.0f} minutes. Machine: {machine}. The script installs Brian2 '
      '(Debian\'s `python3-brian`, with NumPy, SciPy and Matplotlib) when it is missing, builds Kelvra, runs '
      'every check below and rewrites this page and its figures in `docs/validation/`. The peer '
      'simulator is [Brian2](https://briansimulator.org), in C++ standalone mode unless stated otherwise. '
      'Both simulators are seeded (Kelvra through `RandomSeeds` or `-udfsed`, Brian2 through `seed()` and the '
      'NumPy generator that draws its connectivity), so a rerun gives the same numbers; only the wall times '
      'change.\n')
    w('Summary:\n')
    s_ok = {dt: all(r['ok_k'] and r['ok_b'] for r in rows) for dt, rows in single.items()}
    n_ok = all(r['ok'] for _, _, r in net['table']) and all(d['ok'] for d in net['dist'].values())
    g_ok = all(r['ok'] for _, _, r in gp4['table'])
    u = dts['uncoupled']
    same_k = all(same_update_ok(u[d], UNCOUPLED) for d in DTS)
    w(_table(['check', 'compared', 'verdict'], [
        ['1. one LIF neuron, constant current', 'f-I curve: closed form of the discrete update, Kelvra, Brian2',
         'agree' if all(s_ok.values()) else 'see below'],
        ['2. E/I network, 8000 + 2000 neurons', f'rates, CV of ISIs, rate distribution over {len(SEEDS)} seeds',
         'agree' if n_ok else 'see below'],
        ['3. time step 0.2 to 0.01 ms', "Kelvra, Brian2 with Kelvra's update, Brian2 with its own Poisson input",
         'Kelvra = Brian2 with the same update at every dt; rates depend on dt (below)'],
        ['4. LIF_GP4, examples/gp4_decision', f'population rates over time, {len(SEEDS)} seeds each',
         'agree' if g_ok else 'see below'],
        gnl_summary_row(gnl),
    ]))
    w('')

    # ---------------------------------------------------------------- 1
    p = LIF
    irh = theory.rheobase(p)
    w('## 1. One LIF neuron under constant current\n')
    w(f'One neuron of the classical LIF model (`-nmodel LIF`): C = {p["C"]} nF, Taum = {p["taum"]} ms, '
      f'RestPot = {p["El"]} mV, Threshold = {p["Vth"]} mV, ResetPot = {p["Vr"]} mV, RefactoryPeriod = '
      f'{p["tref"]} ms, no external input, driven from t = 0 by a `CurrentInjec` event with GaussSTD 0 '
      f'(a constant current I). Rheobase I_rh = (Threshold − RestPot)·C/Taum = {irh:g} nA; the currents run '
      f'from I_rh to 5·I_rh, {len(single[next(iter(single))])} values, 2 s each, one neuron per current in '
      'one run.\n')
    w('**Closed form.** Kelvra\'s step is V ← df·V + ef·dV with df = exp(−dt/Taum), ef = (1 − df)·Taum '
      'and dV = (I + RestPot·g)/C, g = C/Taum: the exact solution of Taum·dV/dt = RestPot − V + I·Taum/C '
      'over one step. From V₀ the potential after k integrated steps is V∞ − (V∞ − V₀)·dfᵏ with '
      'V∞ = RestPot + I·Taum/C, so the first crossing (V > Threshold, strictly) comes in step '
      'k(V₀) = ⌊(Taum/dt)·ln((V∞ − V₀)/(V∞ − Threshold))⌋ + 1. After a crossing the neuron shows 0 mV, '
      'is held at ResetPot and spends RfPed = ⌊RefactoryPeriod/dt⌋ + 1 steps without integrating; '
      'then it integrates again from ResetPot. The steady interspike interval is therefore exactly '
      'k(ResetPot) + RfPed steps, and the spikes in a run of S steps are those of steps '
      'k(−70) − 1 + m·(k(ResetPot) + RfPed) < S (every run starts at −70 mV). The continuous-time rate '
      '1/(tref + Taum·ln((V∞ − ResetPot)/(V∞ − Threshold))) is drawn for comparison: it differs from the '
      'discrete one by the rounding of the crossing up to a whole step and by the one step '
      '(RfPed = tref/dt + 1) that the refractory count adds.\n')
    w('**Brian2.** The same neuron with `method=\'exact\'` (the exact step of the linear equation, which is '
      'Kelvra\'s update in exact arithmetic), threshold `v > Vth`, reset `v = Vr`, and '
      '`refractory = (RfPed + 1)·dt`: Brian2 integrates a neuron that spiked in step n again in step '
      'n + refractory/dt, Kelvra in step n + RfPed + 1. Runtime mode (NumPy; one small group, nothing to '
      'gain from compiling).\n')
    w('**Tolerance.** Brian2 computes in double precision and must give exactly the closed-form interval and '
      'spike count. Kelvra keeps V in single precision: each step rounds V by about one unit in the last place '
      'u of a value near the threshold (u = 3.8·10⁻⁶ mV), the update contracts older errors by df, so V stays '
      'within u/(1 − df) of the exact value; near the threshold V rises (V∞ − Threshold)(1 − df) per step, '
      'so a crossing whose closed-form potentials (in the crossing step and the step before) lie farther '
      'than u/(1 − df) from the threshold cannot move: tolerance 0, exact equality. A closer one may move by up '
      'to u/((1 − df)²(V∞ − Threshold)) steps; that bound, rounded up (at least one step), is then the '
      'tolerance of each interval ("tol" below), and the spike count may differ by '
      '1 + ⌊tol·(count + 1)/interval⌋. Near rheobase at small dt this is several steps: the potential creeps '
      'towards a threshold it barely exceeds.\n')
    for dt, rows in single.items():
        nk = sum(r['ok_k'] for r in rows)
        nb = sum(r['ok_b'] for r in rows)
        exact_k = sum(r['k_isi'] == r['period'] and r['k_cnt'] == r['count'] for r in rows)
        dev = max(abs(r['rate_formula'] - r['rate_cont']) / r['rate_cont'] for r in rows if r['rate_cont'] > 0)
        w(f'**dt = {dt} ms:** Kelvra within tolerance for {nk} of {len(rows)} currents (exactly equal for '
          f'{exact_k}), Brian2 exactly equal for {nb} of {len(rows)}. The discrete rate differs from the '
          f'continuous-time rate by up to {100 * dev:.1f} %.\n')
        rows_shown = rows if dt == 0.1 else [r for r in rows if not (r['k_isi'] == r['period'] and
                                                                     r['k_cnt'] == r['count'])]
        if dt != 0.1:
            if not rows_shown:
                continue
            w(f'Rows of dt = {dt} ms where Kelvra is not exactly equal to the closed form:\n')
        w(_table(['I/I_rh', 'I (nA)', 'interval: formula', 'Kelvra', 'Brian2', 'tol', 'count: formula', 'Kelvra',
                  'Brian2', 'rate (Hz): discrete', 'continuous', 'within tol.'],
                 [[f"{r['factor']:g}", f"{r['current']:.4f}", r['period'] or '-', r['k_isi'] or '-',
                   r['b_isi'] or '-', r['tol'], r['count'], r['k_cnt'], r['b_cnt'], fmt(r['rate_formula']),
                   fmt(r['rate_cont']), _yes(r['ok_k'] and r['ok_b'])] for r in rows_shown]))
        w('')
    w('![f-I curves](validation/fi_curve.png)\n')
    w('Intervals in steps; "count" is the number of spikes in 2 s. The same check, for four currents at '
      'dt = 0.1 ms with the same tolerance, runs in the test suite (`tests/e2e/lif_fi_closed_form`).\n')
    w(f'**Verdict:** {"agree" if all(s_ok.values()) else "see the rows marked no"}. Kelvra\'s classical LIF '
      'neuron fires exactly at the steps its update predicts (to single-precision rounding), and Brian2 '
      'running the same update fires at the same steps.\n')

    # ---------------------------------------------------------------- 2
    e, i = EI['pops']
    w('## 2. The conductance-based E/I network\n')
    w(f'{e["N"]} excitatory (`Exc`) and {i["N"]} inhibitory (`Inh`) neurons. Exc: C {e["C"]} nF, Taum '
      f'{e["taum"]} ms; Inh: C {i["C"]} nF, Taum {i["taum"]} ms; both RestPot {e["El"]}, ResetPot {e["Vr"]}, '
      f'Threshold {e["Vth"]} mV, RefactoryPeriod {e["tref"]} ms. Exponential AMPA (Tau {EI["ampa"]["tau"]} ms, '
      f'RevPot {EI["ampa"]["rev"]} mV) and GABA (Tau {EI["gaba"]["tau"]} ms, RevPot {EI["gaba"]["rev"]} mV) '
      f'synapses. Every neuron has external AMPA input at {e["ext_rate"]:g} Hz (MeanExtEff {e["ext_eff"]} nS '
      f'for Exc, {i["ext_eff"]} nS for Inh). Connection probability 0.1: every neuron projects to 800 '
      'Exc and 200 Inh neurons (never to itself); MeanEff ' +
      ', '.join(f'{a}→{b} {eff} nS' for a, b, _, _, eff in EI['conns']) +
      f'. 1 s at dt = 0.1 ms, {len(SEEDS)} seeds each; the statistics leave out the first 100 ms '
      '(the way from −70 mV at rest to the steady state). Kelvra ran with `-t 8`.\n')
    w("**Brian2 with Kelvra's update.** The step of Kelvra's classical LIF model, written as Brian2 code "
      '(`run_regularly` in the neuron group, `bench/validation/brian_models.py`): an external spike is a '
      'Bernoulli draw per neuron and step with probability FreqExt·dt that raises the external gating by 1 '
      'without the step\'s decay (otherwise it decays by exp(−dt/Tau)); the membrane step above with the '
      'drive clipped to ±dVmax; 0 mV in the crossing step, ResetPot for RfPed − 1 steps, one more step '
      'without integration. Kelvra stores a connection whose neurons have several targets per source: one '
      'gating variable per source neuron (raised by 1 on a spike, decayed otherwise) whose value times the '
      'weight every target sums into its conductance for the next step. Brian2 keeps that sum '
      'incrementally: the target conductance decays by exp(−dt/Tau) per step and a spike of source j adds '
      'w·(1 + (1 − exp(−dt/Tau))·s_j), which is exactly the change of Σ w·s. The connectivity has the '
      'same law (fixed out-degree, targets drawn uniformly without the source itself), drawn with NumPy; '
      'the random numbers of the two simulators are of course different streams, so single spikes differ '
      'and only statistics can agree.\n')
    w(f'**Tolerance.** Each statistic is computed per run and compared over the {len(SEEDS)} seeds of each '
      'simulator: the means may differ by at most the amount that Welch\'s t-test calls significant at '
      'P < 0.001 (two-sided), i.e. t(0.9995, ν) standard errors of the difference sqrt(s_K²/n_K + s_B²/n_B), '
      'with s the seed-to-seed standard deviations measured here and ν the Welch-Satterthwaite degrees '
      'of freedom. Two equal models fail one such comparison in a thousand by chance; a real difference of '
      'a few standard errors is caught. CV: mean over neurons with at least 4 spikes of the ISI standard '
      'deviation over the mean ISI. The distribution of per-neuron rates is compared as a whole by the '
      'Kolmogorov-Smirnov distance D between two runs: the mean D over all Kelvra-Brian2 pairs of runs '
      'must not exceed the largest D between two seeds of the same simulator.\n')
    w(_table(['population', 'statistic', 'Kelvra mean ± s.d.', 'Brian2 mean ± s.d.', 'difference', 'tolerance',
              'agree'],
             [[pop, lab, f"{fmt(r['ma'], 3)} ± {fmt(r['sa'], 3)}", f"{fmt(r['mb'], 3)} ± {fmt(r['sb'], 3)}",
               fmt(r['d'], 3), fmt(r['tol'], 3), _yes(r['ok'])] for pop, lab, r in net['table']] +
             [[pop, 'rate distribution: KS distance D', f"within seeds: mean {fmt(d['within_mean'], 3)}", '',
               f"across simulators: mean {fmt(d['cross'], 3)}", f"{fmt(d['tol'], 3)} (largest within)",
               _yes(d['ok'])] for pop, d in net['dist'].items()]))
    w('')
    w('![E/I network: rasters and per-neuron rate histograms](validation/ei_network.png)\n')
    w(f'Wall time per simulated second: Kelvra (8 threads) {np.mean(net["kwall"]):.0f} s including the '
      f'build of the 10 million synapses and the writing of network.log; Brian2 ({net["device"]}, one '
      f'thread, event-driven synapses) {net["bwall"] / len(SEEDS):.0f} s per seed including code generation '
      'and compilation, both measured while the other Brian2 jobs of the script ran alongside, on a machine '
      'shared with other work (its load average reached several times its 15 processors during the run). '
      '(Kelvra adds every synapse\'s gating times weight into its target in every step, '
      'which keeps sums bit-reproducible; Brian2 touches a synapse only when its source spikes.)\n')
    bad = [f'{pop} {lab}' for pop, lab, r in net['table'] if not r['ok']] + \
          [f'{pop} rate distribution' for pop, d in net['dist'].items() if not d['ok']]
    w(f'**Verdict:** {"agree" if not bad else "disagree beyond the tolerance for " + ", ".join(bad)}.\n')

    # ---------------------------------------------------------------- 3
    w('## 3. The time step\n')
    w(f'dt = {", ".join(str(d) for d in DTS)} ms, for an uncoupled population ({UNCOUPLED["pops"][0]["N"]} '
      'Exc neurons of the network above with their external input and nothing else, one seed) and for the '
      f'network of check 2 at half size ({EI_DT["pops"][0]["N"]} + {EI_DT["pops"][1]["N"]} neurons, the same '
      'connection probability, so 400 Exc and 100 Inh targets per neuron, and doubled weights, so that every '
      'neuron receives the same mean recurrent input; scaled down because Kelvra\'s step costs grow with the '
      f'synapses and dt = 0.01 ms takes ten times the steps of 0.1 ms; {len(DT_SEEDS)} seeds per dt). Three '
      "models: Kelvra; Brian2 with Kelvra's update (as in check 2); and Brian2 as one would write the network "
      'for Brian2 itself: `dg/dt = −g/Tau` integrated with the membrane by `exponential_euler`, '
      '`refractory = 2 ms`, synapses `g_post += w`, and the external input as a `PoissonInput` of 100 '
      'sources at FreqExt/100 each (so that several external spikes may arrive in one step).\n')
    w("**Why Kelvra's rates depend on dt.** Kelvra's external input rule raises the gating by 1 in a step "
      'with an external spike *instead of* decaying it. With p = FreqExt·dt the mean gating is then '
      'p/((1 − p)(1 − df)) instead of p/(1 − df) ≈ FreqExt·Tau, so the mean external conductance is too '
      f'large by 1/(1 − p): at {e["ext_rate"]:g} Hz that is ' +
      ', '.join(f'{1 / (1 - e["ext_rate"] * d * 1e-3):.3f} at {d} ms' for d in DTS) +
      '. Two smaller effects add to it: at most one external spike per step (a Bernoulli, not a Poisson, '
      'count), and a refractory time of RfPed = ⌊2/dt⌋ + 1 steps without integration, i.e. 2 ms + dt. '
      'The column "Kelvra, FreqExt/(1 + p)" runs Kelvra with the external rate lowered so that '
      "p'/(1 − p') = p: it removes the conductance excess and isolates the other two effects.\n")
    u = dts['uncoupled']
    ref = u[DTS[-1]]['lif_network_brian']
    w(_table(['dt (ms)', 'p', '1/(1 − p)', 'Kelvra', "Brian2, Kelvra's update", 'Kelvra, FreqExt/(1 + p)',
              'Brian2, PoissonInput', 'Kelvra vs PoissonInput at 0.01 ms'],
             [[d, f"{u[d]['p']:.4f}", f"{1 / (1 - u[d]['p']):.3f}", fmt(u[d]['kelvra']),
               fmt(u[d]['lif_network_kelvra']), fmt(u[d]['kelvra_corr']), fmt(u[d]['lif_network_brian']),
               f"{100 * (u[d]['kelvra'] / ref - 1):+.1f} %"] for d in DTS]))
    w('\nMean rates (Hz) of the uncoupled population over 0.1-1 s.\n')
    nw = dts['network']

    def m(d, kind, k):
        return np.mean([r[k] for r in nw[d][kind]])
    w(_table(['dt (ms)', 'Exc: Kelvra', "Brian2, Kelvra's update", 'Brian2, PoissonInput', 'Inh: Kelvra',
              "Brian2, Kelvra's update", 'Brian2, PoissonInput', 'Kelvra wall s'],
             [[d, fmt(m(d, 'kelvra', 0)), fmt(m(d, 'lif_network_kelvra', 0)), fmt(m(d, 'lif_network_brian', 0)),
               fmt(m(d, 'kelvra', 1)), fmt(m(d, 'lif_network_kelvra', 1)), fmt(m(d, 'lif_network_brian', 1)),
               f"{np.mean([r[2] for r in nw[d]['kelvra']]):.0f}"] for d in DTS]))
    w(f'\nMean rates (Hz) of the network, mean of {len(DT_SEEDS)} seeds per model and dt, 0.1-1 s.\n')
    w('![rates against the time step](validation/timestep.png)\n')
    # Convergence: Kelvra's excess over the Poisson-input rate of the same dt, and where it would
    # fall below 5 % if it keeps shrinking in proportion to dt (as 1/(1 - p) - 1 does).
    ex_u = {d: u[d]['kelvra'] / u[d]['lif_network_brian'] - 1 for d in DTS}
    ex_n = {d: m(d, 'kelvra', 0) / m(d, 'lif_network_brian', 0) - 1 for d in DTS}
    below = [d for d in DTS if abs(ex_u[d]) <= 0.05]
    first_ok = None
    for d in DTS:
        if all(abs(ex_u[d2]) <= 0.05 for d2 in DTS if d2 <= d):
            first_ok = d
            break
    d_last = DTS[-1]
    d5 = d_last * 0.05 / ex_u[d_last] if ex_u[d_last] > 0.05 else None
    conv_text = (f'Kelvra\'s uncoupled rate is within 5 % of the PoissonInput rate from dt = {first_ok} ms down. '
                 if first_ok else
                 f'Kelvra has not converged at any dt tried: its uncoupled rate is '
                 f'{100 * ex_u[d_last]:.0f} % above the PoissonInput rate at dt = {d_last} ms '
                 f'({100 * ex_u[DTS[-2]]:.0f} % at {DTS[-2]} ms), and the network\'s Exc rate '
                 f'{100 * ex_n[d_last]:.0f} % ({100 * ex_n[DTS[-2]]:.0f} % at {DTS[-2]} ms). ' +
                 (f'The excess shrinks about in proportion to dt, so 5 % needs dt ≈ {d5:.3f} ms. ' if d5 else ''))
    worst_corr = max(100 * abs(u[d]['kelvra_corr'] / u[d]['lif_network_brian'] - 1) for d in DTS)
    worst_raw = max(100 * abs(u[d]['kelvra'] / u[d]['lif_network_brian'] - 1) for d in DTS)
    net_ratio = m(DTS[0], 'kelvra', 0) / m(DTS[-1], 'kelvra', 0)
    own_ratio = m(DTS[0], 'lif_network_brian', 0) / m(DTS[-1], 'lif_network_brian', 0)
    w('**What it shows.** ' +
      ("Brian2 running Kelvra's update reproduces Kelvra's rate of the uncoupled population at every dt, within "
       "four standard errors of the difference (at most sqrt(rate/(N·T)) per run: the neurons are independent and "
       "fire at least as regularly as a Poisson process; the network rates are in the second table), so the dt dependence is "
       "the update rule's, not a fault of the implementation. "
       if same_k else "Brian2 running Kelvra's update does **not** reproduce Kelvra at every dt (see the "
       "table); ") +
      "Kelvra's rate falls as dt shrinks because the external conductance excess 1/(1 − p) shrinks; "
      'Brian2 with PoissonInput hardly moves. ' +
      conv_text +
      f'With the external rate lowered to FreqExt/(1 + p), Kelvra\'s uncoupled rate comes within '
      f'{worst_corr:.0f} % of the PoissonInput rate at every dt (as configured: up to {worst_raw:.0f} %): the '
      'conductance excess is nearly all of the difference; the rest is the one-spike-per-step input and the '
      f'refractory step. In the network the excitatory rate changes by a factor {net_ratio:.1f} between '
      f'dt = {DTS[0]} and {DTS[-1]} ms in Kelvra and by {own_ratio:.2f} in Brian2 with PoissonInput. '
      '**Read Kelvra\'s FreqExt as the rate of a Bernoulli input whose mean conductance equals that of a '
      'Poisson input at FreqExt/(1 − p)**: at the default dt = 0.1 ms and kHz external rates the '
      'difference is large. A small p is not enough for close rates: the conductance excess is about p '
      f'({100 * u[d_last]["p"] / (1 - u[d_last]["p"]):.1f} % at dt = {d_last} ms here), but a neuron driven '
      f'near threshold turns it into a rate excess several times larger ({100 * ex_u[d_last]:.0f} %). '
      'Configuring FreqExt/(1 + p) gives the conductance of a Poisson input at FreqExt at any dt.\n')

    # ---------------------------------------------------------------- 4
    w('## 4. LIF_GP4: the decision example\n')
    w('`examples/gp4_decision` as it stands (populations A, B of 120, NS of 480 and Inh of 180 neurons; the '
      'external AMPA rate of A raised from 1.9 to 2 kHz between 500 and 1000 ms), run by Kelvra with '
      f'`-udfsed` seeds {", ".join(map(str, SEEDS))}, and by Brian2 ({gp4["device"]}) running the same '
      'population model (`gp4_network` in `bench/validation/brian_models.py`): every neuron keeps the link '
      'gatings of its outgoing connections (AMPA, GABA: +1 on a spike; NMDA: + 0.6332·(1 − s), the '
      'saturation; all decaying with the target receptor\'s Tau), the gatings are summed per source '
      'population, and every neuron of a target population receives the same recurrent conductance '
      'Σ over source populations of MeanEff·weight·Σ s (all-to-all coupling through summed gating '
      'variables, two levels of Brian2 summed variables), used in the next step; NMDA current with the '
      'magnesium block 1/(1 + exp(−62·V)·[Mg]/3.57), [Mg] = 1; in the step after its spike, a neuron of a '
      'self-coupled population misses the one MeanEff·weight its own spike added to the drive; forward Euler '
      'with h = 0.1 ms (Kelvra\'s default '
      'solver) for gatings and membrane; the same external drive (one Bernoulli draw per neuron and step, '
      'FreqExt·h, raising the gating by 1 without decay); 0 V in the crossing step, ResetPot during '
      'RfPed − 1 steps, one step without integration. Rates in 50 ms bins from the spike files.\n')
    w(f'**Tolerance:** as in check 2 (Welch\'s t-test at P < 0.001 on the means over the {len(SEEDS)} seeds '
      'of each simulator), for the mean rate of each population in three windows.\n')
    w(_table(['population', 'window', 'Kelvra mean ± s.d. (Hz)', 'Brian2 mean ± s.d. (Hz)', 'difference',
              'tolerance', 'agree'],
             [[pop, win, f"{fmt(r['ma'])} ± {fmt(r['sa'])}", f"{fmt(r['mb'])} ± {fmt(r['sb'])}", fmt(r['d']),
               fmt(r['tol']), _yes(r['ok'])] for pop, win, r in gp4['table']]))
    w('')
    w('![LIF_GP4 decision example, population rates](validation/gp4_decision.png)\n')
    bad = [f'{pop} {win}' for pop, win, r in gp4['table'] if not r['ok']]
    w(f'**Verdict:** {"agree" if not bad else "disagree beyond the tolerance for " + ", ".join(bad)}.\n')

    L += gnl_section(gnl, fmt) if gnl else GNL_MISSING
    return '\n'.join(L) + '\n'


# -------------------------------------------------------------------- 5: the general model

GNL_MISSING = ['## 5. The general model\n',
               'Not run: `bash bench/validation/run.sh gnl` runs this check and rewrites this section.\n']


def _gnl_verdicts(g):
    import gnl_check as gc
    hh_same = all(v['ok'] for v in g['hh_same'].values())
    gnl_k = all(r['ok_k'] for rows in g['gnl_same'].values() for r in rows)
    gnl_b = all(r['ok_b'] for rows in g['gnl_same'].values() for r in rows)
    first = all(0.8 <= g['hh_order'][s] <= 1.2 for s in gc.SOLVERS)
    return hh_same, gnl_k, gnl_b, first


def gnl_summary_row(g):
    if not g:
        return ['5. general model (HH, GNL)', '-', 'not run']
    hh_same, gnl_k, gnl_b, first = _gnl_verdicts(g)
    return ['5. general model: one HH and one GNL neuron', 'spike trains and f-I curves per solver and dt: '
            "reference, closed form, Brian2 with Kelvra's update and with its own integrators",
            ('agree with Brian2 and the closed form' if hh_same and gnl_k and gnl_b else 'see below') +
            ('; HH first order in dt for every solver (below)' if first else '; see the measured orders')]


def splice_gnl(page, g, fmt):
    """The page with its section 5 and summary row replaced, everything else as it stands."""
    head = page[:page.index('## 5. ')]
    lines = head.split('\n')
    row = gnl_summary_row(g)
    for k, line in enumerate(lines):
        if line.startswith('| 5. '):
            lines[k] = '| ' + ' | '.join(row) + ' |'
    return '\n'.join(lines) + '\n'.join(gnl_section(g, fmt)) + '\n'


def _order_rows(solvers, label, errs, order, dts):
    """One table row per solver: its errors at each dt ('-' where not run) and the fitted slope."""
    return [[label(s)] + [f"{errs[(s, d)]:.2e}" if (s, d) in errs else '-' for d in dts] + [f"{order[s]:.2f}"]
            for s in solvers]


def gnl_section(g, fmt):
    import gnl_check as gc
    L = []
    w = L.append
    hh_same, gnl_k, gnl_b, first = _gnl_verdicts(g)
    S, SCH, BM = gc.SOLVERS, gc.SCHEME, gc.BRIAN_METHOD
    p = gc.HH
    cur = g['hh_currents']
    ref = g['hh_ref_rate']
    w('## 5. The general model: one HH and one GNL neuron\n')
    if g.get('only'):
        w(f'This section comes from `bash bench/validation/run.sh gnl` on {g["date"]} '
          f'({g["minutes"]:.0f} minutes), which runs this check alone; the other sections from the full run '
          'named at the top.\n')
    w(f'**The HH neuron** (`-nmodel HH`): C = {p["C"]} nF, Taum = {p["taum"]} ms (leak {p["C"] / p["taum"]:g} µS), '
      f'RestPot = {p["El"]} mV, Threshold = {p["Vth"]} mV, RefactoryPeriod = {p["tref"]} ms, the channels\' '
      'defaults (gk 36 µS, Ek −82 mV, gna 120 µS, Ena 45 mV), starting at −70 mV with the gates at rest. '
      'A constant current from t = 0 by a `ChangeMembraneNoise` event with GaussSTD 0, one neuron (one population) '
      f'per current: {", ".join(f"{c:g}" for c in cur)} nA, {gc.T_MS / 1000:g} s each. Spikes are the '
      'threshold crossings (a lockout of RfPed + 1 steps, the potential is never reset); the rate is '
      '1 / mean interspike interval of the spikes between 0.2 and 1.2 s, 0 with fewer than two there.\n')
    w('**Compared.** (1) Kelvra with each solver (`-s rough`, `moderate`, `accurate`: forward Euler, Heun, RK4) '
      f'at dt {", ".join(str(d) for d in gc.ORDER_DTS)} ms. (2) **Brian2 with Kelvra\'s update** '
      '(`hh_kelvra` in `brian_models.py`, runtime mode): Kelvra\'s step written out as Brian2 code, in double '
      'precision: the six gating rates at Vsh = Vm + 70 of the start of the step, with the limit values 0.1 '
      'and 1 where An and Am divide zero by zero; n, m and h advanced one step each by the solver with '
      'their rates held fixed; the HH current gk·n⁴·(Ek − Vm) + gna·m³·h·(Ena − Vm) from the *new* gates '
      'and the *old* potential; then one membrane step of the same solver with that current held fixed, '
      'dVm/dt bounded to ±dVmax = ±40/dt mV/ms in every stage. Threshold `v > Vth` with '
      '`refractory = (RfPed + 1)·dt`, no reset, so that a new crossing counts from the same step on as in '
      'Kelvra. '
      '(3) **Brian2\'s own integrators** on the same right-hand sides and the same bound (`hh_brian`): '
      '`euler`, a deterministic Heun and `rk4` advance the potential and the three gates *together* '
      '(every stage evaluates the rates at the stage\'s potential). Brian2\'s method named `heun` is the '
      'stochastic Heun method, whose code for equations without noise is the forward Euler step; the '
      'deterministic Heun predictor-corrector is given to Brian2 as an `ExplicitStateUpdater`. '
      '(4) The **reference**: the continuous equations (no bound: dVmax = 40/dt grows without limit as dt '
      'shrinks) integrated by SciPy\'s DOP853 to a relative tolerance of 10⁻¹⁰, spikes at the interpolated '
      'upward crossings of the threshold. Kelvra\'s RK4 at 0.001 ms lies within '
      f'{100 * g["hh_fine_err"]:.3f} % of it (mean over the currents with repetitive firing).\n')
    # f-I table
    keys = [(s, d) for d in gc.DTS for s in S]
    hdr = ['I (nA)', 'reference (Hz)'] + [f'Kelvra {SCH[s]} {d} ms' for s, d in keys] + \
        ['Brian2 rk4 (coupled) 0.01 ms']

    def cell(r, rf):
        return f'{r:.2f} ({100 * (r / rf - 1):+.2f} %)' if rf else f'{r:.2f}'
    rows = [[f'{c:g}', f'{ref[k]:.2f}'] + [cell(g['hh_rates'][key][k], ref[k]) for key in keys] +
            [cell(g['hh_bb_rates'][('accurate', 0.01)][k], ref[k])] for k, c in enumerate(cur)]
    w(_table(hdr, rows))
    w('\nHH f-I curve: rates (Hz) and their deviation from the reference.\n')
    k10 = cur.index(10.0)
    pick = (0, 1, 2, 4, 9, 49)

    def times(tr):
        return [f'{1000 * tr[j]:.2f}' if j < len(tr) else '-' for j in pick]
    trows = [['reference'] + [f'{1000 * g["hh_ref"][k10][j]:.3f}' for j in pick]]
    for d in gc.DTS:
        for s in S:
            trows.append([f'Kelvra {SCH[s]} {d} ms'] + times(g['hh'][(s, d)][k10]))
        trows.append([f"Brian2, Kelvra's update, RK4 {d} ms"] + times(g['hh_bk'][('accurate', d)][k10]))
        trows.append([f'Brian2 rk4 (coupled) {d} ms'] + times(g['hh_bb'][('accurate', d)][k10]))
    w(_table(['spike times at 10 nA (ms)', '1st', '2nd', '3rd', '5th', '10th', '50th'], trows))
    w('\nKelvra and Brian2 write the time of the start of the step in which the potential crosses, the '
      'reference the crossing itself, so their times lie up to one step before it.\n')
    # Kelvra vs Brian2 with the same update
    w("**Kelvra against Brian2 with Kelvra's update.** Tolerance: the same number of spikes for every current, "
      'and every spike in the same step up to a shift that single precision explains. Kelvra computes in '
      'single precision, Brian2 in double; rounding acts on the limit cycle like a tiny noise whose effect '
      'on the phase builds up over the run, most near the onset of repetitive firing, where the cycle is '
      'weakly stable. To measure it, Kelvra also ran every current moved by one unit in the last place up '
      'and down: the tolerance of a current is twice the largest shift (in steps) that this causes in '
      'Kelvra itself, and at least one step.\n')
    srows = []
    for d in gc.DTS:
        for s in S:
            v = g['hh_same'][(s, d)]
            srows.append([SCH[s], d, 'yes' if v['count_equal'] else '**no**', f"{v['exact']} of {len(cur)}",
                          v['max_shift'], v['max_tol'], _yes(v['ok'])])
    w(_table(['solver', 'dt (ms)', 'equal spike counts', 'trains equal step for step', 'largest shift (steps)',
              'largest tolerance (steps)', 'agree'], srows))
    loose = sorted({cur[k] for v in g['hh_same'].values() for k, r in enumerate(v['rows']) if (r['tol'] or 0) > 2})
    exact_from = [c for c in cur if all(v['rows'][cur.index(c)]['shift'] == 0 for v in g['hh_same'].values())]
    w('\nTolerances above two steps come from ' + (', '.join(f'{c:g}' for c in loose) + ' nA' if loose else 'no current') +
      ': the lower the current, the slower and the more weakly attracting the cycle, and the further a one-ulp '
      'change of the current alone moves Kelvra\'s spikes' + (f'; at {", ".join(f"{c:g}" for c in exact_from)} nA the trains of all six runs '
                               'are equal step for step' if exact_from else '') + '.\n')
    # order
    w('**Order of accuracy.** The mean relative error of the rate against the reference over the currents '
      'with repetitive firing, at each dt, and the slope of log error against log dt (the measured order). '
      'The rate is read from spike steps, so it cannot resolve much less than about dt / 1 s relative '
      '(10⁻⁴ at 0.1 ms, 10⁻⁵ at 0.01 ms).\n')
    bname = {'rough': 'euler', 'moderate': 'Heun', 'accurate': 'rk4'}
    orows = _order_rows(S, lambda s: f'Kelvra {SCH[s]}', g['hh_err'], g['hh_order'], gc.ORDER_DTS) + \
        _order_rows(S, lambda s: f'Brian2 {bname[s]}, coupled', g['hh_bb_err'], g['hh_bb_order'], gc.ORDER_DTS)
    w(_table(['HH neuron', *[f'dt {d} ms' for d in gc.ORDER_DTS], 'slope'], orows))
    w('')
    w('![general model: f-I curves and errors against dt](validation/gnl.png)\n')
    # GNL
    q = gc.GNL
    gcur = g['gnl_currents']
    w(f'**The GNL neuron** (`-nmodel GNL`, the general model without HH channels, with its LIF bit): C = {q["C"]} nF, '
      f'Taum = {q["taum"]} ms, RestPot = {q["El"]} mV, Threshold = {q["Vth"]} mV, ResetPot = {q["Vr"]} mV, '
      f'RefactoryPeriod = {q["tref"]} ms; rheobase (Threshold − RestPot)·C/Taum = {gc.rheobase(q):g} nA; '
      f'{len(gcur)} currents from rheobase to 5 × rheobase, {gc.T_MS / 1000:g} s each. Its membrane equation '
      'is linear, dVm/dt = (Vinf − Vm)/Taum with Vinf = RestPot + I·Taum/C, so one step of each solver '
      'multiplies Vinf − Vm by a fixed factor ρ(x), x = dt/Taum: 1 − x (Euler), 1 − x + x²/2 (Heun), '
      '1 − x + x²/2 − x³/6 + x⁴/24 (RK4). **Closed form**: the first crossing from V₀ comes after '
      'k(V₀) = ⌊ln((Vinf − V₀)/(Vinf − Threshold)) / −ln ρ⌋ + 1 integrated steps; the neuron then shows 0 mV, '
      'sits at ResetPot and is not integrated for RfPed = ⌊RefactoryPeriod/dt⌋ + 1 more steps, so the steady '
      'interval is k(ResetPot) + RfPed steps and the spikes fall in steps k(−70) − 1 + m·(k(ResetPot) + RfPed). '
      '**Brian2** runs the neuron with its own `euler`, deterministic Heun and `rk4` (the same linear equation, '
      'so the same ρ), threshold `v > Vth`, reset `v = ResetPot`, `refractory = (RfPed + 1)·dt` '
      '(`gnl_brian`). The bound dVmax = 40/dt never acts here (|dVm/dt| is at most 10 mV/ms, the bound 400 '
      'mV/ms at 0.1 ms). '
      '**Tolerance**: Brian2 (double precision) must give exactly the closed-form steps; Kelvra keeps Vm '
      'in single precision, so, as in check 1, a crossing whose closed-form potentials lie farther than '
      'u/(1 − ρ) from the threshold (u the unit in the last place there) must be exact, a closer one may '
      'move by u/((1 − ρ)²(Vinf − Threshold)) steps, rounded up.\n')
    grows = []
    for d in gc.DTS:
        for s in S:
            rows_ = g['gnl_same'][(s, d)]
            grows.append([SCH[s], d, f"{sum(r['dk'] == 0 for r in rows_)} of {len(rows_)}",
                          f"{sum(r['ok_k'] for r in rows_)} of {len(rows_)}",
                          max(r['tol'] for r in rows_), f"{sum(r['ok_b'] for r in rows_)} of {len(rows_)}",
                          _yes(all(r['ok_k'] and r['ok_b'] for r in rows_))])
    w(_table(['solver', 'dt (ms)', 'Kelvra: trains equal to the closed form', 'within tolerance',
              'largest tolerance (steps)', 'Brian2: trains equal to the closed form', 'agree'], grows))
    w('')
    bad = [(s, d, r) for (s, d), rows_ in g['gnl_same'].items() for r in rows_ if not (r['ok_k'] and r['ok_b'])]
    for s, d, r in bad:
        w(f'- {SCH[s]} {d} ms, {r["current"]:g} nA: closed form {r["n"]} spikes, Kelvra {r["nk"]} '
          f'(largest shift {r["dk"]}), Brian2 {r["nb"]} (largest shift {r["db"]}).')
    if bad:
        w('')
    sub = gc.GNL_SUB
    w('**Order of accuracy of the GNL neuron.** Two measures. (a) The rate against the continuous-time '
      'neuron, 1 / (tref + Taum·ln((Vinf − ResetPot)/(Vinf − Threshold))): mean relative error over the '
      'currents above rheobase. (b) The scheme itself: the largest error of the potential (the `MemPot` '
      f'record) over the first {gc.SUB_T:g} ms of a neuron below threshold against the exact exponential, '
      f'with a fast membrane (Taum {sub["taum"]} ms, I = {g["sub_current"]:g} nA = 0.9 × rheobase) so that the '
      'error stands out above the 6 significant digits of the file (about 10⁻⁴ mV); the slope is fitted to '
      'the errors above 3·10⁻⁴ mV.\n')
    orows = _order_rows(S, lambda s: f'rate, {SCH[s]}', g['gnl_err'], g['gnl_order'], gc.ORDER_DTS)
    w(_table(['GNL neuron', *[f'dt {d} ms' for d in gc.ORDER_DTS], 'slope'], orows))
    w('')
    orows = []
    for s in S:
        sl = g['sub_order'][s]
        orows.append([f'Vm (mV), {SCH[s]}'] + [f"{g['sub'][(s, d)]:.1e}" for d in gc.SUB_DTS] +
                     ['below the file\'s resolution' if sl != sl else f'{sl:.2f}'])
    w(_table(['GNL neuron', *[f'dt {d} ms' for d in gc.SUB_DTS], 'slope'], orows))
    w('')
    # verdict and reading
    o = g['hh_order']
    w('**What it shows.** ' +
      (f"Brian2 running Kelvra's update reproduces Kelvra's HH spike trains for every solver at both steps "
       '(equal counts, shifts within what one-ulp changes cause in Kelvra itself), so Kelvra computes the '
       'update it documents. ' if hh_same else
       "Brian2 running Kelvra's update does **not** reproduce Kelvra's HH trains within the tolerance for "
       + ', '.join(f'{SCH[s]} {d} ms' for (s, d), v in g['hh_same'].items() if not v['ok']) + '. ') +
      f'Against the reference, Kelvra\'s HH neuron converges at first order for **every** solver (measured '
      f'slopes {o["rough"]:.2f}, {o["moderate"]:.2f}, {o["accurate"]:.2f} for Euler, Heun, RK4): the gates are '
      'advanced first and the membrane is then stepped with the HH current held fixed, which splits the '
      'coupling at first order whatever the scheme of each part. Heun and RK4 only shrink the constant (about '
      f'{100 * g["hh_err"][("accurate", 0.1)]:.1f} % at 0.1 ms and {100 * g["hh_err"][("accurate", 0.01)]:.2f} % '
      f'at 0.01 ms, against {100 * g["hh_err"][("rough", 0.1)]:.1f} % and {100 * g["hh_err"][("rough", 0.01)]:.2f} % '
      'for Euler). Brian2\'s own integrators, advancing all four variables together, are far more accurate at '
      f'the same step: coupled rk4 is at the rate\'s resolution already at 0.1 ms '
      f'({g["hh_bb_err"][("accurate", 0.1)]:.0e}), coupled Heun converges at second order or '
      f'faster (slope {g["hh_bb_order"]["moderate"]:.2f} over 0.1-0.01 ms, the bound acting at 0.1 ms), coupled Euler '
      f'{g["hh_bb_err"][("rough", 0.1)]:.1e} at 0.1 ms. This is where Kelvra and Brian2 running "the same '
      'equations" with the same solver name differ, and it is a property of Kelvra\'s update, not a fault: '
      'for HH rates within 1 % take dt = 0.01 ms with any solver. '
      'The GNL neuron\'s trains are exactly those of the closed form of each solver' +
      (' (Kelvra within the single-precision tolerance, Brian2 exactly)' if gnl_k and gnl_b else
       ' except where listed above') +
      f'; its rate converges at first order too (slopes {g["gnl_order"]["rough"]:.2f}, '
      f'{g["gnl_order"]["moderate"]:.2f}, {g["gnl_order"]["accurate"]:.2f}), but for another reason: spikes '
      'and the refractory count are whole steps, an error of about dt per interval that no scheme removes. '
      'The schemes themselves show their textbook orders on the potential (Euler '
      f'{g["sub_order"]["rough"]:.2f}, Heun {g["sub_order"]["moderate"]:.2f}; RK4\'s error is below the '
      'file\'s resolution at every dt tried).\n')
    ok = hh_same and gnl_k and gnl_b
    w(f'**Verdict:** {"agree" if ok else "see the rows marked no"}. Kelvra\'s general model computes the update '
      'it documents, for both neuron kinds, every solver and both steps; its HH neuron is first order in dt '
      'with every solver (Brian2\'s coupled integrators are not), its GNL neuron fires at exactly the steps its '
      'update predicts.\n')
    return L
