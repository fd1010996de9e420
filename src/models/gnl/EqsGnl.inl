// Template bodies of EqsGnl, one instance per scheme.
#pragma once
#include <cmath>

#include "core/NetSim.h"

namespace GnlRcp {
// Input column of a fast receptor code (its decay is RcpPar.tst of the column).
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
  Cur = i;
  Membrane<S>();
}

template <class S>
float EqsGnl::IHH() {
  StateGnl& st = *St;
  const uint32_t i = Cur;
  const float vm = st.MemVar.Vm[i];
  Vsh = vm + 70.0f;
  auto gate = [this](float x) { return dx(x); };
  float& n = st.HHVar.n[i];
  float& m = st.HHVar.m[i];
  float& h = st.HHVar.h[i];
  Alpha = An();
  Beta = Bn();
  n = S::Step(n, Dt, gate);
  Alpha = Am();
  Beta = Bm();
  m = S::Step(m, Dt, gate);
  Alpha = Ah();
  Beta = Bh();
  h = S::Step(h, Dt, gate);
  const HHParGnl& p = st.HHPar;
  return p.gk[i] * std::pow(n, 4.0f) * (p.Ek[i] - vm) + p.gna[i] * std::pow(m, 3.0f) * h * (p.Ena[i] - vm);
}

template <class S>
void EqsGnl::Membrane() {
  StateGnl& st = *St;
  const uint32_t i = Cur;
  MemVarGnl& mv = st.MemVar;
  const uint32_t flags = st.ActCtr;
  SumInputs();
  auto f = [this](float v) { return MemPot(v); };
  if ((flags & ModelFlag::LIF) && !mv.InRf[i]) {
    mv.Vm[i] = S::Step(mv.Vm[i], Dt, f);
  } else if (flags & ModelFlag::HH) {
    mv.Iin[i] += IHH<S>();
    mv.Vm[i] = S::Step(mv.Vm[i], Dt, f);
  }
  // Threshold and refractory step. Without the LIF bit the potential is not reset, so
  // an action potential that outlasts the lockout crosses again: such crossings are
  // counted for the end-of-run warning.
  const float vth = st.MemPar.Vth[i];
  if (mv.Vm[i] <= vth) mv.Above[i] = 0;
  if (!mv.InRf[i]) {
    if (mv.Vm[i] > vth) {
      if (mv.Above[i] && !(flags & ModelFlag::LIF) && st.MemPar.SpiDy[i] < st.MemPar.RfPed[i]) ++mv.Recounts[i];
      mv.Above[i] = 1;
      mv.InRf[i] = 1;
      firing();
      st.LtpVar.LPPend[i] = 1;
    }
  } else {
    firing();
  }
  if (flags & ModelFlag::LTP) {
    BackProp();
    Ltp<S>();
  }
  for (unsigned k = 0; k < NSlot; ++k)
    for (int col = 0; col < GnlCol::Count; ++col) st.In.Col(k, col)[i] = 0;
  mv.Iin[i] = 0;
}

template <class S>
void EqsGnl::Stp() {
  StateGnl& st = *St;
  const uint32_t i = Cur;
  const StpParGnl& p = st.StpPar;
  float& Cap = st.StpVar.Cap[i];
  float& Car = st.StpVar.Car[i];
  float& F = st.StpVar.F[i];
  float& D = st.StpVar.D[i];
  const float tD = p.tD[i], aF = p.aF[i], tF = p.tF[i], tCap = p.tCap[i], tCar = p.tCar[i];
  auto fF = [&](float f) { return aF * (Cap + Car) * (1.0f - f) - f / tF; };
  if (st.MemVar.SpiFlag[i]) {
    Cap = Cap + p.aCap[i];
    Car = Car + p.aCar[i];
    F = S::Step(F, Dt, fF);
    D = D * (1.0f - F * p.pv[i]);
  } else {
    Car = S::Step(Car, Dt, [tCar](float v) { return (2e-5f - v) / tCar; });
    Cap = S::Step(Cap, Dt, [tCap](float v) { return -v / tCap; });
    F = S::Step(F, Dt, fF);
    D = S::Step(D, Dt, [tD](float v) { return (1.0f - v) / tD; });
  }
}

template <class S>
void EqsGnl::Ltp() {
  StateGnl& st = *St;
  const uint32_t i = Cur;
  float& trace = st.LtpVar.LPtrace[i];
  if (st.LtpVar.LPBack[i]) {
    trace = trace + 1.0f;
  } else {
    const float tLP = st.LtpPar.tLP[i];
    trace = S::Step(trace, Dt, [tLP](float y) { return -y / tLP; });
  }
}

template <class S>
void EqsGnl::SpikeT(unsigned slot, unsigned i) {
  Cur = i;
  StateGnl& st = *St;
  SynTablesGnl& c = st.Syn[i];
  const float u = (st.ActCtr & ModelFlag::STP) ? st.StpVar.D[i] * st.StpVar.F[i] : 1.0f;
  const bool spiked = st.MemVar.SpiFlag[i] != 0;
  const float dt = Dt;
  const RcpParGnl& rp = st.RcpPar;
  auto fast = [&](float s, float tau) {
    return spiked ? s + u : S::Step(s, dt, [tau](float y) { return FFst(y, tau); });
  };
  // Rise variable, then the gate driven by the new rise variable, with the constants of target t.
  auto slow = [&](float& x, float& s, uint32_t t) {
    const float txt = rp.txt[t], tst = rp.tst[GnlCol::NMDA][t], as = rp.as[t];
    x = spiked ? x + u : S::Step(x, dt, [txt](float y) { return FFst(y, txt); });
    const float xs = x;
    s = S::Step(s, dt, [tst, xs, as](float y) { return Fst(y, tst, xs, as); });
  };
  // Slab `slot`: column c of every neuron, so delivery touches the slab only.
  float* const gate = st.FastGate.data();
  float* in[GnlCol::Count];
  for (int k = 0; k < GnlCol::Count; ++k) in[k] = st.In.Col(slot, k);
  for (size_t k = 0; k < c.SynFst1.size(); ++k) {
    FstEntry& e = c.SynFst1[k];
    const int col = GnlRcp::Col(c.TypFst1[k]);
    float& s = gate[e.Gate];
    s = fast(s, rp.tst[col][e.PosID]);
    in[col][e.PosID] += e.g * s;
  }
  for (size_t k = 0; k < c.SynFst.size(); ++k) {
    FstGroup& gr = c.SynFst[k];
    if (gr.PosID.empty()) continue;
    const int col = GnlRcp::Col(c.TypFst[k]);
    float& s = gate[gr.Gate];
    s = fast(s, rp.tst[col][gr.PosID[0]]);
    const float v = gr.g[0] * s;
    for (uint32_t p : gr.PosID) in[col][p] += v;
  }
  for (SloEntry& e : c.SynSlo1) {
    slow(e.x, e.s, e.PosID);
    in[GnlCol::NMDA][e.PosID] += e.g * e.s;
  }
  for (SloGroup& gr : c.SynSlo) {
    if (gr.PosID.empty()) continue;
    slow(gr.x, gr.s, gr.PosID[0]);
    const float v = gr.g[0] * gr.s;
    for (uint32_t p : gr.PosID) in[GnlCol::NMDA][p] += v;
  }
  for (GluEntry& e : c.SynGlu1) {
    float& sf = gate[e.FastGate];
    sf = fast(sf, rp.tst[GnlCol::AMPA][e.PosID]);
    slow(e.x, e.s, e.PosID);
    in[GnlCol::AMPA][e.PosID] += e.gFast * sf;
    in[GnlCol::NMDA][e.PosID] += e.gSlow * e.s;
  }
  for (GluGroup& gr : c.SynGlu) {
    if (gr.PosID.empty()) continue;
    const uint32_t first = gr.PosID[0];
    float& sf = gate[gr.FastGate];
    sf = fast(sf, rp.tst[GnlCol::AMPA][first]);
    slow(gr.x, gr.s, first);
    const float vf = gr.gFast[0] * sf, vs = gr.gSlow[0] * gr.s;
    for (uint32_t p : gr.PosID) {
      in[GnlCol::AMPA][p] += vf;
      in[GnlCol::NMDA][p] += vs;
    }
  }
  // Gap junctions: equal and opposite currents, through this worker's slab.
  const float* vm = st.MemVar.Vm.Dense();
  float* gap = in[GnlCol::GAP];
  for (const CndEntry& e : c.SynCnd1) {
    const float d = vm[i] - vm[e.PosID];
    gap[e.PosID] += e.g * d;
    gap[i] -= e.g * d;
  }
  for (const CndGroup& gr : c.SynCnd) {
    if (gr.PosID.empty()) continue;
    const float g = gr.g[0];
    for (uint32_t p : gr.PosID) {
      const float d = vm[i] - vm[p];
      gap[p] += g * d;
      gap[i] -= g * d;
    }
  }
  if (st.ActCtr & ModelFlag::STP) Stp<S>();
  if (st.ActCtr & ModelFlag::LTP) LtpWeights();
}
