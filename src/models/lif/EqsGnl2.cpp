#include "models/lif/EqsGnl2.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

#include "core/NetSim.h"
#include "core/PhaseRunner.h"

namespace {

// Gsyn entry of each fast kind.
constexpr int FastGsyn[FastKind::Count] = {RcpKind::AMPA, RcpKind::GABA, RcpKind::ACH, RcpKind::GCL};

// A <- float(double(A) + double(v) * g): every synaptic sum adds in this precision.
inline float AddTerm(float a, double term) { return static_cast<float>(static_cast<double>(a) + term); }

// The external NMDA rise and gating variables of one step, and their conductance.
inline void ExtNmdaStep(ExtGnl2& e, const RcpParGnl2& r, float& gNmda, bool spike) {
  if (spike)
    e.xExtNMDA = e.xExtNMDA + 1.0f;
  else
    e.xExtNMDA = e.xExtNMDA * r.dfxt;
  e.sExtNMDA = r.efst * r.as * e.xExtNMDA * (1.0f - e.sExtNMDA) + e.sExtNMDA * r.dfst;
  gNmda += e.sExtNMDA * e.gExtNMDA;
}

constexpr int SumLanes = 8;

}  // namespace

float EqsGnl2::UnitDraw() {
  float u = static_cast<float>((*Rng)()) * 0x1p-32f;
  if (u >= 1.0f) u = 0x1.fffffep-1f;
  return u;
}

namespace {

// One standard normal variate by the polar method, from uniform draws of unit().
template <class Unit>
float PolarDraw(NormalGnl2& noise, Unit&& unit) {
  if (noise.full) {
    noise.full = false;
    return noise.cached;
  }
  float x, y, r;
  do {
    x = 2.0f * unit() - 1.0f;
    y = 2.0f * unit() - 1.0f;
    r = x * x + y * y;
  } while (r > 1.0f || r == 0.0f);
  const float m = std::sqrt(-2.0f * std::log(r) / r);
  noise.cached = x * m;
  noise.full = true;
  return y * m;
}

}  // namespace

float EqsGnl2::NormalDraw(NormalGnl2& noise) {
  return PolarDraw(noise, [this] { return UnitDraw(); });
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
  ExtNmdaStep(e, r, g[RcpKind::NMDA], e.ExtRate[ExtKind::NMDA] > u);
  if (SpkVar[i].Flags & SpkBit::NoiseOn) {
    const float z = NormalDraw(e.Noise);
    MemVar[i].Iin = MemVar[i].Iin + e.Noise.mean + e.Noise.stddev * z;
  }
}

void EqsGnl2::LtpTrace(uint32_t i) {
  SpkVarGnl2& sv = SpkVar[i];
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
  if (ltp) LtpTrace(i);
  mv.Iin = 0.0f;
  for (int k = 0; k < RcpKind::Count; ++k) g[k] = 0.0f;
}

void EqsGnl2::StpOne(size_t i) {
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

void EqsGnl2::STP(unsigned t) {
  size_t begin, end;
  Share(NeuNum, t, begin, end);
  for (size_t i = begin; i < end; ++i) StpOne(i);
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
  PGatVarNMDA<UseStp>(begin, end);
}

template <bool UseStp>
void EqsGnl2::PGatVarNMDA(size_t begin, size_t end) {
  auto increment = [this](uint32_t pre) { return UseStp ? StpVar[pre].D * StpVar[pre].F : 1.0f; };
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
  PSynGapByTarget(begin, end);
}

void EqsGnl2::PSynGapByTarget(size_t begin, size_t end) {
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
  PSynGapBySource(begin, end);
}

void EqsGnl2::PSynGapBySource(size_t begin, size_t end) {
  const auto& recs = PSynCnd.Recs;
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
  size_t begin, end;
  for (int k = 0; k < FastKind::Count; ++k) {
    Share(FastIdx[k].PosRuns.size(), t, begin, end);
    SynapseRuns<UseStp>(k, begin, end);
  }
  Share(NMDAIdx.PosRuns.size(), t, begin, end);
  SynapseRuns<UseStp>(FastKind::Count, begin, end);
}

// Gating and sums of the runs [begin, end) of one per-synapse list: a fast segment k, or
// SynNMDA1 for k = FastKind::Count.
template <bool UseStp>
void EqsGnl2::SynapseRuns(int k, size_t begin, size_t end) {
  auto increment = [this](uint32_t pre) { return UseStp ? StpVar[pre].D * StpVar[pre].F : 1.0f; };
  if (k < FastKind::Count) {
    const SynListIdx& idx = FastIdx[k];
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
    return;
  }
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
  GapByTarget(begin, end);
}

void EqsGnl2::GapByTarget(size_t begin, size_t end) {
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
  GapBySource(begin, end);
}

void EqsGnl2::GapBySource(size_t begin, size_t end) {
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

// ---- Event-driven step ----

namespace {

// The splitmix64 finalizer: a bijection on 64-bit words that mixes every bit into every other.
inline uint64_t Mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// a if c, else b, without a branch.
inline float Select(bool c, float a, float b) {
  const uint32_t mask = 0u - static_cast<uint32_t>(c);
  return std::bit_cast<float>((std::bit_cast<uint32_t>(a) & mask) | (std::bit_cast<uint32_t>(b) & ~mask));
}

// First index in [0, count) whose key is at least n (keys ascend).
template <class Key>
size_t FirstAtLeast(size_t count, uint32_t n, Key&& key) {
  size_t lo = 0, hi = count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (key(mid) < n)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// One external fast kind for n neurons without a branch (a neuron with rate 0 and s at 0
// keeps both as they are); true if any neuron had work. Separate arrays (restrict) let
// the loop run on vectors.
bool ExtFastPass(uint32_t n, const float* __restrict rates, const float* __restrict unit, const float* __restrict xg,
               const float* __restrict dfk, const float* __restrict ua, const float* __restrict us,
               float* __restrict s, float* __restrict gk) {
  uint32_t busyAny = 0;
  for (uint32_t j = 0; j < n; ++j) {
    const float rate = rates[j], s0 = s[j];
    const uint32_t on = 0u - static_cast<uint32_t>(rate > 0.0f);
    const uint32_t act = on | (0u - static_cast<uint32_t>(s0 != 0.0f));
    const uint32_t hit = on & (0u - static_cast<uint32_t>(rate > ua[j] + us[j] * unit[j]));
    const float up = s0 + 1.0f, down = s0 * dfk[j];
    const float s1 = std::bit_cast<float>((std::bit_cast<uint32_t>(up) & hit) | (std::bit_cast<uint32_t>(down) & ~hit));
    const float g1 = gk[j] + s1 * xg[j];
    s[j] = std::bit_cast<float>((std::bit_cast<uint32_t>(s1) & act) | (std::bit_cast<uint32_t>(s0) & ~act));
    gk[j] = std::bit_cast<float>((std::bit_cast<uint32_t>(g1) & act) | (std::bit_cast<uint32_t>(gk[j]) & ~act));
    busyAny |= act;
  }
  return busyAny != 0;
}

}  // namespace

void EqsGnl2::FastPrepare(unsigned workers) {
  // One share per worker: more shares cost more than they save (measured at 10 000
  // neurons on 8 threads); taking a whole share nobody has started is what helps.
  if (workers < 1) workers = 1;
  for (int k = 0; k < FastKind::Count; ++k) {
    PSynFastTable& t = PSynFast[k];
    if (t.Recs.empty()) {
      Gp[k].clear();
      GpDf[k].clear();
      continue;
    }
    t.SourceStart.assign(static_cast<size_t>(NeuNum) + 1, 0);
    for (const SynFast2& e : t.Recs) ++t.SourceStart[e.PreID + 1];
    for (uint32_t n = 0; n < NeuNum; ++n) t.SourceStart[n + 1] += t.SourceStart[n];
    t.LastSpike.assign(t.Recs.size(), 0);
    t.Lift.assign(t.Recs.size(), 0.0);
    Gp[k].assign(NeuNum, 0.0);
    GpDf[k].resize(NeuNum);
    for (uint32_t n = 0; n < NeuNum; ++n) GpDf[k][n] = RcpPar[n].*RcpFastDf[k];
  }
  for (std::vector<uint32_t>& w : StreamWord) w.assign(NeuNum, 0);
  for (std::vector<float>& r : RateSoA) r.assign(NeuNum, 0.0f);
  for (std::vector<float>& v : MemSoA) v.resize(NeuNum);
  const float RcpParGnl2::*vrev[RcpKind::Count] = {&RcpParGnl2::VrevAMPA, &RcpParGnl2::VrevGABA, &RcpParGnl2::VrevNMDA,
                                                   &RcpParGnl2::VrevACH, &RcpParGnl2::VrevGCL};
  for (int k = 0; k < RcpKind::Count; ++k) {
    VrevSoA[k].resize(NeuNum);
    for (uint32_t n = 0; n < NeuNum; ++n) VrevSoA[k][n] = RcpPar[n].*vrev[k];
  }
  for (uint32_t n = 0; n < NeuNum; ++n) {
    const MemParGnl2& mp = MemPar[n];
    MemSoA[0][n] = 1000.0f * (mp.El * mp.g);
    MemSoA[1][n] = 1.0f / mp.Cm;
    MemSoA[2][n] = mp.dVmax;
    MemSoA[3][n] = mp.df;
    MemSoA[4][n] = mp.ef;
    MemSoA[5][n] = mp.Vth;
    MemSoA[6][n] = mp.Vreset;
  }
  for (std::vector<int32_t>& v : RefSoA) v.resize(NeuNum);
  for (std::vector<float>& v : UniSoA) v.resize(NeuNum);
  for (uint32_t n = 0; n < NeuNum; ++n) {
    RefSoA[0][n] = RefPar[n].RfPed;
    RefSoA[1][n] = RefPar[n].SpiDy;
    UniSoA[0][n] = Ext[n].Uni.a;
    UniSoA[1][n] = Ext[n].Uni.b - Ext[n].Uni.a;
  }
  for (int k = 0; k < FastKind::Count; ++k) {
    ExtS[k].assign(NeuNum, 0.0f);
    ExtG[k].resize(NeuNum);
    ExtDf[k].resize(NeuNum);
    for (uint32_t n = 0; n < NeuNum; ++n) {
      ExtG[k][n] = Ext[n].ExtSyn[k].g;
      ExtDf[k][n] = RcpPar[n].*RcpFastDf[k];
    }
  }
  GsynFromSynapses = !PSynNMDA.Recs.empty() || !SynFast1.empty() || !SynNMDA1.empty();
  FastShares.assign(workers, FastShareGnl2{});
  ShareSpikes.assign(workers, {});
  ShareLive.assign(workers, {});
  for (unsigned w = 0; w < workers; ++w) {
    FastShareGnl2& sh = FastShares[w];
    size_t first, last;
    PhaseRunner::Share(NeuNum, static_cast<int>(w), static_cast<int>(workers), first, last);
    sh.First = static_cast<uint32_t>(first);
    sh.Last = static_cast<uint32_t>(last);
    ShareSpikes[w].reserve(last - first);
    ShareLive[w].assign((last - first + FastBlock - 1) / FastBlock, LiveAll);
    // [begin, end) of the items whose key (a neuron, ascending) falls in the share.
    auto range = [&](size_t* out, size_t count, auto key) {
      out[0] = FirstAtLeast(count, sh.First, key);
      out[1] = FirstAtLeast(count, sh.Last, key);
    };
    range(sh.NmdaRec, PSynNMDA.Recs.size(), [this](size_t r) { return PSynNMDA.Recs[r].PreID; });
    range(sh.NmdaRun, PSynNMDA.SlotPos.size(), [this](size_t r) { return PSynNMDA.SlotPos[r]; });
    for (int k = 0; k < FastKind::Count; ++k)
      range(sh.SynRun[k], FastIdx[k].PosRuns.size(),
            [this, k](size_t r) { return SynFast1[FastIdx[k].PosRuns[r].first].PosID; });
    range(sh.SynRun[FastKind::Count], NMDAIdx.PosRuns.size(),
          [this](size_t r) { return SynNMDA1[NMDAIdx.PosRuns[r].first].PosID; });
    range(sh.CndRun, PSynCnd.SlotPos.size(), [this](size_t r) { return PSynCnd.SlotPos[r]; });
    range(sh.CndRec, PSynCnd.Recs.size(), [this](size_t r) { return PSynCnd.Recs[r].PreID; });
    range(sh.Cnd1Run, CndIdx.PosRuns.size(), [this](size_t r) { return SynCnd1[CndIdx.PosRuns[r].first].PosID; });
    range(sh.Cnd1Pre, CndIdx.PreRuns.size(),
          [this](size_t r) { return SynCnd1[CndIdx.PreOrder[CndIdx.PreRuns[r].first]].PreID; });
  }
}

void EqsGnl2::FastRepeatInit(uint32_t seed) {
  for (uint32_t i = 0; i < NeuNum && i < StreamWord[0].size(); ++i) {
    // One stream per (seed, neuron): distinct keys give distinct states.
    const uint64_t a = Mix64((static_cast<uint64_t>(seed) << 32) | i);
    const uint64_t b = Mix64(a ^ 0xD1B54A32D192ED03ull);
    StreamGnl2 st;
    st.s[0] = static_cast<uint32_t>(a);
    st.s[1] = static_cast<uint32_t>(a >> 32);
    st.s[2] = static_cast<uint32_t>(b);
    st.s[3] = static_cast<uint32_t>(b >> 32);
    if ((st.s[0] | st.s[1] | st.s[2] | st.s[3]) == 0) st.s[0] = 1;
    StoreStream(i, st);
  }
  for (std::vector<uint32_t>& list : ShareSpikes) list.clear();
  FastInputsChanged();
  for (int k = 0; k < FastKind::Count; ++k) {
    std::fill(ExtS[k].begin(), ExtS[k].end(), 0.0f);
    std::fill(Gp[k].begin(), Gp[k].end(), 0.0);
    std::fill(PSynFast[k].LastSpike.begin(), PSynFast[k].LastSpike.end(), 0);
    std::fill(PSynFast[k].Lift.begin(), PSynFast[k].Lift.end(), 0.0);
  }
}

float EqsGnl2::FastNormalDraw(NormalGnl2& noise, StreamGnl2& stream) {
  return PolarDraw(noise, [&stream] { return stream.Unit(); });
}

// BgInit for the neurons [b0, b1) with each neuron's own stream, one receptor kind
// after the other so that the neurons of a block overlap; every neuron still draws in
// the order AMPA, GABA, ACH, GCL, NMDA, noise. A kind whose rate is 0 draws nothing, and
// one that is also at rest is left out. `live` has one bit per kind (the four fast kinds,
// NMDA, noise) that may have work in the block: a pass that finds nothing to do clears
// its bit, and the events set them again.
void EqsGnl2::FastExternal(uint32_t b0, uint32_t b1, uint8_t& live, float (*g)[FastBlock]) {
  for (int k = 0; k < FastKind::Count; ++k) {
    if (!(live & (1u << k))) continue;
    const float* rates = RateSoA[k].data() + b0;
    // The draws of the block side by side: one xoshiro128+ step (StreamGnl2::Next) of
    // every neuron whose rate is above 0, the others' streams left as they are.
    float unit[FastBlock];
    {
      uint32_t *w0 = StreamWord[0].data() + b0, *w1 = StreamWord[1].data() + b0;
      uint32_t *w2 = StreamWord[2].data() + b0, *w3 = StreamWord[3].data() + b0;
      for (uint32_t j = 0; j < b1 - b0; ++j) {
        const uint32_t a0 = w0[j], a1 = w1[j], a2 = w2[j], a3 = w3[j];
        const uint32_t result = a0 + a3, t = a1 << 9;
        const uint32_t c2 = a2 ^ a0, c3 = a3 ^ a1, c1 = a1 ^ c2, c0 = a0 ^ c3;
        const uint32_t d2 = c2 ^ t, d3 = (c3 << 11) | (c3 >> 21);
        const uint32_t keep = 0u - static_cast<uint32_t>(rates[j] > 0.0f);
        w0[j] = (c0 & keep) | (a0 & ~keep);
        w1[j] = (c1 & keep) | (a1 & ~keep);
        w2[j] = (d2 & keep) | (a2 & ~keep);
        w3[j] = (d3 & keep) | (a3 & ~keep);
        unit[j] = static_cast<float>(static_cast<int32_t>(result >> 8)) * 0x1p-24f;
      }
    }
    float* s = ExtS[k].data() + b0;
    float* gk = g[FastGsyn[k]];
    const float *xg = ExtG[k].data() + b0, *dfk = ExtDf[k].data() + b0;
    const float *ua = UniSoA[0].data() + b0, *us = UniSoA[1].data() + b0;
    const bool busy = ExtFastPass(b1 - b0, rates, unit, xg, dfk, ua, us, s, gk);
    if (!busy) live &= static_cast<uint8_t>(~(1u << k));
  }
  if (live & LiveNmda) {
    bool busy = false;
    for (uint32_t i = b0; i < b1; ++i) {
      ExtGnl2& e = Ext[i];
      const float rate = e.ExtRate[ExtKind::NMDA];
      if (rate > 0.0f || e.xExtNMDA != 0.0f || e.sExtNMDA != 0.0f) {
        busy = true;
        bool spike = false;
        if (rate > 0.0f) {
          StreamGnl2 st = LoadStream(i);
          spike = rate > e.Uni.a + (e.Uni.b - e.Uni.a) * st.Unit();
          StoreStream(i, st);
        }
        ExtNmdaStep(e, RcpPar[i], g[RcpKind::NMDA][i - b0], spike);
      }
    }
    if (!busy) live &= static_cast<uint8_t>(~LiveNmda);
  }
  if (live & LiveNoise) {
    bool busy = false;
    for (uint32_t i = b0; i < b1; ++i)
      if (SpkVar[i].Flags & SpkBit::NoiseOn) {
        busy = true;
        ExtGnl2& e = Ext[i];
        StreamGnl2 st = LoadStream(i);
        const float z = FastNormalDraw(e.Noise, st);
        StoreStream(i, st);
        MemVar[i].Iin = MemVar[i].Iin + e.Noise.mean + e.Noise.stddev * z;
      }
    if (!busy) live &= static_cast<uint8_t>(~LiveNoise);
  }
}

void EqsGnl2::FastInputsChanged() {
  for (std::vector<uint8_t>& blocks : ShareLive) std::fill(blocks.begin(), blocks.end(), LiveAll);
  for (int k = 0; k < FastKind::Count; ++k)
    for (uint32_t n = 0; n < NeuNum && n < RateSoA[k].size(); ++n) RateSoA[k][n] = Ext[n].ExtRate[k];
}

// VmEul for the neurons [b0, b1) with the block's conductances g: first the currents and
// the new potential of every neuron, then the state changes (threshold, refractory
// counter and reset, as in firing), all without a branch; the refractory ones' currents
// are dropped. The arithmetic is VmEul's, but for the product by 1/Cm.
template <bool Ltp>
bool EqsGnl2::FastMembrane(uint32_t b0, uint32_t b1, float (*g)[FastBlock]) {
  constexpr uint32_t Max = FastBlock;
  float cur[RcpKind::Count][Max], vNew[Max], vOld[Max], mgDiv[Max];
  uint32_t clip[Max];
  const uint32_t n = b1 - b0;
  MemVarGnl2* mv = MemVar.data() + b0;
  for (uint32_t j = 0; j < n; ++j) vOld[j] = mv[j].Vm;
  int nmda = 0;
  for (uint32_t j = 0; j < n; ++j) nmda |= g[RcpKind::NMDA][j] != 0.0f;
  // The magnesium block only where there is an NMDA conductance (elsewhere x / 1 = x).
  if (nmda)
    for (uint32_t j = 0; j < n; ++j)
      mgDiv[j] = g[RcpKind::NMDA][j] != 0.0f ? 1.0f + RcpPar[b0 + j].mg * std::exp(-0.062f * vOld[j]) / 3.57f : 1.0f;
  const float *vA = VrevSoA[RcpKind::AMPA].data() + b0, *vG = VrevSoA[RcpKind::GABA].data() + b0;
  const float *vN = VrevSoA[RcpKind::NMDA].data() + b0, *vC = VrevSoA[RcpKind::ACH].data() + b0;
  const float* vL = VrevSoA[RcpKind::GCL].data() + b0;
  const float* leak = MemSoA[0].data() + b0;  // 1000 × El × g
  // 1 / Cm: a product in place of VmEul's quotient (one rounding apart, within the
  // tolerance of the fast-against-literal test), since the divider bounds this pass.
  const float* rcm = MemSoA[1].data() + b0;
  const float* dVmax = MemSoA[2].data() + b0;
  const float* df = MemSoA[3].data() + b0;
  const float* ef = MemSoA[4].data() + b0;
  // Currents, drive and new potential in one pass; the currents are stored only for Isyn.
  auto drive = [&](auto withNmda, auto store) {
    for (uint32_t j = 0; j < n; ++j) {
      const float v = vOld[j];
      const float cA = g[RcpKind::AMPA][j] * (vA[j] - v), cG = g[RcpKind::GABA][j] * (vG[j] - v);
      float cN = g[RcpKind::NMDA][j] * (vN[j] - v);
      if constexpr (decltype(withNmda)::value) cN = cN / mgDiv[j];
      const float cC = g[RcpKind::ACH][j] * (vC[j] - v), cL = g[RcpKind::GCL][j] * (vL[j] - v);
      if constexpr (decltype(store)::value) {
        cur[RcpKind::AMPA][j] = cA;
        cur[RcpKind::GABA][j] = cG;
        cur[RcpKind::NMDA][j] = cN;
        cur[RcpKind::ACH][j] = cC;
        cur[RcpKind::GCL][j] = cL;
      }
      float dV = (cA + cG + cN + cC + cL + 1000.0f * mv[j].Iin + leak[j]) * 0.001f * rcm[j];
      const bool high = dV > dVmax[j], low = !high && dV < -dVmax[j];
      dV = high ? dVmax[j] : low ? -dVmax[j] : dV;
      clip[j] = (high ? SpkBit::ClipHigh : 0u) | (low ? SpkBit::ClipLow : 0u);
      vNew[j] = df[j] * v + ef[j] * dV;
    }
  };
  using Yes = std::true_type;
  using No = std::false_type;
  if (nmda)
    KeepIsyn ? drive(Yes{}, Yes{}) : drive(Yes{}, No{});
  else
    KeepIsyn ? drive(No{}, Yes{}) : drive(No{}, No{});
  SpkVarGnl2* sv = SpkVar.data() + b0;
  if (KeepIsyn)
    for (uint32_t j = 0; j < n; ++j)
      if (!(sv[j].Flags & SpkBit::InRf))
        for (int k = 0; k < RcpKind::Count; ++k) Neus[b0 + j].Isyn[k] = cur[k][j];
  const float* vth = MemSoA[5].data() + b0;
  const float* vreset = MemSoA[6].data() + b0;
  const int32_t* rfPed = RefSoA[0].data() + b0;
  const int32_t* spiDy = RefSoA[1].data() + b0;
  uint32_t spiked = 0;
  for (uint32_t j = 0; j < n; ++j) {
    // Masks (all ones or zero) in place of branches, so that the loop runs on vectors.
    const uint32_t flags = sv[j].Flags;
    const int32_t c = sv[j].RfCnt;
    const uint32_t inRf = 0u - static_cast<uint32_t>((flags & SpkBit::InRf) != 0);
    // A neuron out of its refractory time takes the new potential and may cross.
    const uint32_t cross = ~inRf & (0u - static_cast<uint32_t>(vNew[j] > vth[j]));
    const float v0 = Select(inRf != 0, vOld[j], vNew[j]);
    const uint32_t fOut = (flags & ~(SpkBit::ClipHigh | SpkBit::ClipLow)) | clip[j] |
                          (cross & (SpkBit::InRf | (Ltp ? SpkBit::LPPend : 0u)));
    const uint32_t f0 = (flags & inRf) | (fOut & ~inRf);
    // firing: within the refractory time (counting the crossing step), reset and count.
    const uint32_t fire = inRf | cross, within = 0u - static_cast<uint32_t>(c < rfPed[j]);
    const uint32_t first = 0u - static_cast<uint32_t>(c == 0), emit = 0u - static_cast<uint32_t>(c == spiDy[j]);
    const float vReset = Select(first != 0, 0.0f, vreset[j]);
    const float vFire = Select(within != 0, vReset, v0);
    const uint32_t fIn = (f0 & ~SpkBit::SpiFlag) | (emit & SpkBit::SpiFlag);
    const uint32_t fFire = (fIn & within) | (f0 & ~(SpkBit::InRf | SpkBit::SpiFlag) & ~within);
    mv[j].Vm = Select(fire != 0, vFire, v0);
    mv[j].Iin = 0.0f;
    sv[j].Flags = (fFire & fire) | (f0 & ~fire);
    spiked |= sv[j].Flags;
    const uint32_t cFire = (static_cast<uint32_t>(c) + 1u) & within;
    sv[j].RfCnt = static_cast<int32_t>((cFire & fire) | (static_cast<uint32_t>(c) & ~fire));
  }
  if (Ltp)
    for (uint32_t i = b0; i < b1; ++i) LtpTrace(i);
  return (spiked & SpkBit::SpiFlag) != 0;
}

void EqsGnl2::FastNeurons(unsigned w, uint64_t step, uint32_t flags) {
  const FastShareGnl2& sh = FastShares[w];
  const bool stp = (flags & ModelFlag::STP) != 0;
  int kinds[FastKind::Count], kindCount = 0;
  for (int k = 0; k < FastKind::Count; ++k)
    if (!Gp[k].empty()) kinds[kindCount++] = k;
  std::vector<uint32_t>& spikes = ShareSpikes[w];
  spikes.clear();
  // Each pass over a block of neurons is short, so that the processor overlaps the
  // neurons of a block instead of waiting on each neuron's chain of operations.
  const bool ltp = (flags & ModelFlag::LTP) != 0;
  uint8_t* live = ShareLive[w].data();
  for (uint32_t b0 = sh.First; b0 < sh.Last; b0 += FastBlock, ++live) {
    const uint32_t b1 = std::min(b0 + FastBlock, sh.Last);
    // The previous step's plasticity update, after its synapses have read D and F.
    if (stp && step > 0)
      for (uint32_t i = b0; i < b1; ++i) StpOne(i);
    // The block's conductances as one row per receptor kind: what the synapse phase left
    // in Gsyn, then the external input, then the kept per-source conductances.
    float g[RcpKind::Count][FastBlock];
    if (GsynFromSynapses) {
      for (uint32_t j = 0; j < b1 - b0; ++j)
        for (int k = 0; k < RcpKind::Count; ++k) g[k][j] = Gsyn[b0 + j].g[k];
      for (uint32_t i = b0; i < b1; ++i) Gsyn[i] = GsynGnl2{};
    } else {
      for (float(&row)[FastBlock] : g) std::fill(row, row + (b1 - b0), 0.0f);
    }
    FastExternal(b0, b1, *live, g);
    for (int q = 0; q < kindCount; ++q) {
      float* gk = g[FastGsyn[kinds[q]]];
      const double* gp = Gp[kinds[q]].data() + b0;
      for (uint32_t j = 0; j < b1 - b0; ++j) gk[j] = AddTerm(gk[j], gp[j]);
    }
    const bool spiked = ltp ? FastMembrane<true>(b0, b1, g) : FastMembrane<false>(b0, b1, g);
    for (int q = 0; q < kindCount; ++q) {
      double* gp = Gp[kinds[q]].data();
      const float* df = GpDf[kinds[q]].data();
      for (uint32_t i = b0; i < b1; ++i) gp[i] *= static_cast<double>(df[i]);
    }
    if (spiked)
      for (uint32_t i = b0; i < b1; ++i)
        if (SpkVar[i].Flags & SpkBit::SpiFlag) spikes.push_back(i);
  }
  // A record's gating is brought up to date only when its source spikes: the value it
  // had before, s·df^(steps since its last spike), plus the increment.
  for (uint32_t i : spikes) {
    const float inc = stp ? StpVar[i].D * StpVar[i].F : 1.0f;
    for (int q = 0; q < kindCount; ++q) {
      PSynFastTable& t = PSynFast[kinds[q]];
      for (uint32_t r = t.SourceStart[i]; r < t.SourceStart[i + 1]; ++r) {
        SynFast2& e = t.Recs[r];
        const float df = RcpPar[e.PosID].*RcpFastDf[kinds[q]];
        float before = e.s;
        if (before != 0.0f && step > t.LastSpike[r] + 1)
          before =
              static_cast<float>(static_cast<double>(before) *
                                 std::pow(static_cast<double>(df), static_cast<double>(step - 1 - t.LastSpike[r])));
        // Every target's kept sum decays by df this step, so the spike adds the increment
        // and the decay the record skips.
        t.Lift[r] = e.g * (static_cast<double>(inc) + (1.0 - static_cast<double>(df)) * static_cast<double>(before));
        e.s = before + inc;
        t.LastSpike[r] = step;
      }
    }
  }
  if (stp)
    PGatVarNMDA<true>(sh.NmdaRec[0], sh.NmdaRec[1]);
  else
    PGatVarNMDA<false>(sh.NmdaRec[0], sh.NmdaRec[1]);
}

void EqsGnl2::FastSynapses(unsigned w, uint32_t flags) {
  const FastShareGnl2& sh = FastShares[w];
  const uint32_t first = sh.First, last = sh.Last;
  if (first == last) return;
  // Delivery along the rows of this step's spiking sources, in ascending source order.
  for (int k = 0; k < FastKind::Count; ++k) {
    if (Gp[k].empty()) continue;
    const PSynFastTable& t = PSynFast[k];
    double* gp = Gp[k].data();
    const uint32_t* targets = t.RowTargets.data();
    for (const std::vector<uint32_t>& list : ShareSpikes)
      for (uint32_t i : list)
        for (uint32_t r = t.SourceStart[i]; r < t.SourceStart[i + 1]; ++r) {
          const double lift = t.Lift[r];
          const uint32_t* at = targets + t.RowStart[r];
          const uint32_t* end = targets + t.RowStart[r + 1];
          if (at != end && *at < first) at = std::lower_bound(at, end, first);
          for (; at != end && *at < last; ++at) gp[*at] += lift;
        }
  }
  SumRuns<SumLanes>(PSynNMDA, sh.NmdaRun[0], sh.NmdaRun[1], Gsyn, RcpKind::NMDA);
  const bool stp = (flags & ModelFlag::STP) != 0;
  for (int k = 0; k <= FastKind::Count; ++k) {
    if (stp)
      SynapseRuns<true>(k, sh.SynRun[k][0], sh.SynRun[k][1]);
    else
      SynapseRuns<false>(k, sh.SynRun[k][0], sh.SynRun[k][1]);
  }
  PSynGapByTarget(sh.CndRun[0], sh.CndRun[1]);
  PSynGapBySource(sh.CndRec[0], sh.CndRec[1]);
  GapByTarget(sh.Cnd1Run[0], sh.Cnd1Run[1]);
  GapBySource(sh.Cnd1Pre[0], sh.Cnd1Pre[1]);
  if (flags & ModelFlag::LTP) {
    // The entries of this share's target runs, which lie side by side in each list.
    for (int k = 0; k < FastKind::Count; ++k) {
      const auto& runs = FastIdx[k].PosRuns;
      if (sh.SynRun[k][1] > sh.SynRun[k][0])
        LtpEntries(SynFast1, runs[sh.SynRun[k][0]].first, runs[sh.SynRun[k][1] - 1].last + size_t{1}, SpkVar, LtpPar,
                   LtpVar);
    }
    const size_t* nr = sh.SynRun[FastKind::Count];
    if (nr[1] > nr[0])
      LtpEntries(SynNMDA1, NMDAIdx.PosRuns[nr[0]].first, NMDAIdx.PosRuns[nr[1] - 1].last + size_t{1}, SpkVar, LtpPar,
                 LtpVar);
  }
}
