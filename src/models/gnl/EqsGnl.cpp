#include "models/gnl/EqsGnl.h"

#include <cmath>

void EqsGnl::Activation(unsigned i) {
  Cur = Neu + i;
  Cur->BgInit(Dt);
  Ode::WithScheme(Solver, [this](auto scheme) { Membrane<decltype(scheme)>(); });
}

void EqsGnl::Spike(unsigned slot, unsigned i) {
  Ode::WithScheme(Solver, [this, slot, i](auto scheme) { SpikeT<decltype(scheme)>(slot, i); });
}

void EqsGnl::SumInputs() {
  NeuronGnl& c = *Cur;
  float gap = 0;
  for (int r = 0; r < 5; ++r) G[r] = 0;
  for (unsigned k = 0; k < NSlot; ++k) {
    const float* slot = c.Slot(k);
    for (int r = 0; r < 5; ++r) G[r] += slot[r];
    gap += slot[GnlCol::GAP];
  }
  c.Iin = gap + c.Iin;
}

float EqsGnl::MemPot(float V) {
  NeuronGnl& c = *Cur;
  float* I = c.Isyn;
  I[0] = G[0] * (c.VrevAMPA - V);
  I[1] = G[1] * (c.VrevGABA - V);
  I[2] = G[2] * (c.VrevNMDA - V);
  // Without NMDA conductance the quotient is the signed zero itself: skip the block's exp.
  if (G[2] != 0.0f) I[2] = I[2] / (1.0f + c.mg * std::exp(-0.062f * V) / 3.57f);
  I[3] = G[3] * (c.VrevACH - V);
  I[4] = G[4] * (c.VrevGCL - V);
  const float r = 0.001f * (I[0] + I[1] + I[2] + I[3] + I[4] + 1000.0f * c.g * (c.El - V) + 1000.0f * c.Iin) / c.Cm;
  if (r > c.dVmax) return c.dVmax;
  return r > -c.dVmax ? r : -c.dVmax;
}

float EqsGnl::An() const {
  const float den = std::exp(0.1f * (10.0f - Vsh)) - 1.0f;
  if (den == 0.0f) return 0.1f;
  return 0.01f * (10.0f - Vsh) / den;
}

float EqsGnl::Bn() const { return 0.125f * std::exp(-Vsh / 80.0f); }

float EqsGnl::Am() const {
  const float w = 0.1f * (25.0f - Vsh);
  const float den = std::exp(w) - 1.0f;
  if (den == 0.0f) return 1.0f;
  return w / den;
}

float EqsGnl::Bm() const { return 4.0f * std::exp(-Vsh / 18.0f); }
float EqsGnl::Ah() const { return 0.07f * std::exp(-Vsh / 20.0f); }
float EqsGnl::Bh() const { return 1.0f / (std::exp(0.1f * (30.0f - Vsh)) + 1.0f); }

void EqsGnl::firing() {
  NeuronGnl& c = *Cur;
  const int32_t count = c.RfCnt;
  if (count < c.RfPed) {
    if (c.ActCtr & ModelFlag::LIF) c.Vm = count == 0 ? 0.0f : c.Vreset;
    c.SpiFlag = count == c.SpiDy;
    c.RfCnt = count + 1;
  } else {
    c.RfCnt = 0;
    c.InRf = false;
    c.SpiFlag = false;
  }
}

void EqsGnl::BackProp() {
  NeuronGnl& c = *Cur;
  if (!c.LPPend) {
    c.LPBack = false;
  } else if (c.LPCnt == c.SpiLPDy) {
    c.LPCnt = 0;
    c.LPPend = false;
    c.LPBack = true;
  } else {
    c.LPBack = false;
    c.LPCnt = c.LPCnt + 1;
  }
}

namespace {

// Multiplicative for a coefficient <= 0, additive otherwise.
inline float Rule(float w, float a, float y) { return a <= 0.0f ? w * (1.0f + a * y) : w + a * y; }

}  // namespace

void EqsGnl::LtpWeights() {
  NeuronGnl& c = *Cur;
  const NeuronGnl* neu = Neu;
  // Presynaptic spike: depression by the target's trace; then potentiation for every
  // target that spiked, by this neuron's trace.
  auto update = [&](float& w, uint32_t target) {
    if (c.SpiFlag) w = Rule(w, c.NegISI, neu[target].LPtrace);
    if (neu[target].SpiFlag) w = Rule(w, c.PosISI, c.LPtrace);
  };
  for (FstEntry& e : c.SynFst1) update(e.g, e.PosID);
  for (FstGroup& gr : c.SynFst)
    for (size_t k = 0; k < gr.PosID.size() && k < gr.g.size(); ++k) update(gr.g[k], gr.PosID[k]);
  for (SloEntry& e : c.SynSlo1) update(e.g, e.PosID);
  for (SloGroup& gr : c.SynSlo)
    for (size_t k = 0; k < gr.PosID.size() && k < gr.g.size(); ++k) update(gr.g[k], gr.PosID[k]);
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
