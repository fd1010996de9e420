#include "models/lif/EqsGnl2.h"

#include <algorithm>
#include <cmath>

#include "core/NetSim.h"

namespace {

// Gsyn entry of each fast kind.
constexpr int FastGsyn[FastKind::Count] = {RcpKind::AMPA, RcpKind::GABA, RcpKind::ACH, RcpKind::GCL};

// A <- float(double(A) + double(v) * g): every synaptic sum adds in this precision.
inline float AddTerm(float a, double term) { return static_cast<float>(static_cast<double>(a) + term); }

constexpr int SumLanes = 8;

}  // namespace

float EqsGnl2::UnitDraw() {
  float u = static_cast<float>((*Rng)()) * 0x1p-32f;
  if (u >= 1.0f) u = 0x1.fffffep-1f;
  return u;
}

float EqsGnl2::NormalDraw(NormalGnl2& noise) {
  if (noise.full) {
    noise.full = false;
    return noise.cached;
  }
  float x, y, r;
  do {
    x = 2.0f * UnitDraw() - 1.0f;
    y = 2.0f * UnitDraw() - 1.0f;
    r = x * x + y * y;
  } while (r > 1.0f || r == 0.0f);
  const float m = std::sqrt(-2.0f * std::log(r) / r);
  noise.cached = x * m;
  noise.full = true;
  return y * m;
}

void EqsGnl2::VarInit() {
  for (uint32_t i = 0; i < NeuNum; ++i) {
    MemVar[i] = MemVarGnl2{0.0f, -70.0f};
    SpkVar[i] = SpkVarGnl2{};
    StpVar[i] = StpVarGnl2{};
    LtpVar[i] = LtpVarGnl2{};
    Gsyn[i] = GsynGnl2{};
    for (float& v : Neus[i].Isyn) v = 0.0f;
    ExtGnl2& e = Ext[i];
    for (ExtSynGnl2& x : e.ExtSyn) x.s = 0.0f;
    e.sExtNMDA = e.xExtNMDA = 0.0f;
    // A variate left from the previous repeat would tie this repeat to it.
    e.Noise.full = false;
  }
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

void EqsGnl2::BgInit(uint32_t i) {
  ExtGnl2& e = Ext[i];
  const RcpParGnl2& r = RcpPar[i];
  float* g = Gsyn[i].g;
  const float span = e.Uni.b - e.Uni.a;
  for (int k = 0; k < FastKind::Count; ++k) {
    const float u = e.Uni.a + span * UnitDraw();
    ExtSynGnl2& x = e.ExtSyn[k];
    if (e.ExtRate[k] > u)
      x.s = x.s + 1.0f;
    else
      x.s = x.s * (r.*RcpFastDf[k]);
    g[FastGsyn[k]] += x.s * x.g;
  }
  const float u = e.Uni.a + span * UnitDraw();
  if (e.ExtRate[ExtKind::NMDA] > u)
    e.xExtNMDA = e.xExtNMDA + 1.0f;
  else
    e.xExtNMDA = e.xExtNMDA * r.dfxt;
  e.sExtNMDA = r.efst * r.as * e.xExtNMDA * (1.0f - e.sExtNMDA) + e.sExtNMDA * r.dfst;
  g[RcpKind::NMDA] += e.sExtNMDA * e.gExtNMDA;
  if (SpkVar[i].Flags & SpkBit::NoiseOn) {
    const float z = NormalDraw(e.Noise);
    MemVar[i].Iin = MemVar[i].Iin + e.Noise.mean + e.Noise.stddev * z;
  }
}

void EqsGnl2::firing(uint32_t i) {
  SpkVarGnl2& sv = SpkVar[i];
  const int32_t c = sv.RfCnt;
  if (c < RefPar[i].RfPed) {
    MemVar[i].Vm = c == 0 ? 0.0f : MemPar[i].Vreset;
    if (c == RefPar[i].SpiDy)
      sv.Flags |= SpkBit::SpiFlag;
    else
      sv.Flags &= ~SpkBit::SpiFlag;
    sv.RfCnt = c + 1;
  } else {
    sv.RfCnt = 0;
    sv.Flags &= ~(SpkBit::InRf | SpkBit::SpiFlag);
  }
}

void EqsGnl2::VmEul(uint32_t i) {
  MemVarGnl2& mv = MemVar[i];
  SpkVarGnl2& sv = SpkVar[i];
  float* g = Gsyn[i].g;
  const bool ltp = (Neus[i].ActCtr & ModelFlag::LTP) != 0;
  if (sv.Flags & SpkBit::InRf) {
    firing(i);
  } else {
    const MemParGnl2& mp = MemPar[i];
    const RcpParGnl2& r = RcpPar[i];
    const float v = mv.Vm;
    const float iAMPA = g[RcpKind::AMPA] * (r.VrevAMPA - v);
    const float iGABA = g[RcpKind::GABA] * (r.VrevGABA - v);
    const float iNMDA = g[RcpKind::NMDA] * (r.VrevNMDA - v) / (1.0f + r.mg * std::exp(-0.062f * v) / 3.57f);
    const float iACH = g[RcpKind::ACH] * (r.VrevACH - v);
    const float iGCL = g[RcpKind::GCL] * (r.VrevGCL - v);
    float dV = (iAMPA + iGABA + iNMDA + iACH + iGCL + 1000.0f * mv.Iin + 1000.0f * (mp.El * mp.g)) * 0.001f / mp.Cm;
    if (dV > mp.dVmax) {
      dV = mp.dVmax;
      sv.Flags = (sv.Flags | SpkBit::ClipHigh) & ~SpkBit::ClipLow;
    } else if (dV < -mp.dVmax) {
      dV = -mp.dVmax;
      sv.Flags = (sv.Flags | SpkBit::ClipLow) & ~SpkBit::ClipHigh;
    } else {
      sv.Flags &= ~(SpkBit::ClipHigh | SpkBit::ClipLow);
    }
    mv.Vm = mp.df * v + mp.ef * dV;
    float* isyn = Neus[i].Isyn;
    isyn[RcpKind::AMPA] = iAMPA;
    isyn[RcpKind::GABA] = iGABA;
    isyn[RcpKind::NMDA] = iNMDA;
    isyn[RcpKind::ACH] = iACH;
    isyn[RcpKind::GCL] = iGCL;
    if (mv.Vm > mp.Vth) {
      sv.Flags |= SpkBit::InRf;
      firing(i);
      if (ltp) sv.Flags |= SpkBit::LPPend;
    }
  }
  if (ltp) {
    LtpVarGnl2& lv = LtpVar[i];
    const LtpParGnl2& lp = LtpPar[i];
    if (sv.Flags & SpkBit::LPPend) {
      if (lv.LPCnt == lp.SpiLPDy) {
        lv.LPtrace = lv.LPtrace + 1.0f;
        sv.Flags &= ~SpkBit::LPPend;
        lv.LPCnt = 0;
      } else {
        ++lv.LPCnt;
        lv.LPtrace = lv.LPtrace * lp.df;
      }
    } else {
      lv.LPtrace = lv.LPtrace * lp.df;
    }
  }
  mv.Iin = 0.0f;
  for (int k = 0; k < RcpKind::Count; ++k) g[k] = 0.0f;
}

void EqsGnl2::STP(unsigned t) {
  size_t begin, end;
  Share(NeuNum, t, begin, end);
  for (size_t i = begin; i < end; ++i) {
    const StpParGnl2& p = StpPar[i];
    StpVarGnl2& v = StpVar[i];
    if (SpkVar[i].Flags & SpkBit::SpiFlag) {
      v.Car = v.Car + p.aCar;
      v.Cap = v.Cap + p.aCap;
      v.F = v.F + p.aF * (v.Cap + v.Car) * (1.0f - v.F);
      v.D = (1.0f - p.pv * v.F) * v.D;
    } else {
      v.D = p.dfD * v.D + p.efD;
      v.Car = p.dfCar * v.Car + p.efCar;
      v.Cap = p.dfCap * v.Cap;
      v.F = p.dfF * v.F + p.efF * p.aF * (v.Cap + v.Car) * (1.0f - v.F);
    }
  }
}

template <bool UseStp>
void EqsGnl2::PGatVar(unsigned t) {
  auto increment = [this](uint32_t pre) { return UseStp ? StpVar[pre].D * StpVar[pre].F : 1.0f; };
  for (int k = 0; k < FastKind::Count; ++k) {
    PSynTable<SynFast2>& table = PSynFast[k];
    size_t begin, end;
    Share(table.Recs.size(), t, begin, end);
    const float RcpParGnl2::*df = RcpFastDf[k];
    for (size_t r = begin; r < end; ++r) {
      SynFast2& e = table.Recs[r];
      if (SpkVar[e.PreID].Flags & SpkBit::SpiFlag)
        e.s = e.s + increment(e.PreID);
      else
        e.s = e.s * (RcpPar[e.PosID].*df);
      table.Prod[r] = static_cast<double>(e.s) * e.g;
    }
  }
  size_t begin, end;
  Share(PSynNMDA.Recs.size(), t, begin, end);
  for (size_t r = begin; r < end; ++r) {
    SynSlow2& e = PSynNMDA.Recs[r];
    const RcpParGnl2& p = RcpPar[e.PosID];
    if (SpkVar[e.PreID].Flags & SpkBit::SpiFlag)
      e.xt = e.xt + increment(e.PreID);
    else
      e.xt = e.xt * p.dfxt;
    e.st = e.st * p.dfst + p.efst * p.as * e.xt * (1.0f - e.st);
    PSynNMDA.Prod[r] = static_cast<double>(e.st) * e.g;
  }
}

void EqsGnl2::ThdPGatVar(unsigned t) { PGatVar<false>(t); }
void EqsGnl2::ThdPGatVarSTP(unsigned t) { PGatVar<true>(t); }

namespace {

// Adds the products of every slot of the runs [begin, end) into the target's accumulator.
// Each sum is a chain of dependent roundings, so Lanes runs are summed side by side to
// keep the floating-point units busy; the order within every single sum is unchanged.
template <int Lanes, class Table>
void SumRuns(const Table& table, size_t begin, size_t end, std::vector<GsynGnl2>& gsyn, int kind) {
  const uint32_t* slots = table.Slots.data();
  const double* prod = table.Prod.data();
  size_t r = begin;
  for (; r + Lanes <= end; r += Lanes) {
    const uint32_t* at[Lanes];
    uint32_t count[Lanes];
    float a[Lanes];
    uint32_t common = UINT32_MAX, longest = 0;
#pragma GCC unroll 16
    for (int l = 0; l < Lanes; ++l) {
      const NeuMap m = table.SlotRuns[r + l];
      at[l] = slots + m.first;
      count[l] = m.last - m.first + 1;
      a[l] = gsyn[table.SlotPos[r + l]].g[kind];
      common = std::min(common, count[l]);
      longest = std::max(longest, count[l]);
    }
    for (uint32_t j = 0; j < common; ++j) {
#pragma GCC unroll 16
      for (int l = 0; l < Lanes; ++l) a[l] = AddTerm(a[l], prod[at[l][j]]);
    }
    // The longer runs go on side by side as well.
    for (uint32_t j = common; j < longest; ++j) {
#pragma GCC unroll 16
      for (int l = 0; l < Lanes; ++l)
        if (j < count[l]) a[l] = AddTerm(a[l], prod[at[l][j]]);
    }
#pragma GCC unroll 16
    for (int l = 0; l < Lanes; ++l) gsyn[table.SlotPos[r + l]].g[kind] = a[l];
  }
  for (; r < end; ++r) {
    const NeuMap m = table.SlotRuns[r];
    float a = gsyn[table.SlotPos[r]].g[kind];
    for (uint32_t j = m.first; j <= m.last; ++j) a = AddTerm(a, prod[slots[j]]);
    gsyn[table.SlotPos[r]].g[kind] = a;
  }
}

}  // namespace

void EqsGnl2::ThdPSynapseByTarget(unsigned t) {
  size_t begin, end;
  for (int k = 0; k < FastKind::Count; ++k) {
    Share(PSynFast[k].SlotRuns.size(), t, begin, end);
    SumRuns<SumLanes>(PSynFast[k], begin, end, Gsyn, FastGsyn[k]);
  }
  Share(PSynNMDA.SlotRuns.size(), t, begin, end);
  SumRuns<SumLanes>(PSynNMDA, begin, end, Gsyn, RcpKind::NMDA);

  Share(PSynCnd.SlotRuns.size(), t, begin, end);
  for (size_t r = begin; r < end; ++r) {
    const uint32_t n = PSynCnd.SlotPos[r];
    const float v = MemVar[n].Vm;
    float current = MemVar[n].Iin;
    const NeuMap m = PSynCnd.SlotRuns[r];
    for (uint32_t j = m.first; j <= m.last; ++j) {
      const SynGap2& e = PSynCnd.Recs[PSynCnd.Slots[j]];
      current = AddTerm(current, static_cast<double>(MemVar[e.PreID].Vm - v) * e.g);
    }
    MemVar[n].Iin = current;
  }
}

void EqsGnl2::ThdPSynapseBySource(unsigned t) {
  // Records are stored by increasing source, so a block of sources is a block of records
  // and every source's current is written by one share only.
  size_t first, last;
  Share(NeuNum, t, first, last);
  const auto& recs = PSynCnd.Recs;
  auto bySource = [](const SynGap2& e, size_t n) { return e.PreID < n; };
  const size_t begin = static_cast<size_t>(std::lower_bound(recs.begin(), recs.end(), first, bySource) - recs.begin());
  const size_t end = static_cast<size_t>(std::lower_bound(recs.begin(), recs.end(), last, bySource) - recs.begin());
  for (size_t r = begin; r < end; ++r) {
    const SynGap2& e = recs[r];
    const uint32_t a = e.PreID;
    const float va = MemVar[a].Vm;
    const float gf = static_cast<float>(e.g);
    float current = MemVar[a].Iin;
    const NeuMap m = PSynCnd.PartnerRuns[r];
    for (uint32_t j = m.first; j <= m.last; ++j) current = current - (va - MemVar[PSynCnd.Partners[j]].Vm) * gf;
    MemVar[a].Iin = current;
  }
}

void EqsGnl2::ThdPSynapse(unsigned t) {
  ThdPSynapseByTarget(t);
  ThdPSynapseBySource(t);
}

template <bool UseStp>
void EqsGnl2::Synapse(unsigned t) {
  auto increment = [this](uint32_t pre) { return UseStp ? StpVar[pre].D * StpVar[pre].F : 1.0f; };
  size_t begin, end;
  for (int k = 0; k < FastKind::Count; ++k) {
    const SynListIdx& idx = FastIdx[k];
    Share(idx.PosRuns.size(), t, begin, end);
    const int kind = FastGsyn[k];
    for (size_t r = begin; r < end; ++r) {
      const NeuMap m = idx.PosRuns[r];
      const uint32_t n = SynFast1[m.first].PosID;
      const float df = RcpPar[n].*RcpFastDf[k];
      float a = Gsyn[n].g[kind];
      for (uint32_t j = m.first; j <= m.last; ++j) {
        SynFast2& e = SynFast1[j];
        if (SpkVar[e.PreID].Flags & SpkBit::SpiFlag)
          e.s = e.s + increment(e.PreID);
        else
          e.s = e.s * df;
        a = AddTerm(a, static_cast<double>(e.s) * e.g);
      }
      Gsyn[n].g[kind] = a;
    }
  }
  Share(NMDAIdx.PosRuns.size(), t, begin, end);
  for (size_t r = begin; r < end; ++r) {
    const NeuMap m = NMDAIdx.PosRuns[r];
    const uint32_t n = SynNMDA1[m.first].PosID;
    const RcpParGnl2& p = RcpPar[n];
    float a = Gsyn[n].g[RcpKind::NMDA];
    for (uint32_t j = m.first; j <= m.last; ++j) {
      SynSlow2& e = SynNMDA1[j];
      if (SpkVar[e.PreID].Flags & SpkBit::SpiFlag)
        e.xt = e.xt + increment(e.PreID);
      else
        e.xt = e.xt * p.dfxt;
      e.st = e.st * p.dfst + p.efst * p.as * e.xt * (1.0f - e.st);
      a = AddTerm(a, static_cast<double>(e.st) * e.g);
    }
    Gsyn[n].g[RcpKind::NMDA] = a;
  }
}

void EqsGnl2::ThdSynapse(unsigned t) { Synapse<false>(t); }
void EqsGnl2::ThdSynapseSTP(unsigned t) { Synapse<true>(t); }

void EqsGnl2::ThdGapSynByTarget(unsigned t) {
  size_t begin, end;
  Share(CndIdx.PosRuns.size(), t, begin, end);
  for (size_t r = begin; r < end; ++r) {
    const NeuMap m = CndIdx.PosRuns[r];
    const uint32_t n = SynCnd1[m.first].PosID;
    const float v = MemVar[n].Vm;
    float current = MemVar[n].Iin;
    for (uint32_t j = m.first; j <= m.last; ++j) {
      const SynGap2& e = SynCnd1[j];
      current = AddTerm(current, static_cast<double>(MemVar[e.PreID].Vm - v) * e.g);
    }
    MemVar[n].Iin = current;
  }
}

void EqsGnl2::ThdGapSynBySource(unsigned t) {
  size_t begin, end;
  Share(CndIdx.PreRuns.size(), t, begin, end);
  for (size_t r = begin; r < end; ++r) {
    const NeuMap m = CndIdx.PreRuns[r];
    const uint32_t a = SynCnd1[CndIdx.PreOrder[m.first]].PreID;
    const float va = MemVar[a].Vm;
    float current = MemVar[a].Iin;
    for (uint32_t j = m.first; j <= m.last; ++j) {
      const SynGap2& e = SynCnd1[CndIdx.PreOrder[j]];
      current = AddTerm(current, -(static_cast<double>(va - MemVar[e.PosID].Vm) * e.g));
    }
    MemVar[a].Iin = current;
  }
}

void EqsGnl2::ThdGapSyn(unsigned t) {
  ThdGapSynByTarget(t);
  ThdGapSynBySource(t);
}

namespace {

// One plasticity change of weight g: additive for a positive coefficient, multiplicative otherwise.
inline void ChangeWeight(double& g, float coefficient, float trace) {
  const double d = static_cast<double>(trace * coefficient);
  if (coefficient > 0.0f)
    g = g + d;
  else
    g = g * (1.0 + d);
}

template <class Rec>
void LtpEntries(std::vector<Rec>& table, size_t begin, size_t end, const std::vector<SpkVarGnl2>& spk,
                const std::vector<LtpParGnl2>& par, const std::vector<LtpVarGnl2>& var) {
  for (size_t j = begin; j < end; ++j) {
    Rec& e = table[j];
    if (spk[e.PreID].Flags & SpkBit::SpiFlag) ChangeWeight(e.g, par[e.PreID].NegISI, var[e.PosID].LPtrace);
    if (spk[e.PosID].Flags & SpkBit::SpiFlag) ChangeWeight(e.g, par[e.PreID].PosISI, var[e.PreID].LPtrace);
  }
}

}  // namespace

void EqsGnl2::LTP(unsigned t) {
  size_t begin, end;
  Share(SynFast1.size(), t, begin, end);
  LtpEntries(SynFast1, begin, end, SpkVar, LtpPar, LtpVar);
  Share(SynNMDA1.size(), t, begin, end);
  LtpEntries(SynNMDA1, begin, end, SpkVar, LtpPar, LtpVar);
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
