/*
 * Computes the parts of one neuron's time step: random external drive, summed synaptic input,
 * membrane slope, channel rates, refractory countdown and plastic weights. Activation stores the
 * index in Cur, lets BgInit add the external drive to input slab 0 and Iin, then runs the membrane
 * step in the scheme Solver selects. SumInputs, MemPot, firing, BackProp and LtpWeights take their
 * neuron from Cur, so it must be set before them, and they share the state behind St. SumInputs
 * has to follow BgInit, or its sums miss that step's drive.
 */
#include "models/gnl/EqsGnl.h"

#include <cmath>

#include "core/NeuronKernels.h"

void EqsGnl::Activation(unsigned i) {
  Cur = i;
  BgInit(i);
  Ode::WithScheme(Solver, [this](auto scheme) { Membrane<decltype(scheme)>(); });
}

void EqsGnl::Spike(unsigned slot, unsigned i) {
  Ode::WithScheme(Solver, [this, slot, i](auto scheme) { SpikeT<decltype(scheme)>(slot, i); });
}

void EqsGnl::SumInputs() {
  StateGnl& st = *St;
  const uint32_t i = Cur;
  float gap = 0;
  float g[GnlCol::Receptors] = {0, 0, 0, 0, 0};
  for (unsigned k = 0; k < NSlot; ++k) {
    for (int r = 0; r < GnlCol::Receptors; ++r) g[r] += st.In.Col(k, r)[i];
    gap += st.In.Col(k, GnlCol::GAP)[i];
  }
  for (int r = 0; r < GnlCol::Receptors; ++r) st.MemVar.G[r][i] = g[r];
  // Iin may already hold the noise from BgInit, so the gap current is added to it. A second call
  // in the same step would add it twice.
  st.MemVar.Iin[i] = gap + st.MemVar.Iin[i];
}

float EqsGnl::MemPot(float V) {
  StateGnl& st = *St;
  const uint32_t i = Cur;
  MemVarGnl& mv = st.MemVar;
  const RcpParGnl& rp = st.RcpPar;
  float I[GnlCol::Receptors];
  for (int r = 0; r < GnlCol::Receptors; ++r) I[r] = mv.G[r][i] * (rp.Vrev[r][i] - V);
  // Without NMDA conductance the quotient is the signed zero itself: skip the block's exp.
  if (mv.G[GnlCol::NMDA][i] != 0.0f) I[2] = I[2] / (1.0f + rp.mg[i] * std::exp(-0.062f * V) / 3.57f);
  // Overwritten at each evaluation, so Isyn holds the currents for the last V passed in.
  for (int r = 0; r < GnlCol::Receptors; ++r) mv.Isyn[r][i] = I[r];
  const MemParGnl& p = st.MemPar;
  // The factors of 1000 bring leak and Iin to the scale of the synaptic currents; 0.001 scales the
  // whole sum back.
  const float r = 0.001f * (I[0] + I[1] + I[2] + I[3] + I[4] + 1000.0f * p.g[i] * (p.El[i] - V) + 1000.0f * mv.Iin[i]) /
                  p.Cm[i];
  const float dVmax = p.dVmax[i];
  // Limits the slope to [-dVmax, dVmax]. A NaN fails both comparisons and comes out as -dVmax.
  if (r > dVmax) return dVmax;
  return r > -dVmax ? r : -dVmax;
}

float EqsGnl::An() const {
  const float den = std::exp(0.1f * (10.0f - Vsh)) - 1.0f;
  // At Vsh = 10 the quotient is 0/0; its limit there is 0.1.
  if (den == 0.0f) return 0.1f;
  return 0.01f * (10.0f - Vsh) / den;
}

float EqsGnl::Bn() const { return 0.125f * std::exp(-Vsh / 80.0f); }

float EqsGnl::Am() const {
  const float w = 0.1f * (25.0f - Vsh);
  const float den = std::exp(w) - 1.0f;
  // The same gap at Vsh = 25, where w / (e^w - 1) tends to 1.
  if (den == 0.0f) return 1.0f;
  return w / den;
}

float EqsGnl::Bm() const { return 4.0f * std::exp(-Vsh / 18.0f); }
float EqsGnl::Ah() const { return 0.07f * std::exp(-Vsh / 20.0f); }
float EqsGnl::Bh() const { return 1.0f / (std::exp(0.1f * (30.0f - Vsh)) + 1.0f); }

// One call per step of the refractory period. With RfPed = 3 and SpiDy = 1, the counts 0, 1, 2
// give SpiFlag 0, 1, 0, and the fourth call ends the period. SpiFlag is raised only if SpiDy is
// below RfPed.
void EqsGnl::firing() {
  StateGnl& st = *St;
  const uint32_t i = Cur;
  MemVarGnl& mv = st.MemVar;
  const int32_t count = mv.RfCnt[i];
  if (count < st.MemPar.RfPed[i]) {
    // In LIF mode the first call shows the spike as 0, and later ones hold the reset potential.
    if (st.ActCtr & ModelFlag::LIF) mv.Vm[i] = count == 0 ? 0.0f : st.MemPar.Vreset[i];
    mv.SpiFlag[i] = count == st.MemPar.SpiDy[i];
    mv.RfCnt[i] = count + 1;
  } else {
    mv.RfCnt[i] = 0;
    mv.InRf[i] = 0;
    mv.SpiFlag[i] = 0;
  }
}

// Delays a pending event by SpiLPDy calls, then raises LPBack for one call. With SpiLPDy = 2 the
// third call raises it.
void EqsGnl::BackProp() {
  LtpVarGnl& lv = St->LtpVar;
  const uint32_t i = Cur;
  if (!lv.LPPend[i]) {
    lv.LPBack[i] = 0;
  } else if (lv.LPCnt[i] == St->LtpPar.SpiLPDy[i]) {
    lv.LPCnt[i] = 0;
    lv.LPPend[i] = 0;
    lv.LPBack[i] = 1;
  } else {
    lv.LPBack[i] = 0;
    lv.LPCnt[i] = lv.LPCnt[i] + 1;
  }
}

namespace {

// Multiplicative for a coefficient <= 0, additive otherwise.
inline float Rule(float w, float a, float y) { return a <= 0.0f ? w * (1.0f + a * y) : w + a * y; }

// One external input of a step: an event adds 1, otherwise the variable decays by one
// explicit step.
inline void ExtStep(StateGnl& st, float rate, float& v, float tau, float dt) {
  // One draw is taken per call whatever the rate, and a step with an event skips the decay.
  const float u = st.Uni(*st.Rng);
  if (rate > u)
    v = v + 1.0f;
  else
    v = v - (v / tau) * dt;
}

}  // namespace

void EqsGnl::BgInit(unsigned i) {
  StateGnl& st = *St;
  ExtGnl& ex = st.Ext;
  const RcpParGnl& rp = st.RcpPar;
  const float dt = Dt;
  const uint32_t flags = st.ActCtr;
  // Into slab 0, after what the last spike phase delivered there.
  auto fast = [&](uint32_t bit, int rate, int syn, int col) {
    // Returns before the draw, so switching a receptor on or off shifts the random numbers all
    // later inputs get.
    if (!(flags & bit)) return;
    ExtStep(st, ex.ExtRate[rate][i], ex.s[syn][i], rp.tst[col][i], dt);
    st.In.Col(0, col)[i] += ex.g[syn][i] * ex.s[syn][i];
  };
  fast(ModelFlag::AMPA, GnlExt::AMPA, GnlExtSyn::AMPA, GnlCol::AMPA);
  fast(ModelFlag::GABA, GnlExt::GABA, GnlExtSyn::GABA, GnlCol::GABA);
  if (flags & ModelFlag::NMDA) {
    float& x = ex.xExtNMDA[i];
    float& s = ex.sExtNMDA[i];
    ExtStep(st, ex.ExtRate[GnlExt::NMDA][i], x, rp.txt[i], dt);
    // Uses the x just updated; the factor 1 - s makes the growth fade as s nears 1.
    s = s + dt * (rp.as[i] * x * (1.0f - s) - s / rp.tst[GnlCol::NMDA][i]);
    st.In.Col(0, GnlCol::NMDA)[i] += ex.gExtNMDA[i] * s;
  }
  fast(ModelFlag::Ach, GnlExt::ACH, GnlExtSyn::ACH, GnlCol::ACH);
  fast(ModelFlag::GluCl, GnlExt::GCL, GnlExtSyn::GCL, GnlCol::GCL);
  if (ex.NoiseOn[i]) {
    // The polar method on the engine's uniform draws, one variate kept for the next step.
    bool full = ex.NoiseFull[i] != 0;
    const float z = Kernel::PolarNormal(ex.NoiseCached[i], full, [&st] { return st.Uni(*st.Rng); });
    // PolarNormal works on the local bool, so its new state must be stored or the kept variate
    // would be lost.
    ex.NoiseFull[i] = full;
    st.MemVar.Iin[i] += z * ex.NoiseStddev[i] + ex.NoiseMean[i];
  }
}

void EqsGnl::LtpWeights() {
  StateGnl& st = *St;
  const uint32_t i = Cur;
  SynTablesGnl& c = st.Syn[i];
  const uint8_t* spk = st.MemVar.SpiFlag.Dense();
  const float* trace = st.LtpVar.LPtrace.Dense();
  const bool pre = spk[i] != 0;
  const float neg = st.LtpPar.NegISI[i], pos = st.LtpPar.PosISI[i], own = trace[i];
  // Presynaptic spike: depression by the target's trace; then potentiation for every
  // target that spiked, by this neuron's trace.
  auto update = [&](float& w, uint32_t target) {
    if (pre) w = Rule(w, neg, trace[target]);
    // When both neurons spike, this acts on the weight already depressed: with w = 1, neg = -0.1,
    // pos = 0.2 and both traces 0.5, w goes to 0.95 and then 1.05.
    if (spk[target]) w = Rule(w, pos, own);
  };
  for (FstEntry& e : c.SynFst1) update(e.g, e.PosID);
  for (FstGroup& gr : c.SynFst)
    for (size_t k = 0; k < gr.PosID.size() && k < gr.g.size(); ++k) update(gr.g[k], gr.PosID[k]);
  for (SloEntry& e : c.SynSlo1) update(e.g, e.PosID);
  for (SloGroup& gr : c.SynSlo)
    for (size_t k = 0; k < gr.PosID.size() && k < gr.g.size(); ++k) update(gr.g[k], gr.PosID[k]);
  // These entries carry two weights for one target, and both follow the same rule.
  for (GluEntry& e : c.SynGlu1) {
    update(e.gFast, e.PosID);
    update(e.gSlow, e.PosID);
  }
  for (GluGroup& gr : c.SynGlu)
    for (size_t k = 0; k < gr.PosID.size() && k < gr.gFast.size(); ++k) {
      update(gr.gFast[k], gr.PosID[k]);
      update(gr.gSlow[k], gr.PosID[k]);
    }
  for (CndEntry& e : c.SynCnd1) update(e.g, e.PosID);
  for (CndGroup& gr : c.SynCnd)
    for (size_t k = 0; k < gr.PosID.size() && k < gr.g.size(); ++k) update(gr.g[k], gr.PosID[k]);
}
