// The network's state and the per-neuron operations of the literal step: one generator
// for the external input, the membrane, the refractory count and the plasticity traces.
#include "models/lif/EqsGnl2.h"

#include <algorithm>
#include <cmath>

#include "core/NetSim.h"

namespace {

template <class T>
void Size(std::vector<T>& a, uint32_t n, T value) {
  a.assign(n, value);
}

}  // namespace

void EqsGnl2::Allocate(uint32_t n) {
  NeuNum = n;
  MemPar.Each([n](FloatArray& a) { Size(a, n, 0.0f); });
  // Each neuron's receptor parameters before its population's receptor entries apply.
  const float vrev[RcpKind::Count] = {0.0f, -90.0f, 0.0f, 0.0f, -90.0f};
  for (int k = 0; k < RcpKind::Count; ++k) Size(RcpPar.Vrev[k], n, vrev[k]);
  for (FloatArray& a : RcpPar.Df) Size(a, n, 0.1f);
  Size(RcpPar.dfst, n, 0.1f);
  Size(RcpPar.efst, n, 0.01f);
  Size(RcpPar.as, n, 0.6332f);
  Size(RcpPar.dfxt, n, 0.1f);
  Size(RcpPar.mg, n, 1.0f);
  Size(MemVar.Iin, n, 0.0f);
  Size(MemVar.Vm, n, 0.0f);
  for (FloatArray& a : MemVar.Gsyn) Size(a, n, 0.0f);
  for (FloatArray& a : MemVar.Isyn) Size(a, n, 0.0f);
  Size(MemVar.Flags, n, 0u);
  Size(MemVar.RfCnt, n, 0);
  Size(RefPar.RfPed, n, 0);
  Size(RefPar.SpiDy, n, 0);
  StpPar.Each([n](FloatArray& a) { Size(a, n, 0.0f); });
  Size(StpVar.D, n, 1.0f);
  Size(StpVar.F, n, 1.0f);
  Size(StpVar.Cap, n, 0.0f);
  Size(StpVar.Car, n, 20.0f);
  Size(LtpPar.df, n, 0.0f);
  Size(LtpPar.SpiLPDy, n, 0);
  Size(LtpPar.PosISI, n, 0.0f);
  Size(LtpPar.NegISI, n, 0.0f);
  Size(LtpVar.LPtrace, n, 0.0f);
  Size(LtpVar.LPCnt, n, 0);
  for (int k = 0; k < FastKind::Count; ++k) {
    Size(Ext.g[k], n, 0.0f);
    Size(Ext.s[k], n, 0.0f);
  }
  for (FloatArray* a : {&Ext.gExtNMDA, &Ext.sExtNMDA, &Ext.xExtNMDA, &Ext.NoiseMean, &Ext.NoiseStddev,
                        &Ext.NoiseCached})
    Size(*a, n, 0.0f);
  for (FloatArray& a : Ext.ExtRate) Size(a, n, 0.0f);
  Size(Ext.NoiseFull, n, uint8_t{0});
  for (std::vector<uint32_t>& w : Ext.Stream) Size(w, n, 0u);
}

float EqsGnl2::UnitDraw() {
  float u = static_cast<float>((*Rng)()) * 0x1p-32f;
  if (u >= 1.0f) u = 0x1.fffffep-1f;
  return u;
}

void EqsGnl2::VarInit() {
  std::fill(MemVar.Iin.begin(), MemVar.Iin.end(), 0.0f);
  std::fill(MemVar.Vm.begin(), MemVar.Vm.end(), -70.0f);
  std::fill(MemVar.RfCnt.begin(), MemVar.RfCnt.end(), 0);
  std::fill(MemVar.Flags.begin(), MemVar.Flags.end(), 0u);
  for (FloatArray* a : {&StpVar.D, &StpVar.F}) std::fill(a->begin(), a->end(), 1.0f);
  std::fill(StpVar.Cap.begin(), StpVar.Cap.end(), 0.0f);
  std::fill(StpVar.Car.begin(), StpVar.Car.end(), 20.0f);
  std::fill(LtpVar.LPtrace.begin(), LtpVar.LPtrace.end(), 0.0f);
  std::fill(LtpVar.LPCnt.begin(), LtpVar.LPCnt.end(), 0);
  for (int k = 0; k < RcpKind::Count; ++k) {
    std::fill(MemVar.Gsyn[k].begin(), MemVar.Gsyn[k].end(), 0.0f);
    std::fill(MemVar.Isyn[k].begin(), MemVar.Isyn[k].end(), 0.0f);
  }
  for (FloatArray& s : Ext.s) std::fill(s.begin(), s.end(), 0.0f);
  std::fill(Ext.sExtNMDA.begin(), Ext.sExtNMDA.end(), 0.0f);
  std::fill(Ext.xExtNMDA.begin(), Ext.xExtNMDA.end(), 0.0f);
  // A variate left from the previous repeat would tie this repeat to it.
  std::fill(Ext.NoiseFull.begin(), Ext.NoiseFull.end(), uint8_t{0});
  for (SynFast2& e : SynFast1) e.s = 0.0f;
  for (SynSlow2& e : SynNMDA1) e.xt = e.st = 0.0f;
  // Per-source gating starts from rest too, so every repeat depends on its own seed only.
  for (auto& table : PSynFast) {
    for (SynFast2& e : table.Recs) e.s = 0.0f;
    std::fill(table.Prod.begin(), table.Prod.end(), 0.0);
  }
  for (SynSlow2& e : PSynNMDA.Recs) e.xt = e.st = 0.0f;
  std::fill(PSynNMDA.Prod.begin(), PSynNMDA.Prod.end(), 0.0);
}

void EqsGnl2::ExtNmdaStep(uint32_t i, float& g, bool spike) {
  float& x = Ext.xExtNMDA[i];
  float& s = Ext.sExtNMDA[i];
  x = Kernel::Gate(spike, x, RcpPar.dfxt[i]);
  s = RcpPar.efst[i] * RcpPar.as[i] * x * (1.0f - s) + s * RcpPar.dfst[i];
  g += s * Ext.gExtNMDA[i];
}

void EqsGnl2::BgInit(uint32_t i) {
  const float span = Uni.b - Uni.a;
  for (int k = 0; k < FastKind::Count; ++k) {
    const float u = Uni.a + span * UnitDraw();
    float& s = Ext.s[k][i];
    s = Kernel::Gate(Ext.ExtRate[k][i] > u, s, RcpPar.Df[k][i]);
    MemVar.Gsyn[FastGsyn[k]][i] += s * Ext.g[k][i];
  }
  const float u = Uni.a + span * UnitDraw();
  ExtNmdaStep(i, MemVar.Gsyn[RcpKind::NMDA][i], Ext.ExtRate[ExtKind::NMDA][i] > u);
  if (MemVar.Flags[i] & SpkBit::NoiseOn) {
    bool full = Ext.NoiseFull[i] != 0;
    const float z = Kernel::PolarNormal(Ext.NoiseCached[i], full, [this] { return UnitDraw(); });
    Ext.NoiseFull[i] = full;
    MemVar.Iin[i] = MemVar.Iin[i] + Ext.NoiseMean[i] + Ext.NoiseStddev[i] * z;
  }
}

void EqsGnl2::LtpTrace(uint32_t i) {
  uint32_t& flags = MemVar.Flags[i];
  float& trace = LtpVar.LPtrace[i];
  int32_t& cnt = LtpVar.LPCnt[i];
  if (flags & SpkBit::LPPend) {
    if (cnt == LtpPar.SpiLPDy[i]) {
      trace = trace + 1.0f;
      flags &= ~SpkBit::LPPend;
      cnt = 0;
    } else {
      ++cnt;
      trace = trace * LtpPar.df[i];
    }
  } else {
    trace = trace * LtpPar.df[i];
  }
}

void EqsGnl2::firing(uint32_t i) {
  Kernel::RefractoryStep(RefPar.RfPed[i], RefPar.SpiDy[i], MemPar.Vreset[i], SpkBit::Refractory, MemVar.Vm[i],
                         MemVar.Flags[i], MemVar.RfCnt[i]);
}

void EqsGnl2::VmEul(uint32_t i) {
  uint32_t& flags = MemVar.Flags[i];
  const bool ltp = (ActCtr & ModelFlag::LTP) != 0;
  if (flags & SpkBit::InRf) {
    firing(i);
  } else {
    const float v = MemVar.Vm[i];
    float cur[RcpKind::Count];
    for (int k = 0; k < RcpKind::Count; ++k) cur[k] = MemVar.Gsyn[k][i] * (RcpPar.Vrev[k][i] - v);
    cur[RcpKind::NMDA] = cur[RcpKind::NMDA] / Kernel::MgBlock(RcpPar.mg[i], v);
    const float sum = Kernel::DriveSum(cur[RcpKind::AMPA], cur[RcpKind::GABA], cur[RcpKind::NMDA], cur[RcpKind::ACH],
                                       cur[RcpKind::GCL], MemVar.Iin[i], 1000.0f * (MemPar.El[i] * MemPar.g[i]));
    uint32_t clip;
    const float dV = Kernel::ClipDrive(sum / MemPar.Cm[i], MemPar.dVmax[i], SpkBit::Clip, clip);
    flags = (flags & ~(SpkBit::ClipHigh | SpkBit::ClipLow)) | clip;
    MemVar.Vm[i] = Kernel::MembraneStep(MemPar.df[i], v, MemPar.ef[i], dV);
    for (int k = 0; k < RcpKind::Count; ++k) MemVar.Isyn[k][i] = cur[k];
    if (MemVar.Vm[i] > MemPar.Vth[i]) {
      flags |= SpkBit::InRf;
      firing(i);
      if (ltp) flags |= SpkBit::LPPend;
    }
  }
  if (ltp) LtpTrace(i);
  MemVar.Iin[i] = 0.0f;
  for (FloatArray& g : MemVar.Gsyn) g[i] = 0.0f;
}

void EqsGnl2::StpOne(size_t i) {
  float &D = StpVar.D[i], &F = StpVar.F[i], &Cap = StpVar.Cap[i], &Car = StpVar.Car[i];
  const StpParGnl2& p = StpPar;
  if (MemVar.Flags[i] & SpkBit::SpiFlag) {
    Car = Car + p.aCar[i];
    Cap = Cap + p.aCap[i];
    F = F + p.aF[i] * (Cap + Car) * (1.0f - F);
    D = (1.0f - p.pv[i] * F) * D;
  } else {
    D = p.dfD[i] * D + p.efD[i];
    Car = p.dfCar[i] * Car + p.efCar[i];
    Cap = p.dfCap[i] * Cap;
    F = p.dfF[i] * F + p.efF[i] * p.aF[i] * (Cap + Car) * (1.0f - F);
  }
}

void EqsGnl2::STP(unsigned t) {
  size_t begin, end;
  Share(NeuNum, t, begin, end);
  for (size_t i = begin; i < end; ++i) StpOne(i);
}

void EqsGnl2::Spike(unsigned t, uint32_t flags) {
  if (flags & ModelFlag::STP) {
    ThdPGatVarSTP(t);
    ThdPSynapse(t);
    ThdSynapseSTP(t);
    ThdGapSyn(t);
    STP(t);
  } else {
    ThdPGatVar(t);
    ThdPSynapse(t);
    ThdSynapse(t);
    ThdGapSyn(t);
  }
  if (flags & ModelFlag::LTP) LTP(t);
}

void EqsGnl2::EqsOne(uint32_t flags) {
  for (uint32_t i = 0; i < NeuNum; ++i) {
    BgInit(i);
    VmEul(i);
  }
  Spike(0, flags);
}
