"""Closed-form firing of one leaky integrate-and-fire neuron under a constant current.

Kelvra's classical LIF step is V <- df*V + ef*dV with df = exp(-dt/taum), ef = (1 - df)*taum and
dV = (I + El*g)/C (g = C/taum), which is the exact solution of taum dV/dt = El - V + I*taum/C over
one step with the input held fixed. From V0 the potential after k steps is
    V_k = Vinf - (Vinf - V0) * df**k,   Vinf = El + I*taum/C,
so the first crossing (V_k > Vth) happens in integration step k = floor(taum/dt * ln((Vinf - V0)/(Vinf - Vth))) + 1.
After a crossing the neuron spends RfPed steps without integrating and restarts from Vreset, so the
steady period is k(Vreset) + RfPed steps.
"""
import math

import numpy as np


def rf_steps(ms, dt):
    """RefactoryPeriod in steps as the configuration reader computes it (single precision)."""
    return int(np.floor(np.float32(int(ms)) / np.float32(dt))) + 1


def rheobase(p):
    """Smallest current (nA) whose fixed point reaches the threshold."""
    return (p['Vth'] - p['El']) * p['C'] / p['taum']


def crossing_steps(p, current, dt, v0):
    """Integration steps from v0 to the first crossing, and the margin (mV) of the decision.

    The margin is the distance of the potential from the threshold in the two steps around the
    crossing; single-precision rounding can move the crossing by one step only when it is tiny."""
    vinf = p['El'] + current * p['taum'] / p['C']
    if vinf <= p['Vth']:
        return None, None
    x = p['taum'] / dt * math.log((vinf - v0) / (vinf - p['Vth']))
    k = max(1, math.floor(x) + 1)
    df = math.exp(-dt / p['taum'])
    v_at = lambda n: vinf - (vinf - v0) * df ** n
    margin = min(abs(v_at(k) - p['Vth']), abs(v_at(k - 1) - p['Vth']))
    return k, margin


def discrete_period(p, current, dt):
    """Steady interspike interval in steps of Kelvra's update, or None below rheobase."""
    k, margin = crossing_steps(p, current, dt, p['Vr'])
    if k is None:
        return None, None
    return k + rf_steps(p['tref'], dt), margin


def continuous_rate(p, current):
    """Textbook rate (Hz) of the continuous-time neuron with an absolute refractory time tref."""
    vinf = p['El'] + current * p['taum'] / p['C']
    if vinf <= p['Vth']:
        return 0.0
    return 1000.0 / (p['tref'] + p['taum'] * math.log((vinf - p['Vr']) / (vinf - p['Vth'])))


def float_tolerance(p, current, dt):
    """Steps by which single-precision state can move a crossing of Kelvra's update.

    Each step rounds V at most about one unit in the last place (u) of a value near the threshold;
    the update contracts old errors by df, so the error stays below u/(1 - df). A crossing whose
    closed-form potentials lie farther than that from the threshold (the margin) cannot move. Otherwise,
    as V rises by (Vinf - Vth)(1 - df) per step near the threshold, it moves by at most
    u/((1 - df)**2 (Vinf - Vth)) steps, rounded up."""
    vinf = p['El'] + current * p['taum'] / p['C']
    if vinf <= p['Vth']:
        return 0
    u = float(np.spacing(np.float32(abs(p['Vth']))))
    q = 1.0 - math.exp(-dt / p['taum'])
    margins = [crossing_steps(p, current, dt, v0)[1] for v0 in (p['Vr'], -70.0)]
    if min(margins) > u / q:
        return 0
    return max(1, math.ceil(u / (q * q * (vinf - p['Vth']))))
