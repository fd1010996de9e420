// The event-driven step of the classical LIF network (the default): the conductance every
// target receives from the per-source records of each fast kind is kept from step to step
// (decayed once per step, raised along the rows of the records whose source spiked), every
// neuron draws its external input from draws keyed by itself and the step (and its noise
// from a stream of its own), and a step is two phases over
// contiguous shares of the neurons: "neurons" and "synapses".
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "core/Distributed.h"
#include "core/EnvCount.h"
#include "core/Interrupt.h"
#include "core/NetSim.h"
#include "core/NeuronKernels.h"
#include "models/lif/StepperGnl2.h"

namespace {

// A kept conductance below this (nS) is taken as 0: far below what a float potential can
// resolve, and it keeps the decaying sums out of the slow subnormal range.
constexpr float GpFloor = 1e-30f;

// A kept conductance after one step's decay by df, 0 below GpFloor.
inline float DecayKept(float kept, float df) {
  const float d = kept * df;
  return std::fabs(d) < GpFloor ? 0.0f : d;
}

constexpr uint32_t Block = 256;  // neurons of one block of the neuron phase

// Work per worker and step (neurons, entries summed every step, hundreds of row targets)
// below which a step uses fewer workers than it has threads: KELVRA_MIN_SHARE if set to
// a whole number above 0 (the tests set 1, so that small networks still split over every
// thread), else 5000 (a network of 4000 neurons with 80 targets each, 7200 units, ran
// fastest on one worker on the development machine, a fifth faster than on two or eight;
// one of 10 000 neurons with 1000 targets each, 110 000 units, gains from eight).
uint32_t MinShareWork() {
  static const uint32_t value = EnvCount("KELVRA_MIN_SHARE", 5000);
  return value;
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

// The items of each pass that one worker of the step owns: its neurons, and every table
// entry or run whose written neuron is one of them. On cache lines of its own: a worker
// moves the ends of its share's lists in every step.
struct alignas(64) ShareGnl2 {
  uint32_t First = 0, Last = 0;                // neurons [First, Last)
  size_t NmdaRec[2] = {0, 0};                  // PSynNMDA records of the share's sources
  size_t NmdaRun[2] = {0, 0};                  // PSynNMDA SlotRuns of the share's targets
  size_t SynRun[FastKind::Count + 1][2] = {};  // PosRuns of the four fast segments and SynNMDA1
  size_t CndRun[2] = {0, 0};                   // PSynCnd SlotRuns of the share's targets
  size_t CndRec[2] = {0, 0};                   // PSynCnd records of the share's sources
  size_t Cnd1Run[2] = {0, 0};                  // SynCnd1 PosRuns of the share's targets
  size_t Cnd1Pre[2] = {0, 0};                  // SynCnd1 PreRuns of the share's sources
  std::vector<uint32_t> Spikes;                // the share's spiking neurons in this step
  // Per fast kind, what the delivery needs of each of this step's spiking records of the
  // share's sources, written by the share's worker (RowWords words each; over several
  // processes, by worker w for its slice of every process's spikes), so that the other
  // workers read one list instead of a chain of tables the owner has just written.
  std::vector<uint32_t> Rows[FastKind::Count];
  std::vector<uint8_t> Live;                   // per block: external kinds that may have work
  std::vector<uint8_t> FixedSame;              // per block: every parameter but the rates the same for all its neurons
  std::vector<uint8_t> Uniform;                // per block: that, and the rates too
};

// The uniform draws of n neurons with keys key at one place (Kernel::PlaceDraw), side by
// side; a neuron whose rate is 0 draws too and ignores its draw.
KELVRA_VECTOR_CLONES void DrawUnits(uint32_t n, const uint64_t* __restrict key, uint64_t place, float* __restrict unit) {
  for (uint32_t j = 0; j < n; ++j) unit[j] = Kernel::Stream::UnitOf(Kernel::PlaceDraw::Word(key[j], place));
}

// One external fast kind for n neurons without a branch (a neuron with rate 0 and s at 0
// keeps both as they are); true if any neuron had work. Separate arrays (restrict) let
// the loop run on vectors. A gate that decays below Kernel::FlushBelow is set to 0, so it
// comes to rest instead of sitting at a subnormal value that s·df rounds back to.
template <bool U>
KELVRA_VECTOR_CLONES bool ExtFastPass(uint32_t n, const float* __restrict rates, const float* __restrict unit, const float* __restrict xg,
                 const float* __restrict dfk, float ua, float us, float* __restrict s, float* __restrict gk) {
  uint32_t busyAny = 0;
  for (uint32_t j = 0; j < n; ++j) {
    // Every load up front, so that the selects below need no branch.
    const uint32_t q = U ? 0 : j;
    const float rate = rates[q], s0 = s[j], df = dfk[q], u = unit[j], x = xg[q], g0 = gk[j];
    const bool on = rate > 0.0f;
    // | and & in place of || and &&, which would be branches.
    const uint32_t act = Kernel::Mask(on | (s0 != 0.0f));
    const float gate = Kernel::Gate(on & (rate > ua + us * u), s0, df);
    const float s1 = Kernel::Select(gate < Kernel::FlushBelow, 0.0f, gate);
    const float g1 = g0 + s1 * x;
    s[j] = Kernel::Select(act != 0, s1, s0);
    gk[j] = Kernel::Select(act != 0, g1, g0);
    busyAny |= act;
  }
  return busyAny != 0;
}

// The state changes of the membrane step of one neuron with its new potential vNew:
// threshold, refractory count and reset, with masks (all ones or zero) in place of
// branches so that a loop calling it runs on vectors; returns the new flag word. A
// crossing sets ltpBit (LPPend with LTP, else 0).
[[gnu::always_inline]] inline uint32_t ThresholdOne(uint32_t ltpBit, float vNew, uint32_t clip, float vth,
                                                    float vreset, int32_t rfPed, int32_t spiDy, float& vm,
                                                    uint32_t& flags, int32_t& rfCnt) {
  const uint32_t f = flags;
  const uint32_t inRf = Kernel::Mask((f & SpkBit::InRf) != 0);
  // A neuron out of its refractory time takes the new potential and may cross.
  const uint32_t cross = ~inRf & Kernel::Mask(vNew > vth);
  const float v = Kernel::Select(inRf != 0, vm, vNew);
  const uint32_t fOut = (f & ~(SpkBit::ClipHigh | SpkBit::ClipLow)) | clip | (cross & (SpkBit::InRf | ltpBit));
  const uint32_t f0 = (f & inRf) | (fOut & ~inRf);
  const int32_t c = rfCnt;
  // firing: the refractory count of a refractory or crossing neuron.
  const uint32_t fire = inRf | cross;
  float vFire = v;
  uint32_t fFire = f0;
  int32_t cFire = c;
  Kernel::RefractoryStep(rfPed, spiDy, vreset, SpkBit::Refractory, vFire, fFire, cFire);
  vm = Kernel::Select(fire != 0, vFire, v);
  const uint32_t fNew = (fFire & fire) | (f0 & ~fire);
  flags = fNew;
  rfCnt = static_cast<int32_t>((static_cast<uint32_t>(cFire) & fire) | (static_cast<uint32_t>(c) & ~fire));
  return fNew;
}

// ThresholdOne for n neurons; returns the or of the new flag words.
template <bool U>
KELVRA_VECTOR_CLONES uint32_t ThresholdPass(uint32_t ltpBit, uint32_t n, const float* __restrict vNew,
                       const uint32_t* __restrict clip, const float* __restrict vth, const float* __restrict vreset,
                       const int32_t* __restrict rfPed, const int32_t* __restrict spiDy, float* __restrict vm,
                       float* __restrict iin, uint32_t* __restrict flags, int32_t* __restrict rfCnt) {
  uint32_t spiked = 0;
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t q = U ? 0 : j;
    spiked |= ThresholdOne(ltpBit, vNew[j], clip[j], vth[q], vreset[q], rfPed[q], spiDy[q], vm[j], flags[j], rfCnt[j]);
    iin[j] = 0.0f;
  }
  return spiked;
}

// The kept per-source conductance gp of n neurons into their conductance g of the step,
// then decayed by df for the next step (to 0 below GpFloor, out of the subnormal range).
template <bool U>
KELVRA_VECTOR_CLONES void KeptPass(uint32_t n, float* __restrict gp, const float* __restrict df, float* __restrict g) {
  for (uint32_t j = 0; j < n; ++j) {
    const float kept = gp[j];
    g[j] = g[j] + kept;
    gp[j] = DecayKept(kept, df[U ? 0 : j]);
  }
}

// The kept AMPA and GABA sums of a block and their decay factors, when the drive pass
// takes them in (KeptPass's arithmetic, in the same order).
struct KeptRows {
  float* __restrict A;
  float* __restrict G;
  const float* __restrict DfA;
  const float* __restrict DfG;
};

// Neuron j's kept AMPA and GABA sums into its conductances a and b of the step, and
// their decay for the next step (q: j, or 0 in a uniform block).
[[gnu::always_inline]] inline void TakeKept(const KeptRows& kept, uint32_t j, uint32_t q, float& a, float& b) {
  const float ka = kept.A[j], kg = kept.G[j];
  a = a + ka;
  b = b + kg;
  kept.A[j] = DecayKept(ka, kept.DfA[q]);
  kept.G[j] = DecayKept(kg, kept.DfG[q]);
}

// Five per-kind arrays, one per RcpKind.
struct KindRows {
  float* __restrict Kind[RcpKind::Count];
};
struct ConstKindRows {
  const float* __restrict Kind[RcpKind::Count];
};

// The new potential of a neuron from its potential v and its drive sum (before the
// division by Cm); clip receives the bits of a cut drive.
[[gnu::always_inline]] inline float NewPotential(float v, float sum, float rcm, float dVmax, float df, float ef,
                                                 uint32_t& clip) {
  const float dV = Kernel::ClipDrive(sum * rcm, dVmax, SpkBit::Clip, clip);
  return Kernel::MembraneStep(df, v, ef, dV);
}

// Currents, drive and new potential of n neurons in one pass: each neuron's synaptic
// currents (the NMDA one divided by its magnesium block mgDiv, if any) into cur, its clip
// bits into clip, its new potential into vNew; the conductances g it reads are left at 0
// for the next step. With Kept, the kept AMPA and GABA sums are added to the step's
// conductances here and decayed for the next step, one pass fewer over the block. (A
// block that takes only AMPA and GABA currents goes through StepPass.)
template <bool U, bool WithNmda, bool Kept>
KELVRA_VECTOR_CLONES void DrivePass(uint32_t n, KindRows g, KeptRows kept, ConstKindRows vrev, const float* __restrict mgDiv,
                                    const float* __restrict vOld, const float* __restrict iin,
                                    const float* __restrict leak, const float* __restrict rcm,
                                    const float* __restrict dVmax, const float* __restrict df,
                                    const float* __restrict ef, float (*__restrict cur)[Block],
                                    float* __restrict vNew, uint32_t* __restrict clip) {
  float *__restrict gA = g.Kind[RcpKind::AMPA], *__restrict gG = g.Kind[RcpKind::GABA];
  float *__restrict gN = g.Kind[RcpKind::NMDA], *__restrict gC = g.Kind[RcpKind::ACH];
  float* __restrict gL = g.Kind[RcpKind::GCL];
  const float *__restrict eA = vrev.Kind[RcpKind::AMPA], *__restrict eG = vrev.Kind[RcpKind::GABA];
  const float *__restrict eN = vrev.Kind[RcpKind::NMDA], *__restrict eC = vrev.Kind[RcpKind::ACH];
  const float* __restrict eL = vrev.Kind[RcpKind::GCL];
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t q = U ? 0 : j;
    const float v = vOld[j];
    float a = gA[j], b = gG[j];
    if constexpr (Kept) TakeKept(kept, j, q, a, b);
    const float cA = a * (eA[q] - v), cG = b * (eG[q] - v);
    // The step's conductances are consumed here.
    gA[j] = 0.0f;
    gG[j] = 0.0f;
    float cN = gN[j] * (eN[q] - v);
    if constexpr (WithNmda) cN = cN / mgDiv[j];
    const float cC = gC[j] * (eC[q] - v), cL = gL[j] * (eL[q] - v);
    gN[j] = 0.0f;
    gC[j] = 0.0f;
    gL[j] = 0.0f;
    cur[RcpKind::AMPA][j] = cA;
    cur[RcpKind::GABA][j] = cG;
    cur[RcpKind::NMDA][j] = cN;
    cur[RcpKind::ACH][j] = cC;
    cur[RcpKind::GCL][j] = cL;
    const float sum = Kernel::DriveSum(cA, cG, cN, cC, cL, iin[j], leak[q]);
    vNew[j] = NewPotential(v, sum, rcm[q], dVmax[q], df[q], ef[q], clip[j]);
  }
}

// The per-neuron parameters of a block that the fused pass reads (each the block's first
// neuron's, or the one value of a uniform block).
struct MemRows {
  const float* __restrict Leak;
  const float* __restrict Rcm;
  const float* __restrict DVmax;
  const float* __restrict Df;
  const float* __restrict Ef;
  const float* __restrict Vth;
  const float* __restrict Vreset;
  const int32_t* __restrict RfPed;
  const int32_t* __restrict SpiDy;
};

// DrivePass and ThresholdPass in one pass over a block whose neurons take only AMPA and
// GABA currents that no output reads: the new potential stays in a register. Without
// WithGA (WithGG) the block's AMPA (GABA) conductance of the step is known to be 0
// (nothing has added into it since the last pass cleared it), so it is neither read nor
// cleared; without WithIin the same holds for the input current. The arithmetic is the
// two passes', so the results are the same bits. Returns the or of the new flag words.
template <bool U, bool Kept, bool WithGA, bool WithGG, bool WithIin>
KELVRA_VECTOR_CLONES uint32_t StepPass(uint32_t ltpBit, uint32_t n, float* __restrict gA, float* __restrict gG,
                                       KeptRows kept, const float* __restrict eA, const float* __restrict eG,
                                       MemRows p, float* __restrict vm, float* __restrict iin,
                                       uint32_t* __restrict flags, int32_t* __restrict rfCnt) {
  uint32_t spiked = 0;
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t q = U ? 0 : j;
    const float v = vm[j];
    float a = WithGA ? gA[j] : 0.0f, b = WithGG ? gG[j] : 0.0f;
    if constexpr (Kept) TakeKept(kept, j, q, a, b);
    const float cA = a * (eA[q] - v), cG = b * (eG[q] - v);
    if constexpr (WithGA) gA[j] = 0.0f;
    if constexpr (WithGG) gG[j] = 0.0f;
    const float sum = Kernel::DriveSum(cA, cG, WithIin ? iin[j] : 0.0f, p.Leak[q]);
    uint32_t clip;
    const float vNew = NewPotential(v, sum, p.Rcm[q], p.DVmax[q], p.Df[q], p.Ef[q], clip);
    spiked |= ThresholdOne(ltpBit, vNew, clip, p.Vth[q], p.Vreset[q], p.RfPed[q], p.SpiDy[q], vm[j], flags[j], rfCnt[j]);
    if constexpr (WithIin) iin[j] = 0.0f;
  }
  return spiked;
}

// Bit g set if a neuron of [16g, 16g + 16) has SpiFlag in flags, for the whole groups of
// n ≤ 512 neurons: each group's words or-ed on a vector.
KELVRA_VECTOR_CLONES uint32_t SpikeGroups(const uint32_t* __restrict flags, uint32_t n) {
  uint32_t groups = 0;
  for (uint32_t g = 0; g < n / 16; ++g) {
    uint32_t any = 0;
    for (uint32_t k = 0; k < 16; ++k) any |= flags[16 * g + k];
    groups |= static_cast<uint32_t>((any & SpkBit::SpiFlag) != 0) << g;
  }
  return groups;
}

// The neurons of [b0, b1) whose flag word has SpiFlag onto spikes, in ascending order;
// only the groups of 16 with one are searched, since a step's spikes are few.
void AppendSpikes(const uint32_t* __restrict flags, uint32_t b0, uint32_t b1, std::vector<uint32_t>& spikes) {
  static_assert(Block <= 512, "a block's groups of 16 are the bits of one word");
  const uint32_t n = b1 - b0;
  auto scan = [&](uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i)
      if (flags[i] & SpkBit::SpiFlag) spikes.push_back(i);
  };
  for (uint32_t groups = SpikeGroups(flags + b0, n); groups != 0; groups &= groups - 1) {
    const uint32_t g0 = b0 + 16 * static_cast<uint32_t>(std::countr_zero(groups));
    scan(g0, g0 + 16);
  }
  scan(b0 + n / 16 * 16, b1);
}

class EventStepGnl2 : public StepperGnl2 {
public:
  using StepperGnl2::StepperGnl2;
  void Prepare(PhaseRunner& runner, uint32_t flags, const uint64_t& step) override;
  void RepeatInit(uint32_t seed) override;
  void InputsChanged() override {
    for (ShareGnl2& sh : Shares) {
      std::fill(sh.Live.begin(), sh.Live.end(), LiveAll);
      // An event sets rates population by population, so a block of two populations may
      // no longer share them.
      for (size_t b = 0; b < sh.Live.size(); ++b) {
        const uint32_t b0 = sh.First + static_cast<uint32_t>(b) * Block;
        sh.Uniform[b] = sh.FixedSame[b] && SameOverBlock(b0, std::min(b0 + Block, sh.Last), true);
      }
    }
  }
  void Spikes(std::vector<uint32_t>& out) const override {
    if (State.Spread) {
      out.insert(out.end(), AllSpikes.begin(), AllSpikes.end());
      return;
    }
    for (const ShareGnl2& sh : Shares) out.insert(out.end(), sh.Spikes.begin(), sh.Spikes.end());
  }
  void KeepCurrents(bool keep) override {
    KeepIsyn = keep;
    AllKinds = KeepIsyn || GsynWritten[RcpKind::NMDA] || GsynWritten[RcpKind::ACH] || GsynWritten[RcpKind::GCL];
  }
  bool StopAgreed() const override { return StopAll; }

private:
  static constexpr uint8_t LiveNmda = 0x10, LiveNoise = 0x20, LiveAll = 0x3f;

  void PrepareShares(unsigned workers);
  void Neurons(unsigned w, uint64_t step, uint32_t flags);
  void Synapses(unsigned w, uint32_t flags);
  // The per-source records of the sources [at, end) that spiked in this step; their
  // rows go to out's lists.
  void SourceRecords(const uint32_t* at, const uint32_t* end, uint64_t step, bool stp, ShareGnl2& out);
  // Spread over processes: every process's spikes of the step (and what their synapses
  // read of the source), in AllSpikes and the sources' flags; then the records of every
  // source, on worker w.
  void Exchange(uint32_t flags);
  void AllSources(unsigned w, uint64_t step, uint32_t flags);
  // Whether the parameters the passes read have one value over the neurons [b0, b1) (the
  // passes then read each once for the block): the rates, which events change, or all the
  // others, fixed at the build.
  bool SameOverBlock(uint32_t b0, uint32_t b1, bool rates) const;
  template <bool U>
  void External(uint32_t b0, uint32_t b1, uint8_t& live, uint64_t step);
  template <bool Ltp, bool U>
  bool Membrane(uint32_t b0, uint32_t b1, uint8_t live);

  FloatArray Gp[FastKind::Count];           // per-source fast conductance of every neuron, nS
  int Kinds[FastKind::Count] = {};          // the fast kinds with per-source records (Gp not empty)
  bool KeptAG = false;                      // AMPA and GABA both have them: the drive pass decays them
  int KindCount = 0;
  FloatArray LeakDrive;                     // 1000·El·g of every neuron
  FloatArray InvCm;                         // 1 / Cm of every neuron
  // Every neuron's key of its external draws (Kernel::PlaceDraw); the noise draws from
  // the neuron's stream, since it takes a varying number of draws per step.
  std::vector<uint64_t, ZeroPages<uint64_t>> DrawKey;
  std::vector<ShareGnl2> Shares;
  // Per fast kind: df^n (double) for n < PowSteps of each distinct decay factor of its
  // records (at most MaxPowRows of them, else none), and each record's row, so that the
  // decay a record catches up on at its source's spike is a lookup of Kernel::DecayedBy's
  // own power (the same bits) instead of a call of pow.
  static constexpr uint32_t PowSteps = 2048, MaxPowRows = 64;
  std::vector<double> DecayPow[FastKind::Count];
  std::vector<uint8_t> DecayRow[FastKind::Count];
  float CatchUp(int k, size_t r, float s, float df, uint64_t n) const {
    if (n < PowSteps && !DecayRow[k].empty())
      return static_cast<float>(static_cast<double>(s) * DecayPow[k][DecayRow[k][r] * size_t{PowSteps} + n]);
    return Kernel::DecayedBy(s, df, n);
  }
  void PreparePowers(int k);
  // With more than one share: where each share's part of every record's row starts, as
  // offsets into the row, Shares.size() + 1 per record (the last is the row's length),
  // so that delivery finds its part without searching the row.
  std::vector<uint32_t> RowSplit[FastKind::Count];
  // One row of a spiking record as words: the lift, the row's first position in
  // RowTargets (two words), then where each share's part of the row begins and, last, the
  // row's length.
  size_t RowWords = 0;
  void DescribeRow(int k, size_t r, std::vector<uint32_t>& words) const {
    const PSynFastTable& t = State.PSynFast[k];
    const float lift = static_cast<float>(t.Lift[r]);
    const uint64_t row0 = t.RowStart[r];
    uint32_t liftBits;
    std::memcpy(&liftBits, &lift, sizeof liftBits);
    words.push_back(liftBits);
    words.push_back(static_cast<uint32_t>(row0));
    words.push_back(static_cast<uint32_t>(row0 >> 32));
    if (RowSplit[k].empty()) {
      words.push_back(0);
      words.push_back(static_cast<uint32_t>(t.RowStart[r + 1] - row0));
    } else {
      const uint32_t* split = RowSplit[k].data() + r * (Shares.size() + 1);
      words.insert(words.end(), split, split + Shares.size() + 1);
    }
  }
  // One share's part of a spiking source's row.
  struct RowPart {
    const uint32_t *At, *End;
    float Lift;
  };
  std::vector<std::vector<RowPart>> Parts;  // per worker, reused from step to step
  bool GsynWritten[RcpKind::Count] = {};  // whether anything adds into the kind's Gsyn (else it stays 0)
  bool GsynExtOnly = false;   // only the external pass adds into the AMPA and GABA Gsyn
  bool IinNoiseOnly = false;  // only the noise adds into Iin (no gap junctions)
  bool KeepIsyn = true;          // the step stores Isyn (an output reads it)
  bool AllKinds = true;          // the drive sums all five kinds (else AMPA and GABA only)
  // Spread over processes: the step's spikes of the whole network, ascending; the other
  // processes' ones of the step before, whose flags the next exchange clears; whether a
  // process asked to stop.
  std::vector<uint32_t> AllSpikes, Remote;
  std::vector<uint32_t> Words, AllWords;
  std::vector<int> WordCounts;
  std::vector<float> Traces;
  bool StopAll = false;
  unsigned Workers = 1;
};

void EventStepGnl2::Prepare(PhaseRunner& runner, uint32_t flags, const uint64_t& step) {
  EqsGnl2& s = State;
  const uint32_t n = s.NeuNum;
  for (int k = 0; k < FastKind::Count; ++k) {
    PSynFastTable& t = s.PSynFast[k];
    if (t.Recs.empty()) {
      Gp[k].clear();
      DecayRow[k].clear();
      DecayPow[k].clear();
      continue;
    }
    t.SourceStart.assign(static_cast<size_t>(n) + 1, 0);
    for (const SynFast2& e : t.Recs) ++t.SourceStart[e.PreID + 1];
    for (uint32_t i = 0; i < n; ++i) t.SourceStart[i + 1] += t.SourceStart[i];
    t.LastSpike.assign(t.Recs.size(), 0);
    t.Lift.assign(t.Recs.size(), 0.0);
    PreparePowers(k);
    Gp[k].assign(n, 0.0f);
  }
  KindCount = 0;
  for (int k = 0; k < FastKind::Count; ++k)
    if (!Gp[k].empty()) Kinds[KindCount++] = k;
  KeptAG = !Gp[FastKind::AMPA].empty() && !Gp[FastKind::GABA].empty();
  LeakDrive.resize(n);
  InvCm.resize(n);
  DrawKey.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    LeakDrive[i] = 1000.0f * (s.MemPar.El[i] * s.MemPar.g[i]);
    InvCm[i] = 1.0f / s.MemPar.Cm[i];
  }
  auto any = [n](const FloatArray& a) { return std::any_of(a.begin(), a.begin() + n, [](float v) { return v != 0.0f; }); };
  for (int k = 0; k < FastKind::Count; ++k)
    GsynWritten[FastGsyn[k]] = any(s.Ext.g[k]) || !s.PSynFast[k].Recs.empty() || !s.FastIdx[k].PosRuns.empty();
  GsynWritten[RcpKind::NMDA] = any(s.Ext.gExtNMDA) || !s.PSynNMDA.Recs.empty() || !s.SynNMDA1.empty();
  // With the kept AMPA and GABA sums taken in by the drive, per-synapse entries are the
  // only other writers of those Gsyn; gap junctions the only other writers of Iin.
  GsynExtOnly = KeptAG && s.FastIdx[FastKind::AMPA].PosRuns.empty() && s.FastIdx[FastKind::GABA].PosRuns.empty();
  IinNoiseOnly = s.PSynCnd.Recs.empty() && s.SynCnd1.empty();
  // One share per worker: more shares cost more than they save (measured at 10 000
  // neurons on 8 threads); taking a whole share nobody has started is what helps. A small
  // network's step takes microseconds, less than the meetings of eight workers cost, so
  // each worker gets at least MinShareWork() of this process's work per step, counted as
  // a neuron, an entry summed in every step, or a hundred targets of per-source rows.
  uint64_t owned = n;
  if (s.Spread) {
    owned = 0;
    for (const EqsGnl2::NeuRange& m : s.Owned) owned += m.Last - m.First;
  }
  uint64_t rowTargets = 0;
  for (const PSynFastTable& t : s.PSynFast) rowTargets += t.RowTargets.size();
  const uint64_t work = owned + rowTargets / 100 + s.SynFast1.size() + s.SynNMDA1.size() + s.SynCnd1.size() +
                        s.PSynNMDA.Recs.size() + s.PSynCnd.Recs.size();
  const uint64_t useful = std::max<uint64_t>(1, work / MinShareWork());
  const int workers = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(runner.Workers()), useful));
  PrepareShares(static_cast<unsigned>(workers));
  Parts.assign(Shares.size(), {});
  const size_t parts = Shares.size() + 1;
  RowWords = 3 + parts;
  for (int k = 0; k < FastKind::Count; ++k) {
    const PSynFastTable& t = s.PSynFast[k];
    RowSplit[k].clear();
    if (Shares.size() < 2 || t.Recs.empty()) continue;
    RowSplit[k].resize(t.Recs.size() * parts);
    for (size_t r = 0; r < t.Recs.size(); ++r) {
      const uint32_t* row = t.RowTargets.data() + t.RowStart[r];
      const uint32_t* end = t.RowTargets.data() + t.RowStart[r + 1];
      uint32_t* split = RowSplit[k].data() + r * parts;
      for (size_t w = 0; w < Shares.size(); ++w)
        split[w] = static_cast<uint32_t>(std::lower_bound(row, end, Shares[w].First) - row);
      split[Shares.size()] = static_cast<uint32_t>(end - row);
    }
  }
  // Every phase writes only the neurons of a share (and the records of their sources),
  // so two phases serve a step. A worker works through its own shares, then takes any
  // other share no worker has started (with one share per worker the pool does that,
  // giving the task of a worker the system has not run yet to a free thread), so such a
  // worker does not hold up the step. The results do not depend on who takes which.
  auto tickets = std::make_shared<ShareTickets>(static_cast<uint32_t>(Shares.size()), workers);
  runner.Parallel("neurons", workers, [this, tickets, flags, &step](int t) {
    tickets->Take(t, 0, [this, flags, &step](uint32_t w) { Neurons(w, step, flags); });
  });
  if (s.Spread) {
    runner.Serial("exchange", [this, flags](int) { Exchange(flags); });
    runner.Parallel("sources", workers, [this, flags, &step](int t) { AllSources(static_cast<unsigned>(t), step, flags); });
  }
  runner.Parallel("synapses", workers, [this, tickets, flags](int t) {
    tickets->Take(t, 1, [this, flags](uint32_t w) { Synapses(w, flags); });
  });
}

void EventStepGnl2::PreparePowers(int k) {
  const PSynFastTable& t = State.PSynFast[k];
  const float* dfk = State.RcpPar.Df[k].data();
  std::vector<float> values;
  DecayRow[k].resize(t.Recs.size());
  for (size_t r = 0; r < t.Recs.size(); ++r) {
    const float df = dfk[t.Recs[r].PosID];
    const size_t v = static_cast<size_t>(std::find(values.begin(), values.end(), df) - values.begin());
    if (v == values.size()) {
      if (values.size() == MaxPowRows) {
        DecayRow[k].clear();
        DecayPow[k].clear();
        return;
      }
      values.push_back(df);
    }
    DecayRow[k][r] = static_cast<uint8_t>(v);
  }
  DecayPow[k].resize(values.size() * PowSteps);
  for (size_t v = 0; v < values.size(); ++v)
    for (uint32_t n = 0; n < PowSteps; ++n)
      DecayPow[k][v * PowSteps + n] = std::pow(static_cast<double>(values[v]), static_cast<double>(n));
}

void EventStepGnl2::PrepareShares(unsigned workers) {
  const EqsGnl2& s = State;
  if (workers < 1) workers = 1;
  // Every worker gets a part of each range of neurons this process steps.
  Workers = workers;
  std::vector<EqsGnl2::NeuRange> ranges = s.Owned;
  if (!s.Spread) ranges.assign(1, {0, s.NeuNum});
  if (ranges.empty()) ranges.push_back({0, 0});
  const uint32_t shares = workers * static_cast<uint32_t>(ranges.size());
  Shares.assign(shares, ShareGnl2{});
  for (unsigned w = 0; w < shares; ++w) {
    ShareGnl2& sh = Shares[w];
    const EqsGnl2::NeuRange& in = ranges[w / workers];
    size_t first, last;
    PhaseRunner::Share(in.Last - in.First, static_cast<int>(w % workers), static_cast<int>(workers), first, last);
    sh.First = static_cast<uint32_t>(in.First + first);
    sh.Last = static_cast<uint32_t>(in.First + last);
    // Inner bounds on a multiple of 16 neurons where shares are large: a vector of the
    // passes then never spans two workers' neurons (nor a cache line two cores write).
    if ((in.Last - in.First) / workers >= 64) {
      auto align = [&in](uint32_t b) { return b == in.First || b == in.Last ? b : std::max(in.First, b & ~15u); };
      sh.First = align(sh.First);
      sh.Last = align(sh.Last);
    }
    sh.Spikes.reserve(last - first);
    sh.Live.assign((last - first + Block - 1) / Block, LiveAll);
    sh.Uniform.assign(sh.Live.size(), 0);
    sh.FixedSame.resize(sh.Live.size());
    for (size_t b = 0; b < sh.Live.size(); ++b) {
      const uint32_t b0 = sh.First + static_cast<uint32_t>(b) * Block;
      sh.FixedSame[b] = SameOverBlock(b0, std::min(b0 + Block, sh.Last), false);
    }
    // [begin, end) of the items whose key (a neuron, ascending) falls in the share.
    auto range = [&](size_t* out, size_t count, auto key) {
      out[0] = FirstAtLeast(count, sh.First, key);
      out[1] = FirstAtLeast(count, sh.Last, key);
    };
    range(sh.NmdaRec, s.PSynNMDA.Recs.size(), [&s](size_t r) { return s.PSynNMDA.Recs[r].PreID; });
    // Spread, every process brings every source's records up to date after the exchange.
    if (s.Spread) sh.NmdaRec[0] = sh.NmdaRec[1] = 0;
    range(sh.NmdaRun, s.PSynNMDA.SlotPos.size(), [&s](size_t r) { return s.PSynNMDA.SlotPos[r]; });
    for (int k = 0; k < FastKind::Count; ++k)
      range(sh.SynRun[k], s.FastIdx[k].PosRuns.size(),
            [&s, k](size_t r) { return s.SynFast1[s.FastIdx[k].PosRuns[r].first].PosID; });
    range(sh.SynRun[FastKind::Count], s.NMDAIdx.PosRuns.size(),
          [&s](size_t r) { return s.SynNMDA1[s.NMDAIdx.PosRuns[r].first].PosID; });
    range(sh.CndRun, s.PSynCnd.SlotPos.size(), [&s](size_t r) { return s.PSynCnd.SlotPos[r]; });
    range(sh.CndRec, s.PSynCnd.Recs.size(), [&s](size_t r) { return s.PSynCnd.Recs[r].PreID; });
    range(sh.Cnd1Run, s.CndIdx.PosRuns.size(), [&s](size_t r) { return s.SynCnd1[s.CndIdx.PosRuns[r].first].PosID; });
    range(sh.Cnd1Pre, s.CndIdx.PreRuns.size(),
          [&s](size_t r) { return s.SynCnd1[s.CndIdx.PreOrder[s.CndIdx.PreRuns[r].first]].PreID; });
  }
}

void EventStepGnl2::RepeatInit(uint32_t seed) {
  EqsGnl2& s = State;
  s.EachKept(0, s.NeuNum, [&](uint32_t b, uint32_t e) {
    for (uint32_t i = b; i < e; ++i) {
      const Kernel::Stream st = Kernel::Stream::Keyed(seed, i);
      for (int w = 0; w < 4; ++w) s.Ext.Stream[w][i] = st.s[w];
      DrawKey[i] = Kernel::PlaceDraw::Key(seed, i);
    }
  });
  for (ShareGnl2& sh : Shares) {
    sh.Spikes.clear();
    for (std::vector<uint32_t>& rows : sh.Rows) rows.clear();
  }
  AllSpikes.clear();
  Remote.clear();
  StopAll = false;
  InputsChanged();
  for (int k = 0; k < FastKind::Count; ++k) {
    std::fill(Gp[k].begin(), Gp[k].end(), 0.0f);
    std::fill(s.PSynFast[k].LastSpike.begin(), s.PSynFast[k].LastSpike.end(), 0);
    std::fill(s.PSynFast[k].Lift.begin(), s.PSynFast[k].Lift.end(), 0.0);
  }
}

// BgInit for the neurons [b0, b1) with each neuron's own draws, one receptor kind after
// the other so that the neurons of a block overlap: the external events from a draw at the
// place of (step, kind), the noise from the neuron's stream. A kind whose rate is 0 and
// whose gates are at rest in the block is left out. `live` has one bit per kind (the four
// fast kinds, NMDA, noise) that may have work in the block: a pass that finds nothing to
// do clears its bit, and the events set them again. The conductances go into Gsyn.
bool EventStepGnl2::SameOverBlock(uint32_t b0, uint32_t b1, bool rates) const {
  const EqsGnl2& s = State;
  auto same = [b0, b1](const auto& a) { return std::all_of(a.begin() + b0, a.begin() + b1, [&](auto v) { return v == a[b0]; }); };
  if (rates) {
    bool all = true;
    for (int k = 0; k < ExtKind::Count; ++k) all = all && same(s.Ext.ExtRate[k]);
    return all;
  }
  bool all = same(LeakDrive) && same(InvCm) && same(s.MemPar.dVmax) && same(s.MemPar.df) && same(s.MemPar.ef) &&
             same(s.MemPar.Vth) && same(s.MemPar.Vreset) && same(s.RefPar.RfPed) && same(s.RefPar.SpiDy);
  for (int k = 0; k < RcpKind::Count; ++k) all = all && same(s.RcpPar.Vrev[k]);
  for (int k = 0; k < FastKind::Count; ++k) all = all && same(s.RcpPar.Df[k]) && same(s.Ext.g[k]);
  return all;
}

template <bool U>
void EventStepGnl2::External(uint32_t b0, uint32_t b1, uint8_t& live, uint64_t step) {
  EqsGnl2& s = State;
  ExtGnl2& ext = s.Ext;
  const float ua = s.Uni.a, us = s.Uni.b - s.Uni.a;
  for (int k = 0; k < FastKind::Count; ++k) {
    if (!(live & (1u << k))) continue;
    const float* rates = ext.ExtRate[k].data() + b0;
    // The draws of the block side by side, at this step's place of the kind.
    float unit[Block];
    DrawUnits(b1 - b0, DrawKey.data() + b0, Kernel::PlaceDraw::Place(step, static_cast<uint32_t>(k)), unit);
    const bool busy = ExtFastPass<U>(b1 - b0, rates, unit, ext.g[k].data() + b0, s.RcpPar.Df[k].data() + b0, ua, us,
                                  ext.s[k].data() + b0, s.MemVar.Gsyn[FastGsyn[k]].data() + b0);
    if (!busy) live &= static_cast<uint8_t>(~(1u << k));
  }
  if (live & LiveNmda) {
    bool busy = false;
    const uint64_t place = Kernel::PlaceDraw::Place(step, ExtKind::NMDA);
    for (uint32_t i = b0; i < b1; ++i) {
      const float rate = ext.ExtRate[ExtKind::NMDA][i];
      if (rate > 0.0f || ext.xExtNMDA[i] != 0.0f || ext.sExtNMDA[i] != 0.0f) {
        busy = true;
        bool spike = false;
        if (rate > 0.0f) {
          spike = rate > ua + us * Kernel::Stream::UnitOf(Kernel::PlaceDraw::Word(DrawKey[i], place));
        }
        s.ExtNmdaStep(i, s.MemVar.Gsyn[RcpKind::NMDA][i], spike);
        // Both NMDA variables come to rest at 0 instead of in the subnormal range.
        if (ext.xExtNMDA[i] < Kernel::FlushBelow) ext.xExtNMDA[i] = 0.0f;
        if (ext.sExtNMDA[i] < Kernel::FlushBelow) ext.sExtNMDA[i] = 0.0f;
      }
    }
    if (!busy) live &= static_cast<uint8_t>(~LiveNmda);
  }
  if (live & LiveNoise) {
    bool busy = false;
    for (uint32_t i = b0; i < b1; ++i)
      if (s.MemVar.Flags[i] & SpkBit::NoiseOn) {
        busy = true;
        Kernel::Stream st{{ext.Stream[0][i], ext.Stream[1][i], ext.Stream[2][i], ext.Stream[3][i]}};
        bool full = ext.NoiseFull[i] != 0;
        const float z = Kernel::PolarNormal(ext.NoiseCached[i], full, [&st] { return st.Unit(); });
        ext.NoiseFull[i] = full;
        for (int w = 0; w < 4; ++w) ext.Stream[w][i] = st.s[w];
        s.MemVar.Iin[i] = s.MemVar.Iin[i] + ext.NoiseMean[i] + ext.NoiseStddev[i] * z;
      }
    if (!busy) live &= static_cast<uint8_t>(~LiveNoise);
  }
}

// VmEul for the neurons [b0, b1): first the currents and the new potential of every
// neuron, then the state changes (threshold, refractory count and reset), all without a
// branch; the refractory ones' currents are dropped. The arithmetic is VmEul's, but for
// the product by 1/Cm (one rounding apart, within the tolerance of the fast-against-literal
// test), since the divider bounds this pass. True if a neuron of the block spikes.
template <bool Ltp, bool U>
bool EventStepGnl2::Membrane(uint32_t b0, uint32_t b1, uint8_t live) {
  EqsGnl2& s = State;
  float cur[RcpKind::Count][Block], vNew[Block], mgDiv[Block];
  uint32_t clip[Block];
  const uint32_t n = b1 - b0;
  MemVarGnl2& mv = s.MemVar;
  float* vm = mv.Vm.data() + b0;
  float* iin = mv.Iin.data() + b0;
  KindRows gRows;
  ConstKindRows eRows;
  for (int k = 0; k < RcpKind::Count; ++k) {
    gRows.Kind[k] = mv.Gsyn[k].data() + b0;
    eRows.Kind[k] = s.RcpPar.Vrev[k].data() + b0;
  }
  const float* gNmda = gRows.Kind[RcpKind::NMDA];
  const float* vOld = vm;  // the drive reads the potentials before the threshold pass writes them
  int nmda = 0;
  if (GsynWritten[RcpKind::NMDA])
    for (uint32_t j = 0; j < n; ++j) nmda |= gNmda[j] != 0.0f;
  // The magnesium block only where there is an NMDA conductance (elsewhere x / 1 = x).
  if (nmda) {
    const float* mg = s.RcpPar.mg.data() + b0;
    for (uint32_t j = 0; j < n; ++j) mgDiv[j] = gNmda[j] != 0.0f ? Kernel::MgBlock(mg[j], vOld[j]) : 1.0f;
  }
  KeptRows kept{nullptr, nullptr, nullptr, nullptr};
  if (KeptAG)
    kept = {Gp[FastKind::AMPA].data() + b0, Gp[FastKind::GABA].data() + b0, s.RcpPar.Df[FastKind::AMPA].data() + b0,
            s.RcpPar.Df[FastKind::GABA].data() + b0};
  using Yes = std::true_type;
  using No = std::false_type;
  uint32_t* flags = mv.Flags.data() + b0;
  const uint32_t ltpBit = Ltp ? SpkBit::LPPend : 0u;
  if (!nmda && !AllKinds) {
    // The external pass of this step is the only writer of the block's AMPA and GABA
    // conductances when GsynExtOnly, and of its input current when IinNoiseOnly; a kind
    // it left at rest (its bit cleared) added nothing.
    const bool withA = !GsynExtOnly || (live & (1u << FastKind::AMPA)) != 0;
    const bool withG = !GsynExtOnly || (live & (1u << FastKind::GABA)) != 0;
    const bool withIin = !IinNoiseOnly || (live & LiveNoise) != 0;
    const MemRows p{LeakDrive.data() + b0,       InvCm.data() + b0,          s.MemPar.dVmax.data() + b0,
                    s.MemPar.df.data() + b0,     s.MemPar.ef.data() + b0,    s.MemPar.Vth.data() + b0,
                    s.MemPar.Vreset.data() + b0, s.RefPar.RfPed.data() + b0, s.RefPar.SpiDy.data() + b0};
    auto pass = [&](auto keptAG, auto a, auto g, auto i) {
      return StepPass<U, decltype(keptAG)::value, decltype(a)::value, decltype(g)::value, decltype(i)::value>(
          ltpBit, n, gRows.Kind[RcpKind::AMPA], gRows.Kind[RcpKind::GABA], kept, eRows.Kind[RcpKind::AMPA],
          eRows.Kind[RcpKind::GABA], p, vm, iin, flags, mv.RfCnt.data() + b0);
    };
    auto withIinOf = [&](auto keptAG, auto a, auto g) {
      return withIin ? pass(keptAG, a, g, Yes{}) : pass(keptAG, a, g, No{});
    };
    auto withGOf = [&](auto a) { return withG ? withIinOf(Yes{}, a, Yes{}) : withIinOf(Yes{}, a, No{}); };
    // Without the kept sums in the drive, something adds into both conductances.
    const uint32_t spiked = !KeptAG ? withIinOf(No{}, Yes{}, Yes{}) : withA ? withGOf(Yes{}) : withGOf(No{});
    if (Ltp)
      for (uint32_t i = b0; i < b1; ++i) s.LtpTrace(i);
    return (spiked & SpkBit::SpiFlag) != 0;
  }
  // Here every kind is summed (AllKinds: an NMDA conductance implies it).
  auto drive = [&](auto withNmda, auto keptAG) {
    DrivePass<U, decltype(withNmda)::value, decltype(keptAG)::value>(
        n, gRows, kept, eRows, decltype(withNmda)::value ? mgDiv : nullptr, vOld, iin, LeakDrive.data() + b0,
        InvCm.data() + b0, s.MemPar.dVmax.data() + b0, s.MemPar.df.data() + b0, s.MemPar.ef.data() + b0, cur, vNew,
        clip);
  };
  auto withKept = [&](auto withNmda) {
    if (KeptAG)
      drive(withNmda, Yes{});
    else
      drive(withNmda, No{});
  };
  if (nmda)
    withKept(Yes{});
  else
    withKept(No{});
  if (KeepIsyn)
    for (int k = 0; k < RcpKind::Count; ++k) {
      float* isyn = mv.Isyn[k].data() + b0;
      for (uint32_t j = 0; j < n; ++j) isyn[j] = Kernel::Select((flags[j] & SpkBit::InRf) != 0, isyn[j], cur[k][j]);
    }
  const uint32_t spiked = ThresholdPass<U>(ltpBit, n, vNew, clip, s.MemPar.Vth.data() + b0, s.MemPar.Vreset.data() + b0,
                                             s.RefPar.RfPed.data() + b0, s.RefPar.SpiDy.data() + b0, vm, iin, flags,
                                             mv.RfCnt.data() + b0);
  if (Ltp)
    for (uint32_t i = b0; i < b1; ++i) s.LtpTrace(i);
  return (spiked & SpkBit::SpiFlag) != 0;
}

void EventStepGnl2::Neurons(unsigned w, uint64_t step, uint32_t flags) {
  EqsGnl2& s = State;
  ShareGnl2& sh = Shares[w];
  const bool stp = (flags & ModelFlag::STP) != 0;
  std::vector<uint32_t>& spikes = sh.Spikes;
  spikes.clear();
  // Each pass over a block of neurons is short, so that the processor overlaps the
  // neurons of a block instead of waiting on each neuron's chain of operations.
  const bool ltp = (flags & ModelFlag::LTP) != 0;
  uint8_t* live = sh.Live.data();
  for (uint32_t b0 = sh.First; b0 < sh.Last; b0 += Block, ++live) {
    const uint32_t b1 = std::min(b0 + Block, sh.Last);
    // The previous step's plasticity update, after its synapses have read D and F.
    if (stp && step > 0)
      for (uint32_t i = b0; i < b1; ++i) s.StpOne(i);
    // The block's conductances in Gsyn: what the synapse phase left (Gsyn is 0 after
    // every membrane pass), then the external input, then the kept per-source
    // conductances, which decay for the next step right away (the membrane does not
    // read them).
    const bool uniform = sh.Uniform[static_cast<size_t>(live - sh.Live.data())] != 0;
    if (uniform)
      External<true>(b0, b1, *live, step);
    else
      External<false>(b0, b1, *live, step);
    for (int q = 0; q < KindCount; ++q) {
      // The drive pass takes the kept AMPA and GABA sums in when both kinds have them.
      if (KeptAG && (Kinds[q] == FastKind::AMPA || Kinds[q] == FastKind::GABA)) continue;
      (uniform ? KeptPass<true> : KeptPass<false>)(b1 - b0, Gp[Kinds[q]].data() + b0, s.RcpPar.Df[Kinds[q]].data() + b0,
                                                  s.MemVar.Gsyn[FastGsyn[Kinds[q]]].data() + b0);
    }
    const bool spiked = ltp ? (uniform ? Membrane<true, true>(b0, b1, *live) : Membrane<true, false>(b0, b1, *live))
                            : (uniform ? Membrane<false, true>(b0, b1, *live) : Membrane<false, false>(b0, b1, *live));
    if (spiked) AppendSpikes(s.MemVar.Flags.data(), b0, b1, spikes);
  }
  if (!s.Spread) SourceRecords(spikes.data(), spikes.data() + spikes.size(), step, stp, sh);
  if (stp)
    s.PGatVarNMDA<true>(sh.NmdaRec[0], sh.NmdaRec[1]);
  else
    s.PGatVarNMDA<false>(sh.NmdaRec[0], sh.NmdaRec[1]);
}

void EventStepGnl2::SourceRecords(const uint32_t* at, const uint32_t* end, uint64_t step, bool stp, ShareGnl2& out) {
  EqsGnl2& s = State;
  for (int q = 0; q < KindCount; ++q) out.Rows[Kinds[q]].clear();
  // The spiking sources' entries lie far apart in tables that the neuron passes have
  // pushed out of the caches: their lines are asked for level by level first, so that
  // the misses of all the step's spikes overlap instead of following one another.
  for (const uint32_t* p = at; p != end; ++p)
    for (int q = 0; q < KindCount; ++q) __builtin_prefetch(&s.PSynFast[Kinds[q]].SourceStart[*p]);
  for (const uint32_t* p = at; p != end; ++p)
    for (int q = 0; q < KindCount; ++q) {
      const PSynFastTable& t = s.PSynFast[Kinds[q]];
      for (uint32_t r = t.SourceStart[*p]; r < t.SourceStart[*p + 1]; ++r) {
        __builtin_prefetch(&t.Recs[r], 1);
        __builtin_prefetch(&t.LastSpike[r], 1);
        __builtin_prefetch(&t.RowStart[r]);
        __builtin_prefetch(&t.Lift[r], 1);
      }
    }
  // A record's gating is brought up to date only when its source spikes: the value it
  // had before, s·df^(steps since its last spike), plus the increment.
  for (; at != end; ++at) {
    const uint32_t i = *at;
    const float inc = stp ? s.StpVar.D[i] * s.StpVar.F[i] : 1.0f;
    for (int q = 0; q < KindCount; ++q) {
      PSynFastTable& t = s.PSynFast[Kinds[q]];
      const float* dfk = s.RcpPar.Df[Kinds[q]].data();
      for (uint32_t r = t.SourceStart[i]; r < t.SourceStart[i + 1]; ++r) {
        SynFast2& e = t.Recs[r];
        const float df = dfk[e.PosID];
        float before = e.s;
        if (before != 0.0f && step > t.LastSpike[r] + 1) before = CatchUp(Kinds[q], r, before, df, step - 1 - t.LastSpike[r]);
        // Every target's kept sum decays by df this step, so the spike adds the increment
        // and the decay the record skips.
        t.Lift[r] = e.g * (static_cast<double>(inc) + (1.0 - static_cast<double>(df)) * static_cast<double>(before));
        e.s = before + inc;
        t.LastSpike[r] = step;
        if (t.RowStart[r + 1] > t.RowStart[r]) DescribeRow(Kinds[q], r, out.Rows[Kinds[q]]);
      }
    }
  }
}

void EventStepGnl2::Exchange(uint32_t flags) {
  EqsGnl2& s = State;
  const auto start = std::chrono::steady_clock::now();
  const bool stp = (flags & ModelFlag::STP) != 0;
  // One message per process: whether it was asked to stop, then each spike of its
  // neurons with, under STP, the D and F its synapses read.
  Words.clear();
  Words.push_back(Interrupt::Requested() ? 1u : 0u);
  for (const ShareGnl2& sh : Shares)
    for (uint32_t i : sh.Spikes) {
      Words.push_back(i);
      if (stp) {
        uint32_t d, f;
        std::memcpy(&d, &s.StpVar.D[i], sizeof d);
        std::memcpy(&f, &s.StpVar.F[i], sizeof f);
        Words.push_back(d);
        Words.push_back(f);
      }
    }
  Distributed::AllGather(Words, AllWords, WordCounts);
  for (uint32_t i : Remote) s.MemVar.Flags[i] &= ~SpkBit::SpiFlag;
  Remote.clear();
  AllSpikes.clear();
  StopAll = false;
  const size_t stride = stp ? 3 : 1;
  size_t at = 0;
  const int me = Distributed::Rank();
  for (size_t r = 0; r < WordCounts.size(); ++r) {
    const size_t end = at + static_cast<size_t>(WordCounts[r]);
    StopAll = StopAll || AllWords[at] != 0;
    for (size_t j = at + 1; j + stride <= end; j += stride) {
      const uint32_t i = AllWords[j];
      AllSpikes.push_back(i);
      if (static_cast<int>(r) == me) continue;
      Remote.push_back(i);
      s.MemVar.Flags[i] |= SpkBit::SpiFlag;
      if (stp) {
        std::memcpy(&s.StpVar.D[i], &AllWords[j + 1], sizeof(float));
        std::memcpy(&s.StpVar.F[i], &AllWords[j + 2], sizeof(float));
      }
    }
    at = end;
  }
  // Each process's neurons lie in one range per population: the spikes in neuron order.
  std::sort(AllSpikes.begin(), AllSpikes.end());
  if (flags & ModelFlag::LTP) {
    // The weight changes read every source's trace.
    Words.clear();
    for (const EqsGnl2::NeuRange& m : s.Owned) {
      const size_t at0 = Words.size();
      Words.resize(at0 + (m.Last - m.First));
      if (m.Last > m.First) std::memcpy(&Words[at0], &s.LtpVar.LPtrace[m.First], (m.Last - m.First) * sizeof(float));
    }
    Distributed::AllGather(Words, AllWords, WordCounts);
    // Each process's message holds its parts in population order, the processes in turn.
    size_t j = 0;
    for (const EqsGnl2::NeuRange& m : s.Parts) {
      if (m.Last > m.First) std::memcpy(&s.LtpVar.LPtrace[m.First], &AllWords[j], (m.Last - m.First) * sizeof(float));
      j += m.Last - m.First;
    }
  }
  Distributed::ExchangeClock& clock = Distributed::Clock();
  clock.Seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ++clock.Calls;
}

void EventStepGnl2::AllSources(unsigned w, uint64_t step, uint32_t flags) {
  EqsGnl2& s = State;
  const bool stp = (flags & ModelFlag::STP) != 0;
  const int workers = static_cast<int>(Workers);
  size_t b, e;
  PhaseRunner::Share(AllSpikes.size(), static_cast<int>(w), workers, b, e);
  // Worker w's slice of the spikes, ascending and after the slices of the workers before
  // it: its rows go to share w's list, so that delivery reads the lists in share order.
  SourceRecords(AllSpikes.data() + b, AllSpikes.data() + e, step, stp, Shares[w]);
  PhaseRunner::Share(s.PSynNMDA.Recs.size(), static_cast<int>(w), workers, b, e);
  if (stp)
    s.PGatVarNMDA<true>(b, e);
  else
    s.PGatVarNMDA<false>(b, e);
}

void EventStepGnl2::Synapses(unsigned w, uint32_t flags) {
  EqsGnl2& s = State;
  const ShareGnl2& sh = Shares[w];
  const uint32_t first = sh.First, last = sh.Last;
  if (first == last) return;
  // Delivery along the rows of this step's spiking sources, in ascending source order.
  for (int k = 0; k < FastKind::Count; ++k) {
    if (Gp[k].empty()) continue;
    const PSynFastTable& t = s.PSynFast[k];
    float* gp = Gp[k].data();
    const uint32_t* targets = t.RowTargets.data();
    // The share's part of every row of this step, in ascending source order.
    std::vector<RowPart>& rows = Parts[w];
    rows.clear();
    for (const ShareGnl2& from : Shares) {
      const std::vector<uint32_t>& words = from.Rows[k];
      for (size_t o = 0; o < words.size(); o += RowWords) {
        float lift;
        std::memcpy(&lift, &words[o], sizeof lift);
        const uint32_t* row = targets + (words[o + 1] | static_cast<uint64_t>(words[o + 2]) << 32);
        const uint32_t b = words[o + 3 + w], e = words[o + 4 + w];
        if (b != e) rows.push_back({row + b, row + e, lift});
      }
    }
    // A share's part of a row is a few lines that the processor's prefetcher would enter
    // only after a miss: up to 256 lines (and at least two rows) are asked for ahead of
    // the row being delivered.
    constexpr size_t AheadLines = 256;
    auto lines = [](const RowPart& p) { return static_cast<size_t>(p.End - p.At) / 16 + 1; };
    size_t next = 0, ahead = 0;
    for (size_t j = 0; j < rows.size(); ++j) {
      for (; next < rows.size() && (next < j + 2 || ahead < AheadLines); ++next) {
        for (const char* c = reinterpret_cast<const char*>(rows[next].At);
             c < reinterpret_cast<const char*>(rows[next].End); c += 64)
          __builtin_prefetch(c);
        ahead += lines(rows[next]);
      }
      ahead -= lines(rows[j]);
      const float lift = rows[j].Lift;
      for (const uint32_t* at = rows[j].At; at != rows[j].End; ++at) gp[*at] += lift;
    }
  }
  s.SumPSynNMDA(sh.NmdaRun[0], sh.NmdaRun[1]);
  const bool stp = (flags & ModelFlag::STP) != 0;
  for (int k = 0; k <= FastKind::Count; ++k) {
    if (stp)
      s.SynapseRuns<true>(k, sh.SynRun[k][0], sh.SynRun[k][1]);
    else
      s.SynapseRuns<false>(k, sh.SynRun[k][0], sh.SynRun[k][1]);
  }
  s.PSynGapByTarget(sh.CndRun[0], sh.CndRun[1]);
  s.PSynGapBySource(sh.CndRec[0], sh.CndRec[1]);
  s.GapByTarget(sh.Cnd1Run[0], sh.Cnd1Run[1]);
  s.GapBySource(sh.Cnd1Pre[0], sh.Cnd1Pre[1]);
  if (flags & ModelFlag::LTP) {
    // The entries of this share's target runs, which lie side by side in each list.
    for (int k = 0; k < FastKind::Count; ++k) {
      const auto& runs = s.FastIdx[k].PosRuns;
      if (sh.SynRun[k][1] > sh.SynRun[k][0])
        s.LtpFast(runs[sh.SynRun[k][0]].first, runs[sh.SynRun[k][1] - 1].last + size_t{1});
    }
    const size_t* nr = sh.SynRun[FastKind::Count];
    if (nr[1] > nr[0]) s.LtpNmda(s.NMDAIdx.PosRuns[nr[0]].first, s.NMDAIdx.PosRuns[nr[1] - 1].last + size_t{1});
  }
}

}  // namespace

std::unique_ptr<StepperGnl2> MakeEventStepGnl2(EqsGnl2& state) { return std::make_unique<EventStepGnl2>(state); }
