// Template bodies of EqsGnl, one instance per scheme.
#pragma once
#include <cmath>

#include "core/NetSim.h"

namespace GnlRcp {
// Decay time constant of the target and input column of a fast receptor code.
inline float Tau(const NeuronGnl& t, uint8_t code) {
  switch (code) {
    case 1:
      return t.tstGABA;
    case 11:
      return t.tstACH;
    case 12:
      return t.tstGCL;
    default:
      return t.tstAMPA;
  }
}
inline int Col(uint8_t code) {
  switch (code) {
    case 1:
      return GnlCol::GABA;
    case 11:
      return GnlCol::ACH;
    case 12:
      return GnlCol::GCL;
    default:
      return GnlCol::AMPA;
  }
}
}  // namespace GnlRcp

template <class S>
void EqsGnl::Integrate(unsigned i) {
  Cur = Neu + i;
  Membrane<S>();
}

template <class S>
float EqsGnl::IHH() {
  NeuronGnl& c = *Cur;
  Vsh = c.Vm + 70.0f;
  auto gate = [this](float x) { return dx(x); };
  Alpha = An();
  Beta = Bn();
  c.n = S::Step(c.n, Dt, gate);
  Alpha = Am();
  Beta = Bm();
  c.m = S::Step(c.m, Dt, gate);
  Alpha = Ah();
  Beta = Bh();
  c.h = S::Step(c.h, Dt, gate);
  return c.gk * std::pow(c.n, 4.0f) * (c.Ek - c.Vm) + c.gna * std::pow(c.m, 3.0f) * c.h * (c.Ena - c.Vm);
}

template <class S>
void EqsGnl::Membrane() {
  NeuronGnl& c = *Cur;
  SumInputs();
  auto f = [this](float v) { return MemPot(v); };
  if ((c.ActCtr & ModelFlag::LIF) && !c.InRf) {
    c.Vm = S::Step(c.Vm, Dt, f);
  } else if (c.ActCtr & ModelFlag::HH) {
    c.Iin += IHH<S>();
    c.Vm = S::Step(c.Vm, Dt, f);
  }
  // Threshold and refractory step. Without the LIF bit the potential is not reset, so
  // an action potential that outlasts the lockout crosses again: such crossings are
  // counted for the end-of-run warning.
  if (c.Vm <= c.Vth) c.AboveSinceCrossing = false;
  if (!c.InRf) {
    if (c.Vm > c.Vth) {
      if (c.AboveSinceCrossing && !(c.ActCtr & ModelFlag::LIF) && c.SpiDy < c.RfPed) ++c.Recounts;
      c.AboveSinceCrossing = true;
      c.InRf = true;
      firing();
      c.LPPend = true;
    }
  } else {
    firing();
  }
  if (c.ActCtr & ModelFlag::LTP) {
    BackProp();
    Ltp<S>();
  }
  for (unsigned k = 0; k < NSlot; ++k) {
    float* slot = c.Slot(k);
    for (int col = 0; col < GnlCol::Count; ++col) slot[col] = 0;
  }
  c.Iin = 0;
}

template <class S>
void EqsGnl::Stp() {
  NeuronGnl& c = *Cur;
  if (c.SpiFlag) {
    c.Cap = c.Cap + c.aCap;
    c.Car = c.Car + c.aCar;
    c.F = S::Step(c.F, Dt, [this](float F) { return FF(F); });
    c.D = c.D * (1.0f - c.F * c.pv);
  } else {
    c.Car = S::Step(c.Car, Dt, [this](float v) { return FCar(v); });
    c.Cap = S::Step(c.Cap, Dt, [this](float v) { return FCap(v); });
    c.F = S::Step(c.F, Dt, [this](float F) { return FF(F); });
    c.D = S::Step(c.D, Dt, [this](float v) { return FD(v); });
  }
}

template <class S>
void EqsGnl::Ltp() {
  NeuronGnl& c = *Cur;
  if (c.LPBack) {
    c.LPtrace = c.LPtrace + 1.0f;
  } else {
    const float tLP = c.tLP;
    c.LPtrace = S::Step(c.LPtrace, Dt, [tLP](float y) { return -y / tLP; });
  }
}

template <class S>
void EqsGnl::SpikeT(unsigned slot, unsigned i) {
  Cur = Neu + i;
  NeuronGnl& c = *Cur;
  const float u = (c.ActCtr & ModelFlag::STP) ? c.D * c.F : 1.0f;
  const bool spiked = c.SpiFlag;
  const float dt = Dt;
  auto fast = [&](float s, float tau) {
    return spiked ? s + u : S::Step(s, dt, [tau](float y) { return FFst(y, tau); });
  };
  // Rise variable, then the gate driven by the new rise variable.
  auto slow = [&](float& x, float& s, const NeuronGnl& t) {
    const float txt = t.txt, tst = t.tstNMDA, as = t.as;
    x = spiked ? x + u : S::Step(x, dt, [txt](float y) { return FFst(y, txt); });
    const float xs = x;
    s = S::Step(s, dt, [tst, xs, as](float y) { return Fst(y, tst, xs, as); });
  };
  // Slot `slot` of neuron p: neurons lie GnlCol::Count floats apart in one slab per slot,
  // so delivery touches the slab only, not the target's record.
  float* const slab = Neu[0].Slots + slot * Neu[0].SlotStride;
  auto in = [slab](uint32_t p) { return slab + static_cast<size_t>(p) * GnlCol::Count; };
  for (size_t k = 0; k < c.SynFst1.size(); ++k) {
    FstEntry& e = c.SynFst1[k];
    NeuronGnl& t = Neu[e.PosID];
    const uint8_t code = c.TypFst1[k];
    e.s = fast(e.s, GnlRcp::Tau(t, code));
    in(e.PosID)[GnlRcp::Col(code)] += e.g * e.s;
  }
  for (size_t k = 0; k < c.SynFst.size(); ++k) {
    FstGroup& gr = c.SynFst[k];
    if (gr.PosID.empty()) continue;
    const uint8_t code = c.TypFst[k];
    gr.s = fast(gr.s, GnlRcp::Tau(Neu[gr.PosID[0]], code));
    const float v = gr.g[0] * gr.s;
    const int col = GnlRcp::Col(code);
    for (uint32_t p : gr.PosID) in(p)[col] += v;
  }
  for (SloEntry& e : c.SynSlo1) {
    NeuronGnl& t = Neu[e.PosID];
    slow(e.x, e.s, t);
    in(e.PosID)[GnlCol::NMDA] += e.g * e.s;
  }
  for (SloGroup& gr : c.SynSlo) {
    if (gr.PosID.empty()) continue;
    slow(gr.x, gr.s, Neu[gr.PosID[0]]);
    const float v = gr.g[0] * gr.s;
    for (uint32_t p : gr.PosID) in(p)[GnlCol::NMDA] += v;
  }
  for (GluEntry& e : c.SynGlu1) {
    NeuronGnl& t = Neu[e.PosID];
    e.sFast = fast(e.sFast, t.tstAMPA);
    slow(e.x, e.s, t);
    float* to = in(e.PosID);
    to[GnlCol::AMPA] += e.gFast * e.sFast;
    to[GnlCol::NMDA] += e.gSlow * e.s;
  }
  for (GluGroup& gr : c.SynGlu) {
    if (gr.PosID.empty()) continue;
    const NeuronGnl& first = Neu[gr.PosID[0]];
    gr.sFast = fast(gr.sFast, first.tstAMPA);
    slow(gr.x, gr.s, first);
    const float vf = gr.gFast[0] * gr.sFast, vs = gr.gSlow[0] * gr.s;
    for (uint32_t p : gr.PosID) {
      float* to = in(p);
      to[GnlCol::AMPA] += vf;
      to[GnlCol::NMDA] += vs;
    }
  }
  // Gap junctions: equal and opposite currents, through this worker's slots.
  float* own = in(i);
  for (const CndEntry& e : c.SynCnd1) {
    const float d = c.Vm - Neu[e.PosID].Vm;
    in(e.PosID)[GnlCol::GAP] += e.g * d;
    own[GnlCol::GAP] -= e.g * d;
  }
  for (const CndGroup& gr : c.SynCnd) {
    if (gr.PosID.empty()) continue;
    const float g = gr.g[0];
    for (uint32_t p : gr.PosID) {
      const float d = c.Vm - Neu[p].Vm;
      in(p)[GnlCol::GAP] += g * d;
      own[GnlCol::GAP] -= g * d;
    }
  }
  if (c.ActCtr & ModelFlag::STP) Stp<S>();
  if (c.ActCtr & ModelFlag::LTP) LtpWeights();
}
