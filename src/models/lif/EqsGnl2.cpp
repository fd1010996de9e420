// The network's state and the per-neuron operations of the literal step: one generator
// for the external input, the membrane, the refractory count and the plasticity traces.
#include "models/lif/EqsGnl2.h"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/NetSim.h"

namespace {

// From this size on an array takes pages of its own, untouched until written.
constexpr size_t OwnPagesFrom = size_t{1} << 18;

}  // namespace

// The size alone decides where the memory comes from: 262144 bytes or more are mapped, which the
// kernel delivers as zeros and backs page by page on first write, while smaller blocks come from
// the heap and are cleared here. FreeZeroPages must therefore get the same byte count.
template <class T>
void* ZeroPages<T>::AllocateZeroPages(size_t bytes) {
  // An empty array still gets a real address, since a null pointer is treated as failure below.
  if (bytes == 0) bytes = 1;
  void* p = nullptr;
  if (bytes >= OwnPagesFrom) {
    p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure with MAP_FAILED, which is not null; converting it lets one test cover
    // both branches.
    if (p == MAP_FAILED) p = nullptr;
  } else {
    // On whole cache lines, so that a vector of the hot loops never straddles two.
    const size_t whole = (bytes + 63) & ~size_t{63};
    // aligned_alloc expects a multiple of the alignment, so 100 bytes are rounded up to 128.
    p = std::aligned_alloc(64, whole);
    if (p) std::memset(p, 0, whole);
  }
  if (!p) throw std::bad_alloc();
  return p;
}

// Repeats the size decision of the allocation; a different count could hand heap memory to munmap
// or a mapping to free.
template <class T>
void ZeroPages<T>::FreeZeroPages(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (bytes == 0) bytes = 1;
  if (bytes >= OwnPagesFrom)
    munmap(p, bytes);
  else
    std::free(p);
}

// The template bodies are defined in this source file, so an element type used elsewhere has to be
// instantiated here to link.
template struct ZeroPages<float>;
template struct ZeroPages<int32_t>;
template struct ZeroPages<uint32_t>;
template struct ZeroPages<uint64_t>;
template struct ZeroPages<uint8_t>;

void EqsGnl2::Allocate(uint32_t n) {
  NeuNum = n;
  // Fresh arrays of zeros: a value other than 0 is written where the process keeps it
  // (own), or for every neuron (all: the arrays read at other processes' neurons).
  auto own = [this, n](auto& a, auto value) {
    // Dropping the old array first makes resize start from new zeros; resizing in place would keep
    // earlier values.
    a = std::remove_reference_t<decltype(a)>();
    a.resize(n);
    // Zeros are already there, and skipping the write leaves the pages of large arrays untouched.
    if (value != 0) FillKept(a, 0, n, value);
  };
  auto all = [n](auto& a, auto value) {
    a = std::remove_reference_t<decltype(a)>();
    a.resize(n);
    if (value != 0) std::fill(a.begin(), a.end(), value);
  };
  MemPar.Each([&](FloatArray& a) { own(a, 0.0f); });
  // Each neuron's receptor parameters before its population's receptor entries apply.
  const float vrev[RcpKind::Count] = {0.0f, -90.0f, 0.0f, 0.0f, -90.0f};
  for (int k = 0; k < RcpKind::Count; ++k) own(RcpPar.Vrev[k], vrev[k]);
  for (FloatArray& a : RcpPar.Df) all(a, 0.1f);
  all(RcpPar.dfst, 0.1f);
  all(RcpPar.efst, 0.01f);
  all(RcpPar.as, 0.6332f);
  all(RcpPar.dfxt, 0.1f);
  own(RcpPar.mg, 1.0f);
  own(MemVar.Iin, 0.0f);
  own(MemVar.Vm, 0.0f);
  for (FloatArray& a : MemVar.Gsyn) own(a, 0.0f);
  for (FloatArray& a : MemVar.Isyn) own(a, 0.0f);
  all(MemVar.Flags, 0u);
  own(MemVar.RfCnt, 0);
  own(RefPar.RfPed, 0);
  own(RefPar.SpiDy, 0);
  StpPar.Each([&](FloatArray& a) { own(a, 0.0f); });
  all(StpVar.D, 1.0f);
  all(StpVar.F, 1.0f);
  own(StpVar.Cap, 0.0f);
  own(StpVar.Car, 20.0f);
  own(LtpPar.df, 0.0f);
  own(LtpPar.SpiLPDy, 0);
  all(LtpPar.PosISI, 0.0f);
  all(LtpPar.NegISI, 0.0f);
  all(LtpVar.LPtrace, 0.0f);
  own(LtpVar.LPCnt, 0);
  for (int k = 0; k < FastKind::Count; ++k) {
    own(Ext.g[k], 0.0f);
    own(Ext.s[k], 0.0f);
  }
  for (FloatArray* a : {&Ext.gExtNMDA, &Ext.sExtNMDA, &Ext.xExtNMDA, &Ext.NoiseMean, &Ext.NoiseStddev,
                        &Ext.NoiseCached})
    own(*a, 0.0f);
  for (FloatArray& a : Ext.ExtRate) own(a, 0.0f);
  own(Ext.NoiseFull, uint8_t{0});
  for (WordArray& w : Ext.Stream) own(w, 0u);
}

float EqsGnl2::UnitDraw() {
  // Scales a 32-bit draw by 2^-32. Conversion to float rounds, so draws from 4294967168 up would
  // give exactly 1; the next line lowers them to the largest float below 1, keeping the result in
  // [0, 1).
  float u = static_cast<float>((*Rng)()) * 0x1p-32f;
  if (u >= 1.0f) u = 0x1.fffffep-1f;
  return u;
}

// Resets state but not parameters, rates or noise strength. Arrays read at other processes'
// neurons are filled completely, the rest only where this process keeps them, as in Allocate.
void EqsGnl2::VarInit() {
  const uint32_t n = NeuNum;
  FillKept(MemVar.Iin, 0, n, 0.0f);
  FillKept(MemVar.Vm, 0, n, -70.0f);
  FillKept(MemVar.RfCnt, 0, n, 0);
  // Clears all bits at once, NoiseOn included, so noise has to be switched on again afterwards.
  std::fill(MemVar.Flags.begin(), MemVar.Flags.end(), 0u);
  for (FloatArray* a : {&StpVar.D, &StpVar.F}) std::fill(a->begin(), a->end(), 1.0f);
  FillKept(StpVar.Cap, 0, n, 0.0f);
  FillKept(StpVar.Car, 0, n, 20.0f);
  std::fill(LtpVar.LPtrace.begin(), LtpVar.LPtrace.end(), 0.0f);
  FillKept(LtpVar.LPCnt, 0, n, 0);
  for (int k = 0; k < RcpKind::Count; ++k) {
    FillKept(MemVar.Gsyn[k], 0, n, 0.0f);
    FillKept(MemVar.Isyn[k], 0, n, 0.0f);
  }
  for (FloatArray& s : Ext.s) FillKept(s, 0, n, 0.0f);
  FillKept(Ext.sExtNMDA, 0, n, 0.0f);
  FillKept(Ext.xExtNMDA, 0, n, 0.0f);
  // A variate left from the previous repeat would tie this repeat to it.
  FillKept(Ext.NoiseFull, 0, n, uint8_t{0});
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
  // x is updated first, so a spike acts on s in the same step. The factor 1 - s makes s saturate:
  // with the defaults of Allocate, x = 1 and s = 0 give s = 0.01 * 0.6332 = 0.006332.
  x = Kernel::Gate(spike, x, RcpPar.dfxt[i]);
  s = RcpPar.efst[i] * RcpPar.as[i] * x * (1.0f - s) + s * RcpPar.dfst[i];
  g += s * Ext.gExtNMDA[i];
}

// Takes one uniform draw per fast receptor and one for NMDA whatever the rates are, so changing a
// rate does not shift the random sequence; only noise adds further draws.
void EqsGnl2::BgInit(uint32_t i) {
  const float span = Uni.b - Uni.a;
  for (int k = 0; k < FastKind::Count; ++k) {
    const float u = Uni.a + span * UnitDraw();
    float& s = Ext.s[k][i];
    // The rate is compared with a uniform value between Uni.a and Uni.b. With bounds 0 and 10000,
    // a rate of 2400 fires in 24% of steps, and a rate of 0 never does because the comparison is
    // strict.
    s = Kernel::Gate(Ext.ExtRate[k][i] > u, s, RcpPar.Df[k][i]);
    MemVar.Gsyn[FastGsyn[k]][i] += s * Ext.g[k][i];
  }
  const float u = Uni.a + span * UnitDraw();
  ExtNmdaStep(i, MemVar.Gsyn[RcpKind::NMDA][i], Ext.ExtRate[ExtKind::NMDA][i] > u);
  if (MemVar.Flags[i] & SpkBit::NoiseOn) {
    // The polar method yields normals in pairs; the spare one waits in NoiseCached for the next
    // step, and this flag, copied out and back, tells whether it is there.
    bool full = Ext.NoiseFull[i] != 0;
    const float z = Kernel::PolarNormal(Ext.NoiseCached[i], full, [this] { return UnitDraw(); });
    Ext.NoiseFull[i] = full;
    MemVar.Iin[i] = MemVar.Iin[i] + Ext.NoiseMean[i] + Ext.NoiseStddev[i] * z;
  }
}

// Raises the trace by 1 a set delay after a spike and lets it decay in the other steps. With
// SpiLPDy = 3 the first three calls decay and count, and the fourth adds 1. A spike arriving while
// one is pending does not restart the count.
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

// Uses up the input gathered for neuron i, so BgInit must run before it in the step. A refractory
// neuron skips the membrane update, yet its input is still discarded and its trace still advances.
void EqsGnl2::VmEul(uint32_t i) {
  uint32_t& flags = MemVar.Flags[i];
  const bool ltp = (ActCtr & ModelFlag::LTP) != 0;
  if (flags & SpkBit::InRf) {
    firing(i);
  } else {
    const float v = MemVar.Vm[i];
    float cur[RcpKind::Count];
    // All currents use the potential from the start of the step, before Vm is overwritten.
    for (int k = 0; k < RcpKind::Count; ++k) cur[k] = MemVar.Gsyn[k][i] * (RcpPar.Vrev[k][i] - v);
    cur[RcpKind::NMDA] = cur[RcpKind::NMDA] / Kernel::MgBlock(RcpPar.mg[i], v);
    const float sum = Kernel::DriveSum(cur[RcpKind::AMPA], cur[RcpKind::GABA], cur[RcpKind::NMDA], cur[RcpKind::ACH],
                                       cur[RcpKind::GCL], MemVar.Iin[i], 1000.0f * (MemPar.El[i] * MemPar.g[i]));
    uint32_t clip;
    const float dV = Kernel::ClipDrive(sum / MemPar.Cm[i], MemPar.dVmax[i], SpkBit::Clip, clip);
    flags = (flags & ~(SpkBit::ClipHigh | SpkBit::ClipLow)) | clip;
    MemVar.Vm[i] = Kernel::MembraneStep(MemPar.df[i], v, MemPar.ef[i], dV);
    for (int k = 0; k < RcpKind::Count; ++k) MemVar.Isyn[k][i] = cur[k];
    // Reaching the threshold exactly does not fire. The first refractory step is taken at once, in
    // the step of the crossing.
    if (MemVar.Vm[i] > MemPar.Vth[i]) {
      flags |= SpkBit::InRf;
      firing(i);
      if (ltp) flags |= SpkBit::LPPend;
    }
  }
  if (ltp) LtpTrace(i);
  // Input is summed afresh in each step; left standing, it would be counted again in the next.
  MemVar.Iin[i] = 0.0f;
  for (FloatArray& g : MemVar.Gsyn) g[i] = 0.0f;
}

void EqsGnl2::StpOne(size_t i) {
  float &D = StpVar.D[i], &F = StpVar.F[i], &Cap = StpVar.Cap[i], &Car = StpVar.Car[i];
  const StpParGnl2& p = StpPar;
  if (MemVar.Flags[i] & SpkBit::SpiFlag) {
    Car = Car + p.aCar[i];
    Cap = Cap + p.aCap[i];
    // The order matters: F uses the calcium values just raised, and D uses the new F. With pv =
    // 0.5, F = 0.4 and D = 1, D drops to 0.8.
    F = F + p.aF[i] * (Cap + Car) * (1.0f - F);
    D = (1.0f - p.pv[i] * F) * D;
  } else {
    D = p.dfD[i] * D + p.efD[i];
    Car = p.dfCar[i] * Car + p.efCar[i];
    Cap = p.dfCap[i] * Cap;
    // Works with Car and Cap after their decay in this step.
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
    // Runs after the synapse calls, so within a worker these still find D and F as they were
    // before this step's spikes.
    STP(t);
  } else {
    ThdPGatVar(t);
    ThdPSynapse(t);
    ThdSynapse(t);
    ThdGapSyn(t);
  }
  if (flags & ModelFlag::LTP) LTP(t);
}

// Updates every membrane before any spike is delivered. VmEul has cleared Gsyn by then, so
// conductance added in the spike phase acts in the next step.
void EqsGnl2::EqsOne(uint32_t flags) {
  for (uint32_t i = 0; i < NeuNum; ++i) {
    BgInit(i);
    VmEul(i);
  }
  Spike(0, flags);
}
