// The event-driven step of the general model (the default). The conductance a target
// receives through the receptors whose gate is linear (AMPA, GABA, ACh, GluCl: the fast
// synapses and the fast part of glutamate synapses) is kept per target and receptor,
// decayed once per step and raised only along the targets of the sources that spiked: in
// real arithmetic the same sum of g·s the literal step delivers from every synapse in
// every step. NMDA gates saturate and gap-junction currents follow the potentials, so
// those are still delivered in every step. Every neuron draws its external drive and
// noise from a stream of its own, so the workers draw side by side. A step is two phases:
// "neurons" (drive, inputs, channels, membrane, threshold; blocks of neurons on any
// worker) and "synapses" (gates and deliveries; a fixed set of delivery blocks, each
// adding into its own slab, summed by the target in block order, so that no sum depends on
// the thread count).
#include <algorithm>
#include <cmath>
#include <memory>

#include "core/NetSim.h"
#include "core/NeuronKernels.h"
#include "core/Solver.h"
#include "models/gnl/NetSimGnl.h"
#include "models/gnl/StepperGnl.h"

namespace {

constexpr uint32_t Block = 64;  // neurons of one item of the neuron phase
constexpr int Cols = GnlCol::Count;
// Receptor columns whose synaptic conductance is kept from step to step, in this order.
constexpr int KeptCount = 4;
constexpr int KeptCol[KeptCount] = {GnlCol::AMPA, GnlCol::GABA, GnlCol::ACH, GnlCol::GCL};
inline int KeptOf(int col) { return col == GnlCol::AMPA ? 0 : col == GnlCol::GABA ? 1 : col == GnlCol::ACH ? 2 : 3; }

inline float Flush(float v) { return Kernel::Select(std::fabs(v) < Kernel::FlushBelow, 0.0f, v); }

// The gating rates of the channels at shifted potential vsh, without a branch; An and Am
// take their limits 0.1 and 1 where the formulas divide zero by zero.
struct HHRates {
  float An, Bn, Am, Bm, Ah, Bh;
};
inline HHRates RatesAt(float vsh) {
  HHRates r;
  const float xn = 10.0f - vsh;
  const float dn = Kernel::Exp(0.1f * xn) - 1.0f;
  r.An = Kernel::Select(dn == 0.0f, 0.1f, 0.01f * xn / dn);
  r.Bn = 0.125f * Kernel::Exp(-vsh / 80.0f);
  const float w = 0.1f * (25.0f - vsh);
  const float dm = Kernel::Exp(w) - 1.0f;
  r.Am = Kernel::Select(dm == 0.0f, 1.0f, w / dm);
  r.Bm = 4.0f * Kernel::Exp(-vsh / 18.0f);
  r.Ah = 0.07f * Kernel::Exp(-vsh / 20.0f);
  r.Bh = 1.0f / (Kernel::Exp(0.1f * (30.0f - vsh)) + 1.0f);
  return r;
}

template <class S>
inline float GateStep(float x, float a, float b, float dt) {
  return S::Step(x, dt, [a, b](float y) { return (1.0f - y) * a - y * b; });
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
};
namespace ParIdx {
constexpr int VrevA = 0, VrevG = 1, VrevN = 2, VrevC = 3, VrevL = 4, Mg = 5, GL = 6, El = 7, Cm = 8, DVmax = 9,
              Gk = 10, Ek = 11, Gna = 12, Ena = 13, Count = 14;
}

// Channels and membrane of n neurons: one step of the scheme for every neuron, the
// integration decision of the model taken as a select (lif, hh: the model's bits).
template <class S>
inline void MembraneRows(uint32_t n, float dt, bool lif, bool hh, bool nmda, const BlockRows& b) {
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
#pragma GCC ivdep
  for (uint32_t j = 0; j < n; ++j) {
    const float v0 = vm[j];
    const bool free = inRf[j] == 0;
    const bool plain = lif & free;      // leaky integration without channels
    const bool channels = !plain & hh;  // channels, then integration
    float iin = iinIn[j];
    float n1 = gn[j], m1 = gm[j], h1 = gh[j];
    if (hh) {
      const HHRates r = RatesAt(v0 + 70.0f);
      const float nn = GateStep<S>(n1, r.An, r.Bn, dt);
      const float mm = GateStep<S>(m1, r.Am, r.Bm, dt);
      const float hn = GateStep<S>(h1, r.Ah, r.Bh, dt);
      const float n2 = nn * nn, m3 = mm * mm * mm;
      const float ihh = P[ParIdx::Gk][j] * (n2 * n2) * (P[ParIdx::Ek][j] - v0) +
                        P[ParIdx::Gna][j] * m3 * hn * (P[ParIdx::Ena][j] - v0);
      n1 = Kernel::Select(channels, nn, n1);
      m1 = Kernel::Select(channels, mm, m1);
      h1 = Kernel::Select(channels, hn, h1);
      iin = Kernel::Select(channels, iin + ihh, iin);
    }
    const float a = gA[j], g = gG[j], nm = gN[j], c = gC[j], l = gL[j];
    const float ra = P[ParIdx::VrevA][j], rg = P[ParIdx::VrevG][j], rn = P[ParIdx::VrevN][j];
    const float rc = P[ParIdx::VrevC][j], rl = P[ParIdx::VrevL][j], mg = P[ParIdx::Mg][j];
    const float gl = P[ParIdx::GL][j], el = P[ParIdx::El][j], cm = P[ParIdx::Cm][j], dvmax = P[ParIdx::DVmax][j];
    float c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    auto f = [&](float v) {
      c0 = a * (ra - v);
      c1 = g * (rg - v);
      c2 = nm * (rn - v);
      if (nmda) c2 = c2 / (1.0f + mg * Kernel::Exp(-0.062f * v) / 3.57f);
      c3 = c * (rc - v);
      c4 = l * (rl - v);
      const float r = 0.001f * (c0 + c1 + c2 + c3 + c4 + 1000.0f * gl * (el - v) + 1000.0f * iin) / cm;
      return Kernel::Select(r > dvmax, dvmax, Kernel::Select(r > -dvmax, r, -dvmax));
    };
    const float v1 = S::Step(v0, dt, f);
    const bool integrate = plain | channels;
    vm[j] = Kernel::Select(integrate, v1, v0);
    gn[j] = n1;
    gm[j] = m1;
    gh[j] = h1;
    // The currents of the last evaluation; a neuron that is not integrated keeps its last ones.
    i0[j] = Kernel::Select(integrate, c0, i0[j]);
    i1[j] = Kernel::Select(integrate, c1, i1[j]);
    i2[j] = Kernel::Select(integrate, c2, i2[j]);
    i3[j] = Kernel::Select(integrate, c3, i3[j]);
    i4[j] = Kernel::Select(integrate, c4, i4[j]);
  }
}

// The scheme picked once per block; compiled also for AVX2.
KELVRA_VECTOR_CLONES
void MembraneBlock(int solver, uint32_t n, float dt, bool lif, bool hh, bool nmda, const BlockRows& b) {
  Ode::WithScheme(solver, [&](auto scheme) { MembraneRows<decltype(scheme)>(n, dt, lif, hh, nmda, b); });
}

// Inputs of n neurons: the conductances of the kept receptors decayed by their factor and
// raised by what the dirty slabs delivered, the per-step columns summed from the slabs,
// both added to the external conductances; the slabs' entries cleared.
KELVRA_VECTOR_CLONES
void InputBlock(uint32_t n, uint32_t slabs, const uint8_t* dirty, float* const* slabCol, const float* const* decay,
                float* const* kept, const float* const* ext, const float* noise, float* const* g, float* iin) {
  float in[Cols][Block];
  for (int c = 0; c < Cols; ++c)
    for (uint32_t j = 0; j < n; ++j) in[c][j] = 0.0f;
  for (uint32_t s = 0; s < slabs; ++s) {
    if (!dirty[s]) continue;
    for (int c = 0; c < Cols; ++c) {
      float* __restrict d = slabCol[s * Cols + static_cast<uint32_t>(c)];
      float* __restrict acc = in[c];
      for (uint32_t j = 0; j < n; ++j) {
        acc[j] += d[j];
        d[j] = 0.0f;
      }
    }
  }
  for (int k = 0; k < KeptCount; ++k) {
    const int c = KeptCol[k];
    const float* __restrict df = decay[k];
    float* __restrict gk = kept[k];
    const float* __restrict ex = ext[c];
    float* __restrict out = g[c];
    const float* __restrict add = in[c];
    for (uint32_t j = 0; j < n; ++j) {
      const float v = Flush(df[j] * gk[j] + add[j]);
      gk[j] = v;
      out[j] = ex[j] + v;
    }
  }
  {
    const float* __restrict ex = ext[GnlCol::NMDA];
    float* __restrict out = g[GnlCol::NMDA];
    const float* __restrict add = in[GnlCol::NMDA];
    for (uint32_t j = 0; j < n; ++j) out[j] = ex[j] + add[j];
  }
  const float* __restrict gap = in[GnlCol::GAP];
  const float* __restrict nz = noise;
  float* __restrict cur = iin;
  for (uint32_t j = 0; j < n; ++j) cur[j] = gap[j] + nz[j];
}

class EventStepGnl : public StepperGnl {
 public:
  using StepperGnl::StepperGnl;
  void Prepare(PhaseRunner& runner) override;
  void RepeatInit() override;
  void InputsChanged() override;

 private:
  template <class S>
  void Neurons(uint32_t block);
  void Drive(uint32_t i);
  template <class S>
  void Synapses(uint32_t slab, EqsGnl& eq);
  template <class S>
  void Source(uint32_t slab, uint32_t i, EqsGnl& eq);

  float* SlabCol(uint32_t slab, int col) {
    return Delta.data() + (static_cast<size_t>(slab) * Cols + static_cast<size_t>(col)) * NeuronCount;
  }

  uint32_t NeuronCount = 0, Blocks = 0, Slabs = 1;
  uint32_t Flags = 0;
  float Dt = 0.1f;
  int Solver = 0;
  bool Lif = false, Hh = false, Stp = false, Ltp = false, KeepCurrents = false;
  // State, one array per quantity.
  std::vector<float> Vm, N, M, H, Iin, Noise;
  std::vector<int32_t> RfCnt;
  std::vector<uint8_t> InRf, SpiFlag, Above;
  std::vector<float> G[5], Ext[5], Isyn[5];
  std::vector<float> Kept[KeptCount];       // kept synaptic conductance per target, nS
  std::vector<float> KeptDecay[KeptCount];  // its factor per step (0 under LTP: delivered whole)
  std::vector<float> GateDecay[KeptCount];  // one step of a gate with the target's time constant
  std::vector<float> Par[ParIdx::Count];
  // External drive: gates of the four fast kinds, the NMDA rise and gate, rates, weights.
  std::vector<float> ExtS[GnlExtSyn::Count], ExtG[GnlExtSyn::Count], ExtTau[GnlExtSyn::Count];
  std::vector<float> XNmda, SNmda, Rate[GnlExt::Count];
  std::vector<float> NoiseMean, NoiseSd, NoiseCache;
  std::vector<uint8_t> NoiseOn, NoiseFull;
  std::vector<Kernel::Stream> Streams;
  // Deliveries of the step: slab s holds column c of every neuron; a slab nobody wrote in
  // this step is skipped.
  std::vector<float> Delta;
  std::vector<uint8_t> Dirty;
  std::vector<EqsGnl> Eqs;  // one per worker: the record-based STP and LTP updates
  std::unique_ptr<ShareTickets> Tickets;
};

void EventStepGnl::Prepare(PhaseRunner& runner) {
  NetSimGnl& s = Sim;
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
  KeepCurrents = false;
  for (const OutCtr& o : s.Outputs)
    if (o.TypeCode == OutType::IsynSeparatedSum) KeepCurrents = true;
  for (auto* v : {&Vm, &N, &M, &H, &Iin, &Noise, &XNmda, &SNmda, &NoiseMean, &NoiseSd, &NoiseCache}) v->assign(n, 0.0f);
  RfCnt.assign(n, 0);
  for (auto* v : {&InRf, &SpiFlag, &Above, &NoiseOn, &NoiseFull}) v->assign(n, 0);
  for (int c = 0; c < 5; ++c) {
    G[c].assign(n, 0.0f);
    Ext[c].assign(n, 0.0f);
    Isyn[c].assign(n, 0.0f);
    Rate[c].assign(n, 0.0f);
  }
  for (int k = 0; k < GnlExtSyn::Count; ++k) {
    ExtS[k].assign(n, 0.0f);
    ExtG[k].assign(n, 0.0f);
    ExtTau[k].assign(n, 0.0f);
  }
  for (auto& p : Par) p.assign(n, 0.0f);
  for (int k = 0; k < KeptCount; ++k) {
    Kept[k].assign(n, 0.0f);
    KeptDecay[k].assign(n, 0.0f);
    GateDecay[k].assign(n, 0.0f);
  }
  const float dt = Dt;
  for (uint32_t i = 0; i < n; ++i) {
    const NeuronGnl& nu = s.Neurons[i];
    const float taus[KeptCount] = {nu.tstAMPA, nu.tstGABA, nu.tstACH, nu.tstGCL};
    for (int k = 0; k < KeptCount; ++k) {
      const float tau = taus[k];
      const float a = Ode::WithScheme(Solver, [tau, dt](auto scheme) {
        return decltype(scheme)::Step(1.0f, dt, [tau](float y) { return -y / tau; });
      });
      GateDecay[k][i] = a;
      KeptDecay[k][i] = Ltp ? 0.0f : a;
    }
    const float par[ParIdx::Count] = {nu.VrevAMPA, nu.VrevGABA, nu.VrevNMDA, nu.VrevACH, nu.VrevGCL,
                                      nu.mg,       nu.g,        nu.El,       nu.Cm,      nu.dVmax,
                                      nu.gk,       nu.Ek,       nu.gna,      nu.Ena};
    for (int p = 0; p < ParIdx::Count; ++p) Par[p][i] = par[p];
    const float etau[GnlExtSyn::Count] = {nu.tstAMPA, nu.tstGABA, nu.tstACH, nu.tstGCL};
    for (int k = 0; k < GnlExtSyn::Count; ++k) {
      ExtG[k][i] = nu.ExtSyn[k].g;
      ExtTau[k][i] = etau[k];
    }
  }
  Delta.assign(static_cast<size_t>(Slabs) * Cols * n, 0.0f);
  Dirty.assign(Slabs, 0);
  Eqs.assign(static_cast<size_t>(runner.Workers()), EqsGnl{});
  for (EqsGnl& e : Eqs) {
    e.Neu = s.Neurons.data();
    e.Solver = Solver;
    e.Dt = Dt;
    e.NSlot = 1;
  }
  // Items of the two phases: blocks of neurons, then delivery slabs.
  Tickets = std::make_unique<ShareTickets>(std::max(Blocks, Slabs), runner.Workers());
  runner.Parallel("neurons", [this](int w) {
    Ode::WithScheme(Solver, [this, w](auto scheme) {
      Tickets->Take(w, 0, [this](uint32_t b) {
        if (b < Blocks) Neurons<decltype(scheme)>(b);
      });
    });
  });
  runner.Parallel("synapses", [this](int w) {
    Ode::WithScheme(Solver, [this, w](auto scheme) {
      EqsGnl& eq = Eqs[static_cast<size_t>(w)];
      Tickets->Take(w, 1, [this, &eq](uint32_t b) {
        if (b < Slabs) Synapses<decltype(scheme)>(b, eq);
      });
    });
  });
}

void EventStepGnl::RepeatInit() {
  NetSimGnl& s = Sim;
  // The repeat's seed continues the simulator's engine: a user seed fixes every repeat,
  // and each repeat draws anew.
  const uint32_t seed = static_cast<uint32_t>(s.Engine());
  const uint32_t n = NeuronCount;
  Streams.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    const NeuronGnl& nu = s.Neurons[i];
    Vm[i] = nu.Vm;
    N[i] = nu.n;
    M[i] = nu.m;
    H[i] = nu.h;
    RfCnt[i] = nu.RfCnt;
    InRf[i] = nu.InRf;
    SpiFlag[i] = nu.SpiFlag;
    Above[i] = 0;
    Iin[i] = Noise[i] = XNmda[i] = SNmda[i] = 0;
    NoiseFull[i] = 0;
    for (int c = 0; c < 5; ++c) G[c][i] = Ext[c][i] = Isyn[c][i] = 0;
    for (int k = 0; k < KeptCount; ++k) Kept[k][i] = 0;
    for (int k = 0; k < GnlExtSyn::Count; ++k) ExtS[k][i] = 0;
    Streams[i] = Kernel::Stream::Keyed(seed, i);
  }
  std::fill(Delta.begin(), Delta.end(), 0.0f);
  std::fill(Dirty.begin(), Dirty.end(), 0);
  InputsChanged();
}

void EventStepGnl::InputsChanged() {
  NetSimGnl& s = Sim;
  for (uint32_t i = 0; i < NeuronCount; ++i) {
    const NeuronGnl& nu = s.Neurons[i];
    for (int k = 0; k < GnlExt::Count; ++k) Rate[k][i] = nu.ExtRate[k];
    NoiseOn[i] = nu.NoiseOn;
    NoiseMean[i] = nu.Noise.mean();
    NoiseSd[i] = nu.Noise.stddev();
  }
}

// External drive and noise of neuron i: one draw from its stream for each receptor of the
// model whose rate is above 0 (AMPA, GABA, NMDA, ACh, GluCl), then the noise.
void EventStepGnl::Drive(uint32_t i) {
  Kernel::Stream& st = Streams[i];
  const float dt = Dt;
  struct Kind {
    uint32_t Bit;
    int Rate, Syn, Col;
  };
  static constexpr Kind kinds[4] = {{ModelFlag::AMPA, GnlExt::AMPA, GnlExtSyn::AMPA, GnlCol::AMPA},
                                    {ModelFlag::GABA, GnlExt::GABA, GnlExtSyn::GABA, GnlCol::GABA},
                                    {ModelFlag::Ach, GnlExt::ACH, GnlExtSyn::ACH, GnlCol::ACH},
                                    {ModelFlag::GluCl, GnlExt::GCL, GnlExtSyn::GCL, GnlCol::GCL}};
  auto step = [&](float rate, float v, float tau) {
    const bool hit = rate > 0.0f && rate > st.Unit();
    return hit ? v + 1.0f : Flush(v - (v / tau) * dt);
  };
  // The draw order of the literal step: AMPA, GABA, NMDA, ACh, GluCl.
  for (int k = 0; k < 2; ++k) {
    const Kind& kd = kinds[k];
    if (!(Flags & kd.Bit)) continue;
    float& sv = ExtS[kd.Syn][i];
    sv = step(Rate[kd.Rate][i], sv, ExtTau[kd.Syn][i]);
    Ext[kd.Col][i] = ExtG[kd.Syn][i] * sv;
  }
  if (Flags & ModelFlag::NMDA) {
    const NeuronGnl& nu = Sim.Neurons[i];
    float& x = XNmda[i];
    float& sn = SNmda[i];
    x = step(Rate[GnlExt::NMDA][i], x, nu.txt);
    sn = Flush(sn + dt * (nu.as * x * (1.0f - sn) - sn / nu.tstNMDA));
    Ext[GnlCol::NMDA][i] = nu.gExtNMDA * sn;
  }
  for (int k = 2; k < 4; ++k) {
    const Kind& kd = kinds[k];
    if (!(Flags & kd.Bit)) continue;
    float& sv = ExtS[kd.Syn][i];
    sv = step(Rate[kd.Rate][i], sv, ExtTau[kd.Syn][i]);
    Ext[kd.Col][i] = ExtG[kd.Syn][i] * sv;
  }
  float noise = 0.0f;
  if (NoiseOn[i]) {
    bool full = NoiseFull[i] != 0;
    const float z = Kernel::PolarNormal(NoiseCache[i], full, [&st] { return st.Unit(); });
    NoiseFull[i] = full;
    noise = z * NoiseSd[i] + NoiseMean[i];
  }
  Noise[i] = noise;
}

template <class S>
void EventStepGnl::Neurons(uint32_t block) {
  NetSimGnl& s = Sim;
  const uint32_t first = block * Block, n = std::min(Block, NeuronCount - first);
  for (uint32_t j = 0; j < n; ++j) Drive(first + j);
  float* slabCol[EqsGnlThd::DeliveryBlocks * Cols];
  std::vector<float*> slabHeap;
  float** slabs = slabCol;
  if (Slabs > EqsGnlThd::DeliveryBlocks) {
    slabHeap.resize(static_cast<size_t>(Slabs) * Cols);
    slabs = slabHeap.data();
  }
  for (uint32_t sl = 0; sl < Slabs; ++sl)
    for (int c = 0; c < Cols; ++c) slabs[sl * Cols + static_cast<uint32_t>(c)] = SlabCol(sl, c) + first;
  const float* decay[KeptCount];
  float* kept[KeptCount];
  for (int k = 0; k < KeptCount; ++k) {
    decay[k] = KeptDecay[k].data() + first;
    kept[k] = Kept[k].data() + first;
  }
  const float* ext[5];
  float* g[5];
  for (int c = 0; c < 5; ++c) {
    ext[c] = Ext[c].data() + first;
    g[c] = G[c].data() + first;
  }
  InputBlock(n, Slabs, Dirty.data(), slabs, decay, kept, ext, Noise.data() + first, g, Iin.data() + first);
  // The magnesium block only where some neuron of the block has NMDA conductance.
  bool nmda = false;
  for (uint32_t j = 0; j < n; ++j) nmda |= g[GnlCol::NMDA][j] != 0.0f;
  BlockRows rows;
  for (int c = 0; c < 5; ++c) {
    rows.G[c] = g[c];
    rows.Isyn[c] = Isyn[c].data() + first;
  }
  rows.Iin = Iin.data() + first;
  for (int p = 0; p < ParIdx::Count; ++p) rows.Par[p] = Par[p].data() + first;
  rows.InRf = InRf.data() + first;
  rows.Vm = Vm.data() + first;
  rows.N = N.data() + first;
  rows.M = M.data() + first;
  rows.H = H.data() + first;
  MembraneBlock(Solver, n, Dt, Lif, Hh, nmda, rows);
  // Threshold, refractory count and the records the outputs and the plasticity read.
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t i = first + j;
    NeuronGnl& c = s.Neurons[i];
    float v = Vm[i];
    if (v <= c.Vth) Above[i] = 0;
    bool fire = InRf[i] != 0;
    if (!fire && v > c.Vth) {
      if (Above[i] && !Lif && c.SpiDy < c.RfPed) ++c.Recounts;
      Above[i] = 1;
      InRf[i] = 1;
      fire = true;
      c.LPPend = true;
    }
    if (fire) {
      const int32_t count = RfCnt[i];
      if (count < c.RfPed) {
        if (Lif) v = count == 0 ? 0.0f : c.Vreset;
        SpiFlag[i] = count == c.SpiDy;
        RfCnt[i] = count + 1;
      } else {
        RfCnt[i] = 0;
        InRf[i] = 0;
        SpiFlag[i] = 0;
      }
    }
    Vm[i] = v;
    c.Vm = v;
    c.SpiFlag = SpiFlag[i] != 0;
    c.InRf = InRf[i] != 0;
    c.RfCnt = RfCnt[i];
    if (Ltp) {
      EqsGnl local;
      local.Cur = &c;
      local.Dt = Dt;
      local.BackProp();
      local.Ltp<S>();
    }
    if (KeepCurrents)
      for (int r = 0; r < 5; ++r) c.Isyn[r] = Isyn[r][i];
  }
}

template <class S>
void EventStepGnl::Synapses(uint32_t slab, EqsGnl& eq) {
  Dirty[slab] = 0;
  const uint32_t start = slab == 0 ? 0 : Sim.SpiBounds[slab - 1];
  for (uint32_t i = start; i < Sim.SpiBounds[slab]; ++i) Source<S>(slab, i, eq);
}

// The gates of neuron i's outgoing synapses and what they deliver into slab `slab`.
template <class S>
void EventStepGnl::Source(uint32_t slab, uint32_t i, EqsGnl& eq) {
  NeuronGnl* const neu = Sim.Neurons.data();
  NeuronGnl& c = neu[i];
  const float u = Stp ? c.D * c.F : 1.0f;
  const bool spiked = c.SpiFlag;
  const float dt = Dt;
  bool wrote = false;
  float* col[Cols];
  for (int k = 0; k < Cols; ++k) col[k] = SlabCol(slab, k);
  // A linear gate: raised by u on a spike, else decayed by a. Returns what the target's
  // kept conductance lacks per unit weight: on a spike the gate's rise over the decay the
  // kept conductance takes anyway; without LTP nothing otherwise. Under LTP the weights
  // change, so the whole g·s goes out in every step.
  auto linear = [&](float& s, float a) {
    const float s0 = s;
    const float s1 = spiked ? s0 + u : Flush(s0 * a);
    s = s1;
    return Ltp ? s1 : s1 - a * s0;
  };
  const bool deliverLinear = spiked || Ltp;
  auto slow = [&](float& x, float& s, const NeuronGnl& t) {
    const float txt = t.txt, tst = t.tstNMDA, as = t.as;
    x = spiked ? x + u : Flush(S::Step(x, dt, [txt](float y) { return EqsGnl::FFst(y, txt); }));
    const float xs = x;
    s = Flush(S::Step(s, dt, [tst, xs, as](float y) { return EqsGnl::Fst(y, tst, xs, as); }));
  };
  for (size_t k = 0; k < c.SynFst1.size(); ++k) {
    FstEntry& e = c.SynFst1[k];
    const int cl = GnlRcp::Col(c.TypFst1[k]);
    const float v = linear(e.s, GateDecay[KeptOf(cl)][e.PosID]);
    if (deliverLinear) {
      col[cl][e.PosID] += e.g * v;
      wrote = true;
    }
  }
  for (size_t k = 0; k < c.SynFst.size(); ++k) {
    FstGroup& gr = c.SynFst[k];
    if (gr.PosID.empty()) continue;
    const int cl = GnlRcp::Col(c.TypFst[k]);
    const float v = gr.g[0] * linear(gr.s, GateDecay[KeptOf(cl)][gr.PosID[0]]);
    if (deliverLinear) {
      float* to = col[cl];
      for (uint32_t p : gr.PosID) to[p] += v;
      wrote = true;
    }
  }
  for (SloEntry& e : c.SynSlo1) {
    slow(e.x, e.s, neu[e.PosID]);
    col[GnlCol::NMDA][e.PosID] += e.g * e.s;
    wrote = true;
  }
  for (SloGroup& gr : c.SynSlo) {
    if (gr.PosID.empty()) continue;
    slow(gr.x, gr.s, neu[gr.PosID[0]]);
    const float v = gr.g[0] * gr.s;
    for (uint32_t p : gr.PosID) col[GnlCol::NMDA][p] += v;
    wrote = true;
  }
  for (GluEntry& e : c.SynGlu1) {
    const float v = linear(e.sFast, GateDecay[0][e.PosID]);
    slow(e.x, e.s, neu[e.PosID]);
    if (deliverLinear) col[GnlCol::AMPA][e.PosID] += e.gFast * v;
    col[GnlCol::NMDA][e.PosID] += e.gSlow * e.s;
    wrote = true;
  }
  for (GluGroup& gr : c.SynGlu) {
    if (gr.PosID.empty()) continue;
    const float v = gr.gFast[0] * linear(gr.sFast, GateDecay[0][gr.PosID[0]]);
    slow(gr.x, gr.s, neu[gr.PosID[0]]);
    const float vs = gr.gSlow[0] * gr.s;
    for (uint32_t p : gr.PosID) {
      if (deliverLinear) col[GnlCol::AMPA][p] += v;
      col[GnlCol::NMDA][p] += vs;
    }
    wrote = true;
  }
  float* gap = col[GnlCol::GAP];
  for (const CndEntry& e : c.SynCnd1) {
    const float d = Vm[i] - Vm[e.PosID];
    gap[e.PosID] += e.g * d;
    gap[i] -= e.g * d;
    wrote = true;
  }
  for (const CndGroup& gr : c.SynCnd) {
    if (gr.PosID.empty()) continue;
    const float g = gr.g[0];
    for (uint32_t p : gr.PosID) {
      const float d = Vm[i] - Vm[p];
      gap[p] += g * d;
      gap[i] -= g * d;
    }
    wrote = true;
  }
  if (wrote) Dirty[slab] = 1;
  eq.Cur = &c;
  if (Stp) eq.Stp<S>();
  if (Ltp) eq.LtpWeights();
}

}  // namespace

std::unique_ptr<StepperGnl> MakeEventStepGnl(NetSimGnl& sim) { return std::make_unique<EventStepGnl>(sim); }
