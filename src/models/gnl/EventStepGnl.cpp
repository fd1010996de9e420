// The event-driven step of the general model (the default). The conductance a target
// receives through the receptors whose gate is linear (AMPA, GABA, ACh, GluCl: the fast
// synapses and the fast part of glutamate synapses) is kept per target and receptor,
// decayed once per step and raised only along the targets of the sources that spiked: in
// real arithmetic the same sum of g·s the literal step delivers from every synapse in
// every step. A source's linear gates are brought up to date only when it spikes. NMDA
// gates saturate and gap-junction currents follow the potentials, so those are still
// delivered in every step. Every neuron draws its external drive and noise from a stream
// of its own, so the workers draw side by side. With only linear synapses and no
// plasticity a step is one phase, "step": each task adds the previous step's spikes into
// the neurons it owns, in ascending source order, then updates its blocks of neurons
// (drive, inputs, channels, membrane, threshold), and no sum depends on the thread count.
// Otherwise a step is two phases: "neurons" (the same, blocks of neurons on any worker)
// and "synapses" (gates and deliveries; a fixed set of delivery blocks, each adding into
// its own slab, summed by the target in block order, so that no sum depends on the thread
// count). It reads and writes the network's state (StateGnl) in place, as the
// literal step does; only the linear gates it keeps as their sources' last spikes left
// them, and the state's copy is brought up to date step by step where a record reads it.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/EnvCount.h"
#include "core/NetSim.h"
#include "core/NeuronKernels.h"
#include "core/Solver.h"
#include "core/WaitWord.h"
#include "models/gnl/NetSimGnl.h"
#include "models/gnl/StepperGnl.h"

namespace {

constexpr uint32_t Block = 64;  // neurons of one item of the neuron phase
static_assert(Block == GnlFloats::Lane, "a block of the step is one of the arrays' blocks");
constexpr int Cols = GnlCol::Count;
static_assert(Cols <= 8, "a slab's dirty columns are the bits of one byte");
// Receptor columns whose synaptic conductance is kept from step to step, in this order.
constexpr int KeptCount = 4;
constexpr int KeptCol[KeptCount] = {GnlCol::AMPA, GnlCol::GABA, GnlCol::ACH, GnlCol::GCL};
inline int KeptOf(int col) { return col == GnlCol::AMPA ? 0 : col == GnlCol::GABA ? 1 : col == GnlCol::ACH ? 2 : 3; }

// a if c, else b, on the bits: the compiler cannot turn it back into a branch (a branch
// around a load keeps the loop off vectors).
inline float Pick(bool c, float a, float b) {
  const uint32_t m = 0u - static_cast<uint32_t>(c);
  return std::bit_cast<float>((std::bit_cast<uint32_t>(a) & m) | (std::bit_cast<uint32_t>(b) & ~m));
}

inline float Flush(float v) { return Kernel::Select(std::fabs(v) < Kernel::FlushBelow, 0.0f, v); }

// The gating rates of the channels at shifted potential vsh, without a branch; An and Am
// take their limits 0.1 and 1 where the formulas divide zero by zero.
struct HHRates {
  float An, Bn, Am, Bm, Ah, Bh;
};
[[gnu::always_inline]] inline HHRates RatesAt(float vsh) {
  HHRates r;
  const float xn = 10.0f - vsh;
  const float dn = Kernel::Exp(0.1f * xn) - 1.0f;
  r.An = Pick(dn == 0.0f, 0.1f, 0.01f * xn / dn);
  r.Bn = 0.125f * Kernel::Exp(-vsh / 80.0f);
  const float w = 0.1f * (25.0f - vsh);
  const float dm = Kernel::Exp(w) - 1.0f;
  r.Am = Pick(dm == 0.0f, 1.0f, w / dm);
  r.Bm = 4.0f * Kernel::Exp(-vsh / 18.0f);
  r.Ah = 0.07f * Kernel::Exp(-vsh / 20.0f);
  r.Bh = 1.0f / (Kernel::Exp(0.1f * (30.0f - vsh)) + 1.0f);
  return r;
}

template <class S>
inline float GateStep(float x, float a, float b, float dt) {
  return S::Step(x, dt, [a, b](float y) { return (1.0f - y) * a - y * b; });
}

namespace ParIdx {
constexpr int VrevA = 0, VrevG = 1, VrevN = 2, VrevC = 3, VrevL = 4, Mg = 5, GL = 6, El = 7, Cm = 8, DVmax = 9,
              Gk = 10, Ek = 11, Gna = 12, Ena = 13, Count = 14;
}

// The per-neuron parameters of the channel and membrane pass, in ParIdx order.
std::array<const GnlFloats*, ParIdx::Count> MembraneParameters(const StateGnl& st) {
  return {&st.RcpPar.Vrev[GnlCol::AMPA], &st.RcpPar.Vrev[GnlCol::GABA], &st.RcpPar.Vrev[GnlCol::NMDA],
          &st.RcpPar.Vrev[GnlCol::ACH],  &st.RcpPar.Vrev[GnlCol::GCL],  &st.RcpPar.mg,
          &st.MemPar.g,                  &st.MemPar.El,                 &st.MemPar.Cm,
          &st.MemPar.dVmax,              &st.HHPar.gk,                  &st.HHPar.Ek,
          &st.HHPar.gna,                 &st.HHPar.Ena};
}

// Pointers of one block's neurons (every array starts at the block's first neuron).
struct BlockRows {
  const float* G[5];    // conductances of the step, receptor order
  const float* Iin;     // input current of the step (noise, gap junctions), nA
  const float* Par[14];  // per-neuron parameters, in ParIdx order
  const uint8_t* InRf;
  float* Vm;
  float* N;
  float* M;
  float* H;
  float* Isyn[5];
  float* Ihh;  // the channels' current of the step, where PrepareBlock stepped the channels
};

// One step of the channels of a neuron at potential v0 from gates n, m, h: the new gates
// and the current they carry over the membrane's step.
struct ChannelStep {
  float N, M, H, Ihh;
};
template <class S>
[[gnu::always_inline]] inline ChannelStep ChannelsAt(float v0, float n, float m, float h, float gk, float ek, float gna,
                                                     float ena, float dt) {
  const HHRates r = RatesAt(v0 + 70.0f);
  ChannelStep c;
  c.N = GateStep<S>(n, r.An, r.Bn, dt);
  c.M = GateStep<S>(m, r.Am, r.Bm, dt);
  c.H = GateStep<S>(h, r.Ah, r.Bh, dt);
  const float n2 = c.N * c.N, m3 = c.M * c.M * c.M;
  c.Ihh = gk * (n2 * n2) * (ek - v0) + gna * m3 * c.H * (ena - v0);
  return c;
}
// Whether a neuron's channels step: an HH neuron that a LIF model does not hold refractory.
inline bool ChannelsStep(bool lif, bool hh, uint8_t inRf) { return !(lif & (inRf == 0)) & hh; }
// Neuron j's channels one step on from potential v0 (its gates in n, m, h, kept where
// they do not step); returns the current they carry. The fused pass and the preparation
// both take it, so that the two give the same bits.
template <class S, bool U>
[[gnu::always_inline]] inline float StepChannels(uint32_t j, float v0, bool channels, const float* const* P, float dt,
                                                 float* __restrict n, float* __restrict m, float* __restrict h) {
  const uint32_t q = U ? 0 : j;
  const ChannelStep c =
      ChannelsAt<S>(v0, n[j], m[j], h[j], P[ParIdx::Gk][q], P[ParIdx::Ek][q], P[ParIdx::Gna][q], P[ParIdx::Ena][q], dt);
  n[j] = Pick(channels, c.N, n[j]);
  m[j] = Pick(channels, c.M, m[j]);
  h[j] = Pick(channels, c.H, h[j]);
  return c.Ihh;
}
// Channels and membrane of n neurons: one step of the scheme for every neuron, the
// integration decision of the model taken as a select (lif, hh: the model's bits). With
// U, the block's neurons share every parameter and each is read once, at index 0. With
// Pre, the channels of the step are stepped already (PrepareBlock): their current is
// read from b.Ihh and the gates are left as they are.
template <class S, bool hh, bool nmda, bool U, bool Pre>
[[gnu::always_inline]] inline void MembraneRows(uint32_t n, float dt, bool lif, const BlockRows& b) {
  const float* __restrict gA = b.G[0];
  const float* __restrict gG = b.G[1];
  const float* __restrict gN = b.G[2];
  const float* __restrict gC = b.G[3];
  const float* __restrict gL = b.G[4];
  const float* __restrict iinIn = b.Iin;
  const uint8_t* __restrict inRf = b.InRf;
  float* __restrict vm = b.Vm;
  float* __restrict gn = b.N;
  float* __restrict gm = b.M;
  float* __restrict gh = b.H;
  float* __restrict i0 = b.Isyn[0];
  float* __restrict i1 = b.Isyn[1];
  float* __restrict i2 = b.Isyn[2];
  float* __restrict i3 = b.Isyn[3];
  float* __restrict i4 = b.Isyn[4];
  const float* const* P = b.Par;
#if defined(__GNUC__) && !defined(__clang__)  // clang has no ivdep (and warns)
#pragma GCC ivdep
#endif
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t q = U ? 0 : j;
    const float v0 = vm[j];
    const bool free = inRf[j] == 0;
    const bool plain = lif & free;                           // leaky integration without channels
    const bool channels = ChannelsStep(lif, hh, inRf[j]);  // channels, then integration
    float iin = iinIn[j];
    if constexpr (hh) {
      const float ihh = Pre ? b.Ihh[j] : StepChannels<S, U>(j, v0, channels, P, dt, gn, gm, gh);
      iin = Pick(channels, iin + ihh, iin);
    }
    const float a = gA[j], g = gG[j], nm = gN[j], c = gC[j], l = gL[j];
    const float ra = P[ParIdx::VrevA][q], rg = P[ParIdx::VrevG][q], rn = P[ParIdx::VrevN][q];
    const float rc = P[ParIdx::VrevC][q], rl = P[ParIdx::VrevL][q], mg = P[ParIdx::Mg][q];
    const float gl = P[ParIdx::GL][q], el = P[ParIdx::El][q], cm = P[ParIdx::Cm][q], dvmax = P[ParIdx::DVmax][q];
    float c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    auto f = [&](float v) {
      c0 = a * (ra - v);
      c1 = g * (rg - v);
      c2 = nm * (rn - v);
      if constexpr (nmda) c2 = c2 / (1.0f + mg * Kernel::Exp(-0.062f * v) / 3.57f);
      c3 = c * (rc - v);
      c4 = l * (rl - v);
      const float r = 0.001f * (c0 + c1 + c2 + c3 + c4 + 1000.0f * gl * (el - v) + 1000.0f * iin) / cm;
      const float low = Pick(r > -dvmax, r, -dvmax);
      return Pick(r > dvmax, dvmax, low);
    };
    const float v1 = S::Step(v0, dt, f);
    const bool integrate = plain | channels;
    vm[j] = Pick(integrate, v1, v0);
    // The currents of the last evaluation; a neuron that is not integrated keeps its last ones.
    i0[j] = Pick(integrate, c0, i0[j]);
    i1[j] = Pick(integrate, c1, i1[j]);
    i2[j] = Pick(integrate, c2, i2[j]);
    i3[j] = Pick(integrate, c3, i3[j]);
    i4[j] = Pick(integrate, c4, i4[j]);
  }
}

template <class S, bool U, bool Pre>
[[gnu::always_inline]] inline void MembraneOf(uint32_t n, float dt, bool lif, bool hh, bool nmda, const BlockRows& b) {
  if (hh) {
    if (nmda)
      MembraneRows<S, true, true, U, Pre>(n, dt, lif, b);
    else
      MembraneRows<S, true, false, U, Pre>(n, dt, lif, b);
  } else if (nmda) {
    MembraneRows<S, false, true, U, false>(n, dt, lif, b);
  } else {
    MembraneRows<S, false, false, U, false>(n, dt, lif, b);
  }
}
template <class S>
[[gnu::always_inline]] inline void MembraneOf(uint32_t n, float dt, bool lif, bool hh, bool nmda, bool uniform,
                                              bool pre, const BlockRows& b) {
  if (uniform)
    pre ? MembraneOf<S, true, true>(n, dt, lif, hh, nmda, b) : MembraneOf<S, true, false>(n, dt, lif, hh, nmda, b);
  else
    pre ? MembraneOf<S, false, true>(n, dt, lif, hh, nmda, b) : MembraneOf<S, false, false>(n, dt, lif, hh, nmda, b);
}

// The scheme picked once per block, every variant inlined here, so that the AVX2 clone
// holds them all.
KELVRA_VECTOR_CLONES
void MembraneBlock(int solver, uint32_t n, float dt, bool lif, bool hh, bool nmda, bool uniform, bool pre,
                   const BlockRows& b) {
  if (solver == 0)
    MembraneOf<Ode::RK4>(n, dt, lif, hh, nmda, uniform, pre, b);
  else if (solver == 2)
    MembraneOf<Ode::Euler>(n, dt, lif, hh, nmda, uniform, pre, b);
  else
    MembraneOf<Ode::Heun>(n, dt, lif, hh, nmda, uniform, pre, b);
}

// The channels' step of n HH neurons ahead of their membrane's (MembraneRows with Pre):
// the gates stepped and the current into b.Ihh, by MembraneRows' own arithmetic. They
// read only the neuron's potential and gates at the step's start.
template <class S, bool U>
[[gnu::always_inline]] inline void ChannelRows(uint32_t n, float dt, bool lif, const BlockRows& b) {
  const float* const* P = b.Par;
  float* __restrict gn = b.N;
  float* __restrict gm = b.M;
  float* __restrict gh = b.H;
  float* __restrict ihh = b.Ihh;
  const float* __restrict vm = b.Vm;
  const uint8_t* __restrict inRf = b.InRf;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC ivdep
#endif
  for (uint32_t j = 0; j < n; ++j)
    ihh[j] = StepChannels<S, U>(j, vm[j], ChannelsStep(lif, true, inRf[j]), P, dt, gn, gm, gh);
}
template <class S>
[[gnu::always_inline]] inline void ChannelsOf(uint32_t n, float dt, bool lif, bool uniform, const BlockRows& b) {
  if (uniform)
    ChannelRows<S, true>(n, dt, lif, b);
  else
    ChannelRows<S, false>(n, dt, lif, b);
}
KELVRA_VECTOR_CLONES
void ChannelBlock(int solver, uint32_t n, float dt, bool lif, bool uniform, const BlockRows& b) {
  if (solver == 0)
    ChannelsOf<Ode::RK4>(n, dt, lif, uniform, b);
  else if (solver == 2)
    ChannelsOf<Ode::Euler>(n, dt, lif, uniform, b);
  else
    ChannelsOf<Ode::Heun>(n, dt, lif, uniform, b);
}

// Inputs of the n neurons from neuron `first` on: the conductances of the kept receptors
// decayed by their factor and raised by what the slabs delivered (their written columns;
// column c of slab s starts at slabCol[s * Cols + c]), the per-step columns summed from them,
// both added to the external conductances, the gap-junction current added to iin (the
// noise current); the slabs' entries cleared (own: only the calling task delivers into
// them).
KELVRA_VECTOR_CLONES
void InputBlock(uint32_t n, size_t at, uint32_t slabs, const uint8_t* dirty, float* const* slabCol, bool own,
                const float* const* decay,
                float* const* kept, const float* const* ext, float* const* g, float* iin) {
  // A column no slab delivered into adds the zeros of None.
  alignas(64) static constexpr float None[Block] = {};
  uint32_t written = 0;
  for (uint32_t s = 0; s < slabs; ++s) written |= dirty[s];
  float in[Cols][Block];
  const float* sum[Cols];
  for (int c = 0; c < Cols; ++c) {
    sum[c] = written >> c & 1u ? in[c] : None;
    if (written >> c & 1u)
      for (uint32_t j = 0; j < n; ++j) in[c][j] = 0.0f;
  }
  for (uint32_t s = 0; s < slabs; ++s) {
    for (int c = 0; c < Cols; ++c) {
      // A column nobody delivered into holds zeros; adding them would change nothing.
      if (!(dirty[s] >> c & 1u)) continue;
      float* __restrict d = slabCol[s * Cols + static_cast<uint32_t>(c)] + at;
      float* __restrict acc = in[c];
      if (own) {
        // Only this core delivers into these entries: clearing them all costs less than
        // looking for the ones that hold a delivery.
        for (uint32_t j = 0; j < n; ++j) {
          acc[j] += d[j];
          d[j] = 0.0f;
        }
        continue;
      }
      for (uint32_t j = 0; j < n; ++j) acc[j] += d[j];
      // Only the parts that hold a delivery are cleared: a write to a part still zero
      // would take its cache line from the core that delivers into it next.
      for (uint32_t j0 = 0; j0 < n; j0 += 16) {
        const uint32_t j1 = std::min(j0 + 16, n);
        uint32_t any = 0;
        for (uint32_t j = j0; j < j1; ++j) any |= std::bit_cast<uint32_t>(d[j]);
        if (any)
          for (uint32_t j = j0; j < j1; ++j) d[j] = 0.0f;
      }
    }
  }
  for (int k = 0; k < KeptCount; ++k) {
    const int c = KeptCol[k];
    const float* __restrict df = decay[k];
    float* __restrict gk = kept[k];
    const float* __restrict ex = ext[c];
    float* __restrict out = g[c];
    const float* __restrict add = sum[c];
    for (uint32_t j = 0; j < n; ++j) {
      const float v = Flush(df[j] * gk[j] + add[j]);
      gk[j] = v;
      out[j] = ex[j] + v;
    }
  }
  {
    const float* __restrict ex = ext[GnlCol::NMDA];
    float* __restrict out = g[GnlCol::NMDA];
    const float* __restrict add = sum[GnlCol::NMDA];
    for (uint32_t j = 0; j < n; ++j) out[j] = ex[j] + add[j];
  }
  const float* __restrict gap = sum[GnlCol::GAP];
  float* __restrict cur = iin;
  for (uint32_t j = 0; j < n; ++j) cur[j] = gap[j] + cur[j];
}

// One generator step (Kernel::Stream) for each of n neurons whose rate is above 0, the
// others' streams left as they are; unit receives every neuron's uniform draw.
KELVRA_VECTOR_CLONES
void DrawUnits(uint32_t n, const float* __restrict rates, uint32_t* __restrict w0, uint32_t* __restrict w1,
               uint32_t* __restrict w2, uint32_t* __restrict w3, float* __restrict unit) {
  for (uint32_t j = 0; j < n; ++j) {
    uint32_t c0 = w0[j], c1 = w1[j], c2 = w2[j], c3 = w3[j];
    const uint32_t result = Kernel::Stream::Advance(c0, c1, c2, c3);
    const uint32_t keep = Kernel::Mask(rates[j] > 0.0f);
    w0[j] = (c0 & keep) | (w0[j] & ~keep);
    w1[j] = (c1 & keep) | (w1[j] & ~keep);
    w2[j] = (c2 & keep) | (w2[j] & ~keep);
    w3[j] = (c3 & keep) | (w3[j] & ~keep);
    unit[j] = Kernel::Stream::UnitOf(result);
  }
}

// One external gate for n neurons: an event (rate above the draw) adds 1, otherwise the
// gate decays by one explicit step, flushed to 0 below Kernel::FlushBelow.
KELVRA_VECTOR_CLONES
void ExtGatePass(uint32_t n, float dt, const float* __restrict rates, const float* __restrict unit,
                 const float* __restrict tau, float* __restrict s) {
  for (uint32_t j = 0; j < n; ++j) {
    const float rate = rates[j], v = s[j];
    const bool hit = (rate > 0.0f) & (rate > unit[j]);
    s[j] = Pick(hit, v + 1.0f, Flush(v - (v / tau[j]) * dt));
  }
}

// The slow gate of external NMDA, driven by the new rise variable x.
KELVRA_VECTOR_CLONES
void ExtNmdaPass(uint32_t n, float dt, const float* __restrict x, const float* __restrict as,
                 const float* __restrict tst, const float* __restrict g, float* __restrict s, float* __restrict ext) {
  for (uint32_t j = 0; j < n; ++j) {
    const float v = s[j];
    const float v1 = Flush(v + dt * (as[j] * x[j] * (1.0f - v) - v / tst[j]));
    s[j] = v1;
    ext[j] = g[j] * v1;
  }
}

KELVRA_VECTOR_CLONES
void Product(uint32_t n, const float* __restrict a, const float* __restrict b, float* __restrict out) {
  for (uint32_t j = 0; j < n; ++j) out[j] = a[j] * b[j];
}

// Whether any of n bytes is not 0.
inline bool AnyByte(uint32_t n, const uint8_t* b) {
  uint32_t any = 0;
  for (uint32_t j = 0; j < n; ++j) any |= b[j];
  return any != 0;
}

// Threshold and refractory count of n neurons (the arrays from the block's first neuron):
// a crossing outside the refractory state starts it (and counts a second crossing of one
// action potential); a neuron in the state counts its updates, flags its spike in update
// SpiDy and leaves after RfPed + 1 updates; with lif the potential shows 0 mV in the
// crossing update and Vreset in the following ones. The arrays are parameters of their
// own: GCC keeps the loop off vectors when it reads them from a record.
KELVRA_VECTOR_CLONES
void ThresholdBlock(uint32_t n, bool lif, float* __restrict vm, const float* __restrict vth,
                    const float* __restrict vreset, const int32_t* __restrict ped, const int32_t* __restrict dy,
                    int32_t* __restrict cnt, uint8_t* __restrict inRf, uint8_t* __restrict above,
                    uint8_t* __restrict flag, uint8_t* __restrict pend, uint32_t* __restrict recounts) {
  // Every value is loaded and every choice is a mask, so that the loop runs on vectors
  // (a conditional load or a branch keeps it scalar).
  const uint32_t notLif = lif ? 0u : 1u;
  for (uint32_t j = 0; j < n; ++j) {
    const float v = vm[j], th = vth[j], vr = vreset[j];
    const int32_t c = cnt[j], p = ped[j], d = dy[j];
    const uint32_t inside = inRf[j], ab = above[j], fl = flag[j], pe = pend[j];
    const uint32_t cross = static_cast<uint32_t>(inside == 0) & static_cast<uint32_t>(v > th);
    const uint32_t below = static_cast<uint32_t>(v <= th);
    const uint32_t fire = static_cast<uint32_t>(inside != 0) | cross;
    const uint32_t stay = fire & static_cast<uint32_t>(c < p);
    const uint32_t mCross = 0u - cross, mBelow = 0u - below, mFire = 0u - fire, mStay = 0u - stay;
    recounts[j] += cross & static_cast<uint32_t>(ab != 0) & notLif & static_cast<uint32_t>(d < p);
    above[j] = static_cast<uint8_t>((mCross & 1u) | (~mCross & ~mBelow & ab));
    pend[j] = static_cast<uint8_t>((mCross & 1u) | (~mCross & pe));
    flag[j] = static_cast<uint8_t>((mStay & static_cast<uint32_t>(c == d)) | (~mFire & fl));
    cnt[j] = static_cast<int32_t>((mStay & static_cast<uint32_t>(c + 1)) | (~mFire & static_cast<uint32_t>(c)));
    inRf[j] = static_cast<uint8_t>(stay);
    vm[j] = Pick(lif & (stay != 0), Pick(c == 0, 0.0f, vr), v);
  }
}

// Whether any of n neurons has work for an external kind: a rate above 0 or a gate off 0.
// (Asked of every kind of the network in every block and step: on vectors of the
// machine's width, not the baseline's.)
KELVRA_VECTOR_CLONES
bool Live(uint32_t n, const float* __restrict rates, const float* __restrict s, const float* __restrict s2 = nullptr) {
  const float* __restrict t = s2 != nullptr ? s2 : s;
  uint32_t any = 0;
  for (uint32_t j = 0; j < n; ++j) any |= (rates[j] > 0.0f) | (s[j] != 0.0f) | (t[j] != 0.0f);
  return any != 0;
}

// The outgoing linear gates of the sources (fast entries and groups, the fast part of
// glutamate synapses), in the order of StateGnl::FastGate (entry k is gate k): what the
// event-driven delivery needs of each. The weights stay in the sources' synapse tables.
struct LinearGates {
  std::vector<uint32_t> Src;            // source neuron
  std::vector<float> S;                 // the gate as its source's last spike left it (or at the start)
  std::vector<uint64_t> Next;           // first step whose decay S does not hold yet
  std::vector<float> A;                 // gate decay per step
  std::vector<const float*> W;          // its weight (nS) in the table
  std::vector<uint8_t> Col;             // receptor column of the targets
  std::vector<uint32_t> TgtBegin;       // targets of gate k: Tgt[TgtBegin[k] .. TgtBegin[k + 1])
  std::vector<uint32_t> Tgt;
  std::vector<uint32_t> OfSource;       // gates of source i: OfSource[i] .. OfSource[i + 1]
};

class EventStepGnl : public StepperGnl {
 public:
  using StepperGnl::StepperGnl;
  void Prepare(PhaseRunner& runner) override;
  void RepeatInit() override;
  bool Spikes(std::vector<uint32_t>& out) const override;
  uint32_t Batch(uint32_t most) override;
  void NextComputed() override { ++View; }
  bool ComputesAhead() const override { return OnePhase; }

 private:
  template <class S>
  uint32_t Neurons(uint32_t block, uint32_t slabs, const uint8_t* dirty, float* const* colBase, uint32_t* list,
                   bool prepared = false);
  template <class S>
  void OwnSteps(uint32_t task);
  template <class S>
  void OwnStep(uint32_t task);
  bool AwaitTasks(uint32_t slot, uint64_t target);
  // Whether a count of ended steps has reached target (64 bits: a slot whose stamp is
  // never renewed, as when every batch ends on its step, must not look ended again
  // once the count has gone round).
  static bool Reached(uint64_t count, uint64_t target) { return count >= target; }
  template <class S>
  void OwnBlock(uint32_t block, uint32_t owner, bool prepared);
  // What of block b's next step needs nothing of the other tasks: its drive and noise,
  // and its HH channels (they read only the neurons' own potentials and gates).
  void PrepareBlock(uint32_t block);
  BlockRows RowsOf(uint32_t first);
  void SendSpikes(uint32_t task, uint64_t step);
  template <class S>
  void Synapses(uint32_t slab, EqsGnl& eq);
  float Lift(uint32_t k, uint64_t step, float u);
  void KeepBlockGates(uint32_t first, uint32_t n);
  void BuildOwnStep();
  template <class S>
  void Source(uint32_t slab, uint32_t i, EqsGnl& eq, bool linear);
  void DriveBlock(uint32_t first, uint32_t n);
  void BuildGates();

  StateGnl& St() { return Sim.State; }

  uint32_t NeuronCount = 0, Blocks = 0, Slabs = 1;
  uint32_t Flags = 0;
  float Dt = 0.1f;
  int Solver = 0;
  bool Lif = false, Hh = false, Stp = false, Ltp = false;
  // What the event-driven delivery keeps besides the network's state (StateGnl): the
  // external conductances of the step, the kept synaptic conductance of the linear
  // receptors per target with its decay, and the step's uniform draws.
  GnlFloats Ext[GnlCol::Receptors];
  GnlFloats Kept[KeptCount];       // kept synaptic conductance per target, nS
  GnlFloats KeptDecay[KeptCount];  // its factor per step (0 under LTP: delivered whole)
  GnlFloats GateDecay[KeptCount];  // one step of a gate with the target's time constant
  GnlFloats Unit;                  // the step's uniform draws of one kind
  GnlFloats Ihh;                   // the HH current of the step, where PrepareBlock stepped the channels
  // Per block: whether its neurons share every parameter of the membrane pass (bit for
  // bit), which then reads each once; a block within one population does.
  std::vector<uint8_t> ParUniform;
  // Per block, a bit per external kind (GnlExtSyn, then NMDA) that may have work in it:
  // a kind whose rates are 0 and whose gates are at rest there stays so until a rate
  // changes (ExtGnl::RateEpoch), so its bit is cleared instead of the block looking again
  // in every step.
  // ExtRated has the bits of the kinds with a rate above 0 in the block, which have work
  // in every step.
  static constexpr uint8_t ExtNmdaBit = 1u << GnlExtSyn::Count;
  std::vector<uint8_t> ExtLive, ExtRated;
  uint64_t SeenEpoch = 0;
  void AllExtLive();
  LinearGates Lin;
  std::vector<std::vector<uint32_t>> PerStep;  // per slab: sources with per-step work (NMDA, gaps, STP)
  bool KeepGates = false;                      // a GatingVariable output reads the state's gates
  uint64_t StepsBegun = 0;                     // steps of the repeat whose neuron phase has run
  std::vector<uint8_t> Dirty;                  // per input slab: a bit per column written in this step
  // The step's spikes of each block of neurons: at BlockSpikes[b * SpikeStride] their
  // count, then the neurons, so that a block's list lies on cache lines of its own (the
  // serial spike scan read every flag from the cores that wrote them).
  static constexpr uint32_t SpikeStride = Block + 16;
  LineVector<uint32_t> BlockSpikes;
  std::vector<EqsGnl> Eqs;                     // one per worker: the STP and LTP updates
  std::unique_ptr<ShareTickets> Tickets;
  std::vector<float*> SlabBase;                // column c of slab s at [s * Cols + c], neuron 0

  // The one-phase step (only linear synapses, no plasticity): task w owns the neurons of
  // blocks [Task[w].First, Task[w].End) and, once per step, adds every delivery into its own
  // neurons' entries of slab 0; then it updates its blocks. Every SplitSteps steps the tasks
  // split the blocks anew by how fast each went (Resplit).
  bool OnePhase = false;
  uint32_t Tasks = 1;
  uint32_t Pitch = Block;  // elements from one block of the neurons' arrays to the next
  uint64_t SplitSteps = 512;
  bool Shuffle = false;  // KELVRA_SPLIT_SHUFFLE: a made-up split every SplitSteps steps
  // Per task: its copy of the split (task v owns blocks [Bound[v], Bound[v + 1])), the
  // same in every copy, and room for the speeds it derives the next one from.
  struct TaskSplit {
    std::vector<uint32_t> Bound, Next;
    std::vector<double> Speed;
  };
  std::vector<TaskSplit> Split;
  // Per step (modulo Depth) and task: its spikes of the step, ascending, with what each
  // delivers (their count, then for each the neuron and, for each of its gates, the value
  // that every target of the gate adds, as float bits). Written by the task at the end of
  // its step and read by every task in the next one: the only lines a task reads from
  // other cores, each on its own and all at once, with no shared word that every task
  // writes. The records read them after the batch.
  static constexpr uint32_t Depth = 32;
  std::vector<LineVector<uint32_t>> Sent[Depth];
  static uint32_t SentOf(uint64_t step) { return static_cast<uint32_t>(step) & (Depth - 1); }
  // A RunStep computes BatchSteps steps (a batch) when nothing but spike records runs
  // between them: the tasks meet between two steps on their counts of ended steps,
  // instead of going back to the caller, whose records and opening of the next job lay
  // between every two steps (COBAHH on eight threads, 300 ms: 0.334 against 0.357 s).
  // A task that fails sets Abort, so that the others stop waiting for it.
  uint32_t BatchSteps = 1, MostAhead = Depth;
  bool ForceAhead = false;
  // Per step (modulo Depth) and task, on a line that only the task writes: the count of
  // steps it had ended in batches when it ended this one (Stamp), and its
  // list of the step where the list is short (Words; else Long there, and the list in
  // Sent). A task that ends a step stores its stamp and goes on at once; the others see
  // it on their next look, and the line that tells them brings its spikes as well: one
  // line from each core in a step, where a count of its own and then its list were two.
  // (On a count that every task adds to, the add waited for the line to come from the
  // cores that watched it, on the path of each step's last task.)
  static constexpr uint32_t HeadWords = 14, Long = ~0u;
  struct alignas(64) SentHead {
    std::atomic<uint64_t> Stamp{0};
    uint32_t Words[HeadWords] = {};
  };
  static_assert(sizeof(SentHead) == 64, "a head is one line");
  std::unique_ptr<SentHead[]> Heads;  // slot s of task v at [s * Tasks + v]
  SentHead& HeadOf(uint32_t slot, uint32_t v) const { return Heads[static_cast<size_t>(slot) * Tasks + v]; }
  const uint32_t* ListOf(uint32_t slot, uint32_t v) const {
    const SentHead& h = HeadOf(slot, v);
    return h.Words[0] != Long ? h.Words : Sent[slot][v].data();
  }
  uint64_t EndedBase = 0;  // every task's count at the batch's start
  // Whether every task has stamped step slot `slot` with a count of target or more.
  bool AllEnded(uint32_t slot, uint64_t target) const {
    for (uint32_t v = 0; v < Tasks; ++v)
      if (!Reached(HeadOf(slot, v).Stamp.load(std::memory_order_acquire), target)) return false;
    return true;
  }
  std::atomic<bool> Abort{false};
  uint64_t View = 0;  // the step whose spikes Spikes() reports
  uint64_t BatchFirst = 0;
  std::chrono::steady_clock::time_point BatchStart{};
  static constexpr std::chrono::microseconds StallTime{200};
  // Steps one at a time after a stall: from StallLeast, four times more (up to StallMost)
  // for a stall within StallSoon steps of the batches' resuming, half for a later one
  // (KELVRA_STALL_STEPS: that many, always). (With "soon" in proportion to the while, a
  // stall every 4 000 to 8 000 steps of a shared host kept it at 4096.)
  static constexpr uint64_t StallLeast = 64, StallMost = 4096, StallSoon = 256;
  uint64_t StallFixed = 0;
  uint64_t SingleFor = StallLeast;
  std::atomic<bool> Stalled{false};  // a task waited StallTime for the others
  uint64_t SingleUntil = 0;          // no batch before this step
  // Calls fn(neuron, values) for the spikes of the tasks' lists of one step (SentOf), in
  // task order (their ranges ascend, so the sources do); values holds one per gate.
  template <class Fn>
  void EachSent(uint32_t slot, Fn&& fn) const {
    for (uint32_t v = 0; v < Tasks; ++v) {
      const uint32_t* at = ListOf(slot, v);
      for (uint32_t e = 0, count = *at++; e < count; ++e) {
        const uint32_t i = *at++;
        fn(i, at);
        at += Lin.OfSource[i + 1] - Lin.OfSource[i];
      }
    }
  }
  struct alignas(64) TaskState {
    uint64_t Step = 0;                        // steps the task has begun in this repeat
    uint8_t Dirty = 0;                        // a bit per column of slab 0 written into its neurons
    uint32_t First = 0, End = 0;              // its blocks in this step
    uint32_t Prepared = 0;                    // of them, in Inward order, those prepared for the step (PrepareBlock)
    uint64_t Ended = 0;                       // steps it has ended in batches
    int64_t Busy[2] = {0, 0};                 // ns of its work in even and odd periods of SplitSteps steps
  };
  // Adds the work of step `step` since `start` to the task's time of its period.
  void AddBusy(TaskState& me, uint64_t step, std::chrono::steady_clock::time_point start) const {
    me.Busy[(step / SplitSteps) & 1u] += (std::chrono::steady_clock::now() - start).count();
  }
  void Resplit(uint32_t w, uint64_t step);
  std::unique_ptr<TaskState[]> Task;
};

void EventStepGnl::Prepare(PhaseRunner& runner) {
  NetSimGnl& s = Sim;
  StateGnl& st = St();
  NeuronCount = s.TotalNeurons;
  const uint32_t n = NeuronCount;
  Blocks = (n + Block - 1) / Block;
  Slabs = s.NSlot;
  Flags = s.ModelFlags;
  Dt = s.EqsGnlThd::Dt;
  Solver = s.Solver;
  Lif = (Flags & ModelFlag::LIF) != 0;
  Hh = (Flags & ModelFlag::HH) != 0;
  Stp = (Flags & ModelFlag::STP) != 0;
  Ltp = (Flags & ModelFlag::LTP) != 0;
  Unit.assign(n, 0.0f);
  Ihh.assign(n, 0.0f);
  ParUniform.assign(Blocks, 1);
  ExtLive.assign(Blocks, 0);
  ExtRated.assign(Blocks, 0);
  AllExtLive();
  for (const GnlFloats* par : MembraneParameters(st))
    for (uint32_t b = 0; b < Blocks; ++b) {
      const uint32_t first = b * Block, end = std::min(first + Block, n);
      for (uint32_t i = first + 1; i < end && ParUniform[b]; ++i)
        if (std::bit_cast<uint32_t>((*par)[i]) != std::bit_cast<uint32_t>((*par)[first])) ParUniform[b] = 0;
    }
  for (auto& e : Ext) e.assign(n, 0.0f);
  const float dt = Dt;
  for (int k = 0; k < KeptCount; ++k) {
    Kept[k].assign(n, 0.0f);
    KeptDecay[k].resize(n);
    GateDecay[k].resize(n);
    const GnlFloats& taus = st.RcpPar.tst[KeptCol[k]];
    for (uint32_t i = 0; i < n; ++i) {
      const float tau = taus[i];
      const float a = Ode::WithScheme(Solver, [tau, dt](auto scheme) {
        return decltype(scheme)::Step(1.0f, dt, [tau](float y) { return -y / tau; });
      });
      GateDecay[k][i] = a;
      KeptDecay[k][i] = Ltp ? 0.0f : a;
    }
  }
  KeepGates = false;
  for (const OutCtr& o : s.Outputs)
    if (o.TypeCode == OutType::GatingVariable) KeepGates = true;
  BuildGates();
  Dirty.assign(Slabs, 0);
  BlockSpikes.assign(static_cast<size_t>(Blocks) * SpikeStride, 0);
  Eqs.assign(static_cast<size_t>(runner.Workers()), EqsGnl{});
  for (EqsGnl& e : Eqs) {
    e.St = &st;
    e.Solver = Solver;
    e.Dt = Dt;
    e.NSlot = 1;
  }
  SlabBase.resize(static_cast<size_t>(Slabs) * Cols);
  for (uint32_t sl = 0; sl < Slabs; ++sl)
    for (int c = 0; c < Cols; ++c) SlabBase[sl * Cols + static_cast<uint32_t>(c)] = st.In.Col(sl, c);
  // Without per-step synapses and plasticity a step's only synaptic work is the delivery
  // along the rows of the sources that spiked, which each task can do for its own targets:
  // one meeting per step instead of two.
  OnePhase = !Ltp && !Stp;
  for (const std::vector<uint32_t>& p : PerStep) OnePhase = OnePhase && p.empty();
  if (OnePhase) {
    Tasks = std::max(1u, std::min(static_cast<uint32_t>(runner.Workers()), Blocks));
    if (Tasks > 1) {
      // Tasks that share no line of the arrays they write (NeuronArray), the inputs and
      // the rows' targets in the same places.
      Pitch = 2 * Block;
      st.Spread(Pitch);
      for (GnlFloats* a : {&Unit, &Ihh, &Ext[0], &Ext[1], &Ext[2], &Ext[3], &Ext[4]}) a->Spread(Pitch);
      for (int k = 0; k < KeptCount; ++k)
        for (GnlFloats* a : {&Kept[k], &KeptDecay[k], &GateDecay[k]}) a->Spread(Pitch);
      for (uint32_t sl = 0; sl < Slabs; ++sl)
        for (int c = 0; c < Cols; ++c) SlabBase[sl * Cols + static_cast<uint32_t>(c)] = st.In.Col(sl, c);
      for (uint32_t& t : Lin.Tgt) t = static_cast<uint32_t>(st.In.Slot(t));
    }
    BuildOwnStep();
    runner.Parallel("step", static_cast<int>(Tasks), [this](int w) {
      Ode::WithScheme(Solver, [this, w](auto scheme) { OwnSteps<decltype(scheme)>(static_cast<uint32_t>(w)); });
    });
    return;
  }
  // Items of the two phases: blocks of neurons, then delivery slabs.
  // (with one count for both, the eight slabs fell in the first worker's share of the
  // blocks and every other worker took them from its counter).
  Tickets = std::make_unique<ShareTickets>(Blocks, Slabs, runner.Workers());
  runner.Parallel("neurons", [this](int w) {
    Ode::WithScheme(Solver, [this, w](auto scheme) {
      Tickets->Take(w, 0, [this](uint32_t b) {
        if (b == 0) ++StepsBegun;  // read by the synapse phase only
        uint32_t* list = BlockSpikes.data() + static_cast<size_t>(b) * SpikeStride;
        list[0] = Neurons<decltype(scheme)>(b, Slabs, Dirty.data(), SlabBase.data(), list + 1);
      });
    });
  });
  runner.Parallel("synapses", [this](int w) {
    Ode::WithScheme(Solver, [this, w](auto scheme) {
      EqsGnl& eq = Eqs[static_cast<size_t>(w)];
      Tickets->Take(w, 1, [this, &eq](uint32_t b) { Synapses<decltype(scheme)>(b, eq); });
    });
  });
}

void EventStepGnl::RepeatInit() {
  StateGnl& st = St();
  // The repeat's seed continues the simulator's engine: a user seed fixes every repeat,
  // and each repeat draws anew.
  const uint32_t seed = static_cast<uint32_t>(Sim.Engine());
  for (uint32_t i = 0; i < NeuronCount; ++i) {
    const Kernel::Stream k = Kernel::Stream::Keyed(seed, i);
    for (int w = 0; w < 4; ++w) st.Ext.Stream[w][i] = k.s[w];
  }
  st.Ext.NoiseFull.Fill(0);
  for (auto& e : Ext) e.Fill(0.0f);
  for (auto& k : Kept) k.Fill(0.0f);
  std::fill(Dirty.begin(), Dirty.end(), 0);
  AllExtLive();
  for (uint32_t b = 0; b < Blocks; ++b) BlockSpikes[static_cast<size_t>(b) * SpikeStride] = 0;
  if (OnePhase) {
    for (uint32_t w = 0; w < Tasks; ++w) {
      TaskState& t = Task[w];
      t.Step = 0;
      t.Dirty = 0;
      t.Busy[0] = t.Busy[1] = 0;
    }
    for (auto& sent : Sent)
      for (LineVector<uint32_t>& list : sent) list[0] = 0;
    // Equal again after a failed batch, which leaves them apart.
    for (uint32_t h = 0; h < Depth * Tasks; ++h) {
      Heads[h].Stamp.store(0, std::memory_order_relaxed);
      Heads[h].Words[0] = 0;
    }
    BatchSteps = 1;
    BatchFirst = View = SingleUntil = 0;
    Stalled.store(false, std::memory_order_relaxed);
    for (uint32_t w = 0; w < Tasks; ++w) {
      Task[w].Prepared = 0;
      Task[w].Ended = 0;
    }
    Abort.store(false, std::memory_order_relaxed);
  }
  Lin.S.assign(st.FastGate.begin(), st.FastGate.end());
  std::fill(Lin.Next.begin(), Lin.Next.end(), 0);
  StepsBegun = 0;
}

void EventStepGnl::AllExtLive() {
  const ExtGnl& ex = St().Ext;
  constexpr int ExtOfSyn[GnlExtSyn::Count] = {GnlExt::AMPA, GnlExt::GABA, GnlExt::ACH, GnlExt::GCL};
  for (uint32_t b = 0; b < Blocks; ++b) {
    const uint32_t first = b * Block, n = std::min(Block, NeuronCount - first);
    auto rated = [&](int ext) {
      const float* r = ex.ExtRate[ext].Row(first);
      return std::any_of(r, r + n, [](float x) { return x > 0.0f; });
    };
    uint8_t bits = rated(GnlExt::NMDA) ? ExtNmdaBit : 0;
    for (int syn = 0; syn < GnlExtSyn::Count; ++syn)
      if (rated(ExtOfSyn[syn])) bits |= static_cast<uint8_t>(1u << syn);
    ExtRated[b] = bits;
  }
  std::fill(ExtLive.begin(), ExtLive.end(), 0xff);
  SeenEpoch = ex.RateEpoch;
}

// External drive and noise of the neurons [first, first + n): for each receptor of the
// model in the order AMPA, GABA, NMDA, ACh, GluCl one draw from the stream of every neuron
// whose rate is above 0, then the noise; a kind without rate and gate in the block is
// skipped whole. The noise current goes into Iin.
void EventStepGnl::DriveBlock(uint32_t first, uint32_t n) {
  StateGnl& st = St();
  ExtGnl& ex = st.Ext;
  const RcpParGnl& rp = st.RcpPar;
  const float dt = Dt;
  float* unit = Unit.Row(first);
  uint32_t *w0 = ex.Stream[0].Row(first), *w1 = ex.Stream[1].Row(first), *w2 = ex.Stream[2].Row(first),
           *w3 = ex.Stream[3].Row(first);
  uint8_t& live = ExtLive[first / Block];
  const uint8_t rated = ExtRated[first / Block];
  auto fast = [&](uint32_t bit, int rate, int syn, int col) {
    const uint8_t kind = static_cast<uint8_t>(1u << syn);
    if (!(Flags & bit) || !(live & kind)) return;
    const float* r = ex.ExtRate[rate].Row(first);
    float* sv = ex.s[syn].Row(first);
    if (!(rated & kind) && !Live(n, r, sv)) {
      live &= static_cast<uint8_t>(~kind);
      return;
    }
    DrawUnits(n, r, w0, w1, w2, w3, unit);
    ExtGatePass(n, dt, r, unit, rp.tst[col].Row(first), sv);
    Product(n, ex.g[syn].Row(first), sv, Ext[col].Row(first));
  };
  fast(ModelFlag::AMPA, GnlExt::AMPA, GnlExtSyn::AMPA, GnlCol::AMPA);
  fast(ModelFlag::GABA, GnlExt::GABA, GnlExtSyn::GABA, GnlCol::GABA);
  if ((Flags & ModelFlag::NMDA) && (live & ExtNmdaBit)) {
    const float* r = ex.ExtRate[GnlExt::NMDA].Row(first);
    float* x = ex.xExtNMDA.Row(first);
    float* sn = ex.sExtNMDA.Row(first);
    if (!(rated & ExtNmdaBit) && !Live(n, r, x, sn)) live &= static_cast<uint8_t>(~ExtNmdaBit);
    if (live & ExtNmdaBit) {
      DrawUnits(n, r, w0, w1, w2, w3, unit);
      ExtGatePass(n, dt, r, unit, rp.txt.Row(first), x);
      ExtNmdaPass(n, dt, x, rp.as.Row(first), rp.tst[GnlCol::NMDA].Row(first), ex.gExtNMDA.Row(first), sn,
                  Ext[GnlCol::NMDA].Row(first));
    }
  }
  fast(ModelFlag::Ach, GnlExt::ACH, GnlExtSyn::ACH, GnlCol::ACH);
  fast(ModelFlag::GluCl, GnlExt::GCL, GnlExtSyn::GCL, GnlCol::GCL);
  float* iin = st.MemVar.Iin.Row(first);
  if (!AnyByte(n, ex.NoiseOn.Row(first))) {
    std::fill(iin, iin + n, 0.0f);
    return;
  }
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t i = first + j;
    float noise = 0.0f;
    if (ex.NoiseOn[i]) {
      bool full = ex.NoiseFull[i] != 0;
      const float z = Kernel::PolarNormal(ex.NoiseCached[i], full, [&] {
        return Kernel::Stream::UnitOf(
            Kernel::Stream::Advance(ex.Stream[0][i], ex.Stream[1][i], ex.Stream[2][i], ex.Stream[3][i]));
      });
      ex.NoiseFull[i] = full;
      noise = z * ex.NoiseStddev[i] + ex.NoiseMean[i];
    }
    iin[j] = noise;
  }
}

// One block of neurons: drive, inputs from `slabs` slabs (column c of slab s from
// colBase[s * Cols + c], written columns by the bits of dirty[s]), channels, membrane and
// threshold; the block's spiking neurons go to list, their count is returned.
template <class S>
uint32_t EventStepGnl::Neurons(uint32_t block, uint32_t slabs, const uint8_t* dirty, float* const* colBase,
                               uint32_t* list, bool prepared) {
  StateGnl& st = St();
  MemVarGnl& mv = st.MemVar;
  const uint32_t first = block * Block, n = std::min(Block, NeuronCount - first);
  if (!prepared) DriveBlock(first, n);
  const float* decay[KeptCount];
  float* kept[KeptCount];
  for (int k = 0; k < KeptCount; ++k) {
    decay[k] = KeptDecay[k].Row(first);
    kept[k] = Kept[k].Row(first);
  }
  const float* ext[5];
  float* g[5];
  for (int c = 0; c < 5; ++c) {
    ext[c] = Ext[c].Row(first);
    g[c] = mv.G[c].Row(first);
  }
  float* iin = mv.Iin.Row(first);
  InputBlock(n, st.In.Slot(first), slabs, dirty, colBase, OnePhase, decay, kept, ext, g, iin);
  // The magnesium block only where some neuron of the block has NMDA conductance.
  uint32_t nmdaBits = 0;  // any bit but the sign: a conductance other than +-0
  for (uint32_t j = 0; j < n; ++j) nmdaBits |= std::bit_cast<uint32_t>(g[GnlCol::NMDA][j]) & 0x7fffffffu;
  const bool nmda = nmdaBits != 0;
  MembraneBlock(Solver, n, Dt, Lif, Hh, nmda, ParUniform[block] != 0, prepared && Hh, RowsOf(first));
  const MemParGnl& mp = st.MemPar;
  uint8_t* flags = mv.SpiFlag.Row(first);
  ThresholdBlock(n, Lif, mv.Vm.Row(first), mp.Vth.Row(first), mp.Vreset.Row(first),
                 mp.RfPed.Row(first), mp.SpiDy.Row(first), mv.RfCnt.Row(first), mv.InRf.Row(first),
                 mv.Above.Row(first), flags, st.LtpVar.LPPend.Row(first), mv.Recounts.Row(first));
  // The trace of each neuron follows its own threshold update.
  if (Ltp)
    for (uint32_t j = 0; j < n; ++j) {
      EqsGnl local;
      local.St = &st;
      local.Cur = first + j;
      local.Dt = Dt;
      local.BackProp();
      local.Ltp<S>();
    }
  uint32_t count = 0;
  if (AnyByte(n, flags))
    for (uint32_t j = 0; j < n; ++j)
      if (flags[j]) list[count++] = first + j;
  return count;
}

// The rows of the channel and membrane passes of the block from neuron `first` on.
BlockRows EventStepGnl::RowsOf(uint32_t first) {
  StateGnl& st = St();
  MemVarGnl& mv = st.MemVar;
  BlockRows rows;
  for (int c = 0; c < 5; ++c) {
    rows.G[c] = mv.G[c].Row(first);
    rows.Isyn[c] = mv.Isyn[c].Row(first);
  }
  rows.Iin = mv.Iin.Row(first);
  const std::array<const GnlFloats*, ParIdx::Count> par = MembraneParameters(st);
  for (int p = 0; p < ParIdx::Count; ++p) rows.Par[p] = par[p]->Row(first);
  rows.InRf = mv.InRf.Row(first);
  rows.Vm = mv.Vm.Row(first);
  rows.N = st.HHVar.n.Row(first);
  rows.M = st.HHVar.m.Row(first);
  rows.H = st.HHVar.h.Row(first);
  rows.Ihh = Ihh.Row(first);
  return rows;
}

void EventStepGnl::PrepareBlock(uint32_t block) {
  const uint32_t first = block * Block, n = std::min(Block, NeuronCount - first);
  DriveBlock(first, n);
  if (Hh) ChannelBlock(Solver, n, Dt, Lif, ParUniform[block] != 0, RowsOf(first));
}

// Task w's steps of one RunStep. Each step adds the spikes of the one before, so a task
// begins step i of the batch once every task has ended step i - 1. While it waits, it
// does what of its blocks' step i needs nothing of the other tasks (PrepareBlock; each
// neuron draws from a stream of its own, so the draws are the same whenever they are
// made): a task that ended early does part of its next step, and the next step's slowest
// task is then less slow (a step lasts as long as its slowest task). Not across a new
// split of the blocks, which may give them to another task.
template <class S>
void EventStepGnl::OwnSteps(uint32_t w) {
  const uint32_t n = BatchSteps;
  TaskState& me = Task[w];
  try {
    for (uint32_t i = 0; i < n; ++i) {
      if (i > 0 && Tasks > 1) {
        const uint64_t target = EndedBase + i;
        const uint32_t slot = SentOf(me.Step - 1);
        const uint32_t blocks = me.End - me.First;
        if (me.Step % SplitSteps != 0 && me.Prepared < blocks && !AllEnded(slot, target)) {
          // Work of the step, timed as such for the next split.
          const auto start = std::chrono::steady_clock::now();
          for (; me.Prepared < blocks && !AllEnded(slot, target); ++me.Prepared)
            PrepareBlock(me.First + Inward(me.Prepared, blocks, Tasks));
          AddBusy(me, me.Step, start);
        }
        if (!AwaitTasks(slot, target)) return;
      }
      OwnStep<S>(w);
      if (i + 1 < n && Tasks > 1) HeadOf(SentOf(me.Step - 1), w).Stamp.store(++me.Ended, std::memory_order_release);
    }
  } catch (...) {
    Abort.store(true, std::memory_order_release);
    throw;
  }
}

// Waits until every task has stamped step slot `slot` with `target`; false when a task failed.
bool EventStepGnl::AwaitTasks(uint32_t slot, uint64_t target) {
  auto ready = [&] { return AllEnded(slot, target) || Abort.load(std::memory_order_relaxed); };
  if (!ready()) {
    const auto start = std::chrono::steady_clock::now();
    if (!WaitWord::Watch(ready, start, StallTime)) {
      // A task that waits this long waits for a thread the system has taken off its core:
      // it leaves its own core to it, looking again after each short sleep (a batch is
      // over in milliseconds, and the steps after it go one at a time).
      Stalled.store(true, std::memory_order_relaxed);
      while (!ready()) std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }
  return !Abort.load(std::memory_order_acquire);
}

// Steps of the next RunStep: a batch only where a step is short (below BatchBelow over
// the last RunStep), since there the meetings are what it saves, and so that a stop
// request waits no longer than a few milliseconds.
uint32_t EventStepGnl::Batch(uint32_t most) {
  // Between two RunSteps, after the events of the coming step.
  if (St().Ext.RateEpoch != SeenEpoch) AllExtLive();
  if (!OnePhase) return 1;
  constexpr std::chrono::microseconds BatchBelow{50};
  const auto now = std::chrono::steady_clock::now();
  const uint64_t step = Task[0].Step;
  const bool shortSteps = step > BatchFirst && (now - BatchStart) < BatchBelow * static_cast<int64_t>(step - BatchFirst);
  // A batch binds each task to its thread for all its steps, so a thread the system takes
  // off its core stops every task; one step at a time, its task goes to a free thread.
  // After a stall the steps go one at a time for a while (two 15-thread runs on 15
  // cores, COBAHH 300 ms: 1.7 s each with batches throughout, against 0.55 s before them).
  // Where stalls are rare (a thread taken off its core now and then, about every 5000
  // steps of COBAHH on a shared host), a short while: with 4096 steps every time, most of
  // the run went one step at a time.
  if (Stalled.exchange(false, std::memory_order_relaxed)) {
    if (StallFixed != 0)
      SingleFor = StallFixed;
    else
      SingleFor = step < SingleUntil + StallSoon ? std::min(4 * SingleFor, StallMost)
                                                 : std::max(SingleFor / 2, StallLeast);
    SingleUntil = step + SingleFor;
  }
  BatchSteps = (shortSteps && step >= SingleUntil) || ForceAhead ? std::clamp(most, 1u, MostAhead) : 1;
  BatchFirst = step;
  BatchStart = now;
  View = step;
  // The last job has ended: every task's count is the same.
  EndedBase = Task[0].Ended;
  return BatchSteps;
}

// Task w's step t: first the spikes of step t - 1, in ascending source order, into its own
// targets, so that every target sums the same terms in the same order at any thread count;
// then its own blocks. A task takes no block of another: the block's state would move to
// this core, and its prefetcher would read next to the blocks their owner writes, which
// cost more than waiting for a slower core did (eight threads on COBAHH, 300 ms, blocks
// taken inward: 0.479 s without taking against 0.510 s with it); beside 14 busy processes
// the step without taking was no slower than the one before (1.78 against 1.86 s). A task
// no thread has begun, the pool gives whole to a free one.
template <class S>
void EventStepGnl::OwnStep(uint32_t w) {
  TaskState& me = Task[w];
  const uint64_t step = me.Step++;
  const uint32_t before = SentOf(step - 1);
  const LinearGates& g = Lin;
  if (step % SplitSteps == 0) Resplit(w, step);
  // Its time, for the next split (one task has nothing to split).
  const auto start = Tasks > 1 ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  {
    // Its own targets of a row (their places in the inputs): the rows ascend, so they lie
    // between two bounds.
    const uint32_t lo = me.First * Pitch, hi = me.End * Pitch;
    const uint32_t* tgt = g.Tgt.data();
    uint32_t wrote = 0;
    EachSent(before, [&](uint32_t i, const uint32_t* values) {
      for (uint32_t k = g.OfSource[i]; k < g.OfSource[i + 1]; ++k) {
        const float x = std::bit_cast<float>(values[k - g.OfSource[i]]);
        const uint32_t* const rowEnd = tgt + g.TgtBegin[k + 1];
        const uint32_t* t = std::lower_bound(tgt + g.TgtBegin[k], rowEnd, lo);
        const uint32_t* const end = std::lower_bound(t, rowEnd, hi);
        if (t == end) continue;
        float* __restrict to = SlabBase[g.Col[k]];
        for (; t != end; ++t) to[*t] += x;
        wrote |= 1u << g.Col[k];
      }
    });
    me.Dirty = static_cast<uint8_t>(wrote);
  }
  // Its blocks in Inward order, whose runs end inside the task's range.
  const uint32_t first = me.First, blocks = me.End - first;
  for (uint32_t i = 0; i < blocks; ++i) OwnBlock<S>(first + Inward(i, blocks, Tasks), w, i < me.Prepared);
  me.Prepared = 0;
  SendSpikes(w, step);
  if (Tasks > 1) AddBusy(me, step, start);
}

// Task w's part of the split at the start of step `step`, a multiple of SplitSteps. Each
// core runs at a speed of its own, which moves with what else the machine runs (COBAHH on
// eight threads of a shared host: 0.455 s against 0.500 s with the split held fixed), and
// a step lasts as long as its slowest task: so every task derives, from every task's
// time over the last SplitSteps steps, blocks in proportion to its speed, each in its own
// copy and all alike. A new split is taken only where it shortens the slowest task's time
// by 3 %, so that noise moves no block. No result depends on the split: every target sums
// its terms in source order whoever owns it, and every block's list and gates are its own.
// Its last period's time is read in the step after the meeting that ended it.
void EventStepGnl::Resplit(uint32_t w, uint64_t step) {
  TaskState& me = Task[w];
  TaskSplit& sp = Split[w];
  std::vector<uint32_t>& bound = sp.Bound;  // the next's ends stay 0 and Blocks
  const uint64_t period = step / SplitSteps;
  if (period > 0 && Tasks > 1) {
    const uint32_t was = static_cast<uint32_t>(period - 1) & 1u;
    double total = 0, before = 0;
    for (uint32_t v = 0; v < Tasks; ++v) {
      // A test run (KELVRA_SPLIT_SHUFFLE) makes the times up: 1 to 8 units per block.
      const double blocks = bound[v + 1] - bound[v];
      const double time = Shuffle ? blocks * static_cast<double>(1 + Kernel::Mix64(period * 65537u + v) % 8)
                                  : static_cast<double>(Task[v].Busy[was]) + 1.0;
      sp.Speed[v] = blocks / time;
      total += sp.Speed[v];
      before = std::max(before, time);
    }
    std::vector<uint32_t>& next = sp.Next;
    double sum = 0, after = 0;
    for (uint32_t v = 0; v + 1 < Tasks; ++v) {
      sum += sp.Speed[v];
      const uint32_t ideal = static_cast<uint32_t>(std::lround(Blocks * sum / total));
      next[v + 1] = std::clamp(ideal, next[v] + 1, Blocks - (Tasks - 1 - v));
      after = std::max(after, (next[v + 1] - next[v]) / sp.Speed[v]);
    }
    after = std::max(after, (Blocks - next[Tasks - 1]) / sp.Speed[Tasks - 1]);
    if (Shuffle || after < 0.97 * before) bound.swap(next);
  }
  me.First = bound[w];
  me.End = bound[w + 1];
  me.Busy[period & 1u] = 0;
}

// Block b of task `owner`: its neurons (all but what PrepareBlock did, if it ran), and its
// spiking ones in its list.
template <class S>
void EventStepGnl::OwnBlock(uint32_t b, uint32_t owner, bool prepared) {
  uint32_t* list = BlockSpikes.data() + static_cast<size_t>(b) * SpikeStride;
  list[0] = Neurons<S>(b, 1, &Task[owner].Dirty, SlabBase.data(), list + 1, prepared);
}

// Task w's spikes of step `step`, block by block in ascending order, into its list: the
// gates of each spiking source lifted at once (only the source's updater writes them) and
// what they deliver in the next step.
void EventStepGnl::SendSpikes(uint32_t w, uint64_t step) {
  const LinearGates& g = Lin;
  LineVector<uint32_t>& sent = Sent[SentOf(step)][w];
  size_t at = 1;
  uint32_t count = 0;
  for (uint32_t b = Task[w].First; b < Task[w].End; ++b) {
    const uint32_t* list = BlockSpikes.data() + static_cast<size_t>(b) * SpikeStride;
    for (uint32_t j = 1; j <= list[0]; ++j) {
      const uint32_t i = list[j], k0 = g.OfSource[i], k1 = g.OfSource[i + 1];
      // Grown only by its writer, in a step in which no other task reads it.
      if (at + 1 + (k1 - k0) > sent.size()) sent.resize(std::max<size_t>(2 * sent.size(), at + 1 + (k1 - k0)));
      sent[at++] = i;
      for (uint32_t k = k0; k < k1; ++k) {
        const float s0 = Lift(k, step, 1.0f);
        sent[at++] = std::bit_cast<uint32_t>(g.TgtBegin[k] != g.TgtBegin[k + 1] ? *g.W[k] * (g.S[k] - g.A[k] * s0) : 0.0f);
      }
      ++count;
    }
    if (KeepGates) {
      const uint32_t first = b * Block;
      KeepBlockGates(first, std::min(Block, NeuronCount - first));
    }
  }
  sent[0] = count;
  // Its copy on the step's head line, where the list fits.
  SentHead& head = HeadOf(SentOf(step), w);
  if (at <= HeadWords)
    std::copy_n(sent.data(), at, head.Words);
  else
    head.Words[0] = Long;
}

// Brings gate k up to date for a spike of its source in step `step` that releases u: the
// steps of decay it skipped at once, a^n (exact in real arithmetic), then the rise. Returns
// the gate as it was before the spike, decayed to this step.
float EventStepGnl::Lift(uint32_t k, uint64_t step, float u) {
  LinearGates& g = Lin;
  float s0 = g.S[k];
  if (step > g.Next[k] && s0 != 0.0f) s0 = Flush(Kernel::DecayedBy(s0, g.A[k], step - g.Next[k]));
  g.Next[k] = step + 1;
  g.S[k] = s0 + u;
  return s0;
}

// The records' copy of the gates of sources [first, first + n) (the state's), step by
// step; the run itself does not read it, so recording the gates changes no result.
void EventStepGnl::KeepBlockGates(uint32_t first, uint32_t n) {
  const LinearGates& g = Lin;
  const GnlBytes& spk = St().MemVar.SpiFlag;
  float* const gates = St().FastGate.data();
  for (uint32_t k = g.OfSource[first]; k < g.OfSource[first + n]; ++k)
    gates[k] = spk[g.Src[k]] ? g.S[k] : Flush(gates[k] * g.A[k]);
}

// What the one-phase step keeps: the first split (even), ascending rows, the spike lists
// and the delivered values.
void EventStepGnl::BuildOwnStep() {
  LinearGates& g = Lin;
  std::vector<uint32_t> even(Tasks + 1, 0);
  for (uint32_t w = 0; w < Tasks; ++w) {
    size_t begin, end;
    PhaseRunner::Share(Blocks, static_cast<int>(w), static_cast<int>(Tasks), begin, end);
    even[w + 1] = static_cast<uint32_t>(end);
  }
  Split.assign(Tasks, TaskSplit{even, even, std::vector<double>(Tasks)});
  const uint32_t shuffle = EnvCount("KELVRA_SPLIT_SHUFFLE", 0);
  Shuffle = shuffle > 0;
  SplitSteps = Shuffle ? shuffle : 512;
  // The rows ascend, so that a task finds its targets in a row between two bounds. Every
  // target of a row receives the same value, so the order of a row changes no sum.
  for (size_t k = 0; k + 1 < g.TgtBegin.size(); ++k)
    std::sort(g.Tgt.begin() + g.TgtBegin[k], g.Tgt.begin() + g.TgtBegin[k + 1]);
  for (auto& sent : Sent) sent.assign(Tasks, LineVector<uint32_t>(64, 0));
  // KELVRA_STEPS_AHEAD: batches of up to that many steps however long a step is (1: a
  // RunStep computes one step).
  MostAhead = std::clamp(EnvCount("KELVRA_STEPS_AHEAD", Depth), 1u, Depth);
  ForceAhead = std::getenv("KELVRA_STEPS_AHEAD") != nullptr;
  StallFixed = EnvCount("KELVRA_STALL_STEPS", 0);
  Task = std::make_unique<TaskState[]>(Tasks);
  Heads = std::make_unique<SentHead[]>(static_cast<size_t>(Depth) * Tasks);
}

bool EventStepGnl::Spikes(std::vector<uint32_t>& out) const {
  if (OnePhase) {
    if (Task[0].Step > 0) EachSent(SentOf(View), [&out](uint32_t i, const uint32_t*) { out.push_back(i); });
    return true;
  }
  for (uint32_t b = 0; b < Blocks; ++b) {
    const uint32_t* list = BlockSpikes.data() + static_cast<size_t>(b) * SpikeStride;
    out.insert(out.end(), list + 1, list + 1 + list[0]);
  }
  return true;
}

void EventStepGnl::BuildGates() {
  NetSimGnl& s = Sim;
  StateGnl& st = St();
  LinearGates& g = Lin;
  g = LinearGates{};
  g.TgtBegin.push_back(0);
  // Every gate in FastGate's order, a group without targets included.
  auto add = [&](uint32_t src, uint32_t gate, const float* w, int col, const uint32_t* tgt, size_t count) {
    if (gate != g.Src.size()) throw std::logic_error("linear gates out of the state's order");
    g.Src.push_back(src);
    g.S.push_back(0.0f);
    g.Next.push_back(0);
    g.A.push_back(count > 0 ? GateDecay[KeptOf(col)][tgt[0]] : 0.0f);
    g.W.push_back(w);
    g.Col.push_back(static_cast<uint8_t>(col));
    g.Tgt.insert(g.Tgt.end(), tgt, tgt + count);
    g.TgtBegin.push_back(static_cast<uint32_t>(g.Tgt.size()));
  };
  PerStep.assign(Slabs, {});
  for (uint32_t i = 0; i < NeuronCount; ++i) {
    g.OfSource.push_back(static_cast<uint32_t>(g.Src.size()));
    SynTablesGnl& c = st.Syn[i];
    for (size_t k = 0; k < c.SynFst1.size(); ++k)
      add(i, c.SynFst1[k].Gate, &c.SynFst1[k].g, GnlRcp::Col(c.TypFst1[k]), &c.SynFst1[k].PosID, 1);
    for (size_t k = 0; k < c.SynFst.size(); ++k)
      add(i, c.SynFst[k].Gate, c.SynFst[k].g.data(), GnlRcp::Col(c.TypFst[k]), c.SynFst[k].PosID.data(),
          c.SynFst[k].PosID.size());
    for (GluEntry& e : c.SynGlu1) add(i, e.FastGate, &e.gFast, GnlCol::AMPA, &e.PosID, 1);
    for (GluGroup& gr : c.SynGlu) add(i, gr.FastGate, gr.gFast.data(), GnlCol::AMPA, gr.PosID.data(), gr.PosID.size());
  }
  g.OfSource.push_back(static_cast<uint32_t>(g.Src.size()));
  for (uint32_t slab = 0; slab < Slabs; ++slab) {
    const uint32_t start = slab == 0 ? 0 : s.SpiBounds[slab - 1];
    for (uint32_t i = start; i < s.SpiBounds[slab]; ++i) {
      const SynTablesGnl& c = st.Syn[i];
      if (Stp || !c.SynSlo1.empty() || !c.SynSlo.empty() || !c.SynGlu1.empty() || !c.SynGlu.empty() ||
          !c.SynCnd1.empty() || !c.SynCnd.empty())
        PerStep[slab].push_back(i);
    }
  }
}

template <class S>
void EventStepGnl::Synapses(uint32_t slab, EqsGnl& eq) {
  Dirty[slab] = 0;
  const uint32_t start = slab == 0 ? 0 : Sim.SpiBounds[slab - 1], end = Sim.SpiBounds[slab];
  if (Ltp) {
    // The weights change: every gate delivers its whole g·s in every step, from the tables.
    for (uint32_t i = start; i < end; ++i) Source<S>(slab, i, eq, true);
    return;
  }
  StateGnl& st = St();
  const LinearGates& g = Lin;
  const uint64_t step = StepsBegun - 1;
  uint32_t wrote = 0;  // a bit per column written
  // The slab's spiking sources from the blocks' lists, ascending.
  for (uint32_t b = start / Block; b < Blocks && b * Block < end; ++b) {
    const uint32_t* list = BlockSpikes.data() + static_cast<size_t>(b) * SpikeStride;
    for (const uint32_t* at = list + 1; at != list + 1 + list[0]; ++at) {
      const uint32_t i = *at;
      if (i < start || i >= end) continue;
      const float u = Stp ? st.StpVar.D[i] * st.StpVar.F[i] : 1.0f;
      for (uint32_t k = g.OfSource[i]; k < g.OfSource[i + 1]; ++k) {
        const float s0 = Lift(k, step, u);
        if (g.TgtBegin[k] == g.TgtBegin[k + 1]) continue;
        // The gate's rise over the decay the targets' kept conductance takes anyway.
        const float v = *g.W[k] * (g.S[k] - g.A[k] * s0);
        float* __restrict to = st.In.Col(slab, g.Col[k]);
        for (uint32_t t = g.TgtBegin[k]; t < g.TgtBegin[k + 1]; ++t) to[g.Tgt[t]] += v;
        wrote |= 1u << g.Col[k];
      }
    }
  }
  Dirty[slab] = static_cast<uint8_t>(wrote);
  for (uint32_t i : PerStep[slab]) Source<S>(slab, i, eq, false);
  if (KeepGates) KeepBlockGates(start, end - start);
}

// The per-step part of neuron i's outgoing synapses (with `linear` also its linear gates,
// delivered whole, for LTP): NMDA gates, gap junctions, then STP and LTP.
template <class S>
void EventStepGnl::Source(uint32_t slab, uint32_t i, EqsGnl& eq, bool linear) {
  StateGnl& st = St();
  SynTablesGnl& c = st.Syn[i];
  const RcpParGnl& rp = st.RcpPar;
  const float* vm = st.MemVar.Vm.Dense();
  const float u = Stp ? st.StpVar.D[i] * st.StpVar.F[i] : 1.0f;
  const bool spiked = st.MemVar.SpiFlag[i] != 0;
  const float dt = Dt;
  uint32_t wrote = 0;  // a bit per column written
  float* col[Cols];
  for (int k = 0; k < Cols; ++k) col[k] = st.In.Col(slab, k);
  float* const gates = st.FastGate.data();
  auto gate = [&](uint32_t k, float a) {
    float& s = gates[k];
    s = spiked ? s + u : Flush(s * a);
    return s;
  };
  // The NMDA rise and gate with the constants of target t.
  auto slow = [&](float& x, float& s, uint32_t t) {
    const float txt = rp.txt[t], tst = rp.tst[GnlCol::NMDA][t], as = rp.as[t];
    x = spiked ? x + u : Flush(S::Step(x, dt, [txt](float y) { return EqsGnl::FFst(y, txt); }));
    const float xs = x;
    s = Flush(S::Step(s, dt, [tst, xs, as](float y) { return EqsGnl::Fst(y, tst, xs, as); }));
  };
  if (linear) {
    for (size_t k = 0; k < c.SynFst1.size(); ++k) {
      FstEntry& e = c.SynFst1[k];
      const int cl = GnlRcp::Col(c.TypFst1[k]);
      col[cl][e.PosID] += e.g * gate(e.Gate, GateDecay[KeptOf(cl)][e.PosID]);
      wrote |= 1u << cl;
    }
    for (size_t k = 0; k < c.SynFst.size(); ++k) {
      FstGroup& gr = c.SynFst[k];
      if (gr.PosID.empty()) continue;
      const int cl = GnlRcp::Col(c.TypFst[k]);
      const float v = gr.g[0] * gate(gr.Gate, GateDecay[KeptOf(cl)][gr.PosID[0]]);
      for (uint32_t p : gr.PosID) col[cl][p] += v;
      wrote |= 1u << cl;
    }
  }
  for (SloEntry& e : c.SynSlo1) {
    slow(e.x, e.s, e.PosID);
    col[GnlCol::NMDA][e.PosID] += e.g * e.s;
    wrote |= 1u << GnlCol::NMDA;
  }
  for (SloGroup& gr : c.SynSlo) {
    if (gr.PosID.empty()) continue;
    slow(gr.x, gr.s, gr.PosID[0]);
    const float v = gr.g[0] * gr.s;
    for (uint32_t p : gr.PosID) col[GnlCol::NMDA][p] += v;
    wrote |= 1u << GnlCol::NMDA;
  }
  for (GluEntry& e : c.SynGlu1) {
    if (linear) col[GnlCol::AMPA][e.PosID] += e.gFast * gate(e.FastGate, GateDecay[0][e.PosID]);
    slow(e.x, e.s, e.PosID);
    col[GnlCol::NMDA][e.PosID] += e.gSlow * e.s;
    wrote |= 1u << GnlCol::NMDA | (linear ? 1u << GnlCol::AMPA : 0u);
  }
  for (GluGroup& gr : c.SynGlu) {
    if (gr.PosID.empty()) continue;
    const float v = linear ? gr.gFast[0] * gate(gr.FastGate, GateDecay[0][gr.PosID[0]]) : 0.0f;
    slow(gr.x, gr.s, gr.PosID[0]);
    const float vs = gr.gSlow[0] * gr.s;
    for (uint32_t p : gr.PosID) {
      if (linear) col[GnlCol::AMPA][p] += v;
      col[GnlCol::NMDA][p] += vs;
    }
    wrote |= 1u << GnlCol::NMDA | (linear ? 1u << GnlCol::AMPA : 0u);
  }
  float* gap = col[GnlCol::GAP];
  for (const CndEntry& e : c.SynCnd1) {
    const float d = vm[i] - vm[e.PosID];
    gap[e.PosID] += e.g * d;
    gap[i] -= e.g * d;
    wrote |= 1u << GnlCol::GAP;
  }
  for (const CndGroup& gr : c.SynCnd) {
    if (gr.PosID.empty()) continue;
    const float g = gr.g[0];
    for (uint32_t p : gr.PosID) {
      const float d = vm[i] - vm[p];
      gap[p] += g * d;
      gap[i] -= g * d;
    }
    wrote |= 1u << GnlCol::GAP;
  }
  Dirty[slab] = static_cast<uint8_t>(Dirty[slab] | wrote);
  eq.Cur = i;
  if (Stp) eq.Stp<S>();
  if (Ltp) eq.LtpWeights();
}

}  // namespace

std::unique_ptr<StepperGnl> MakeEventStepGnl(NetSimGnl& sim) { return std::make_unique<EventStepGnl>(sim); }
