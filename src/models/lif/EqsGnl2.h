#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <random>
#include <vector>

#include "core/NeuronKernels.h"
#include "core/Receptor.h"
#include "models/lif/NeuronGnl2.h"

// Bits of SpkVarGnl2::Flags.
namespace SpkBit {
constexpr uint32_t InRf = 0x01;      // refractory
constexpr uint32_t SpiFlag = 0x02;   // emits its spike to its synapses in this step
constexpr uint32_t LPPend = 0x04;    // a crossing waits for its LTP trace increment
constexpr uint32_t ClipHigh = 0x10;  // last integrated drive was cut to +dVmax
constexpr uint32_t ClipLow = 0x20;   // last integrated drive was cut to -dVmax
constexpr uint32_t NoiseOn = 0x40;   // the Gaussian noise current is active
constexpr Kernel::ClipBits Clip{ClipHigh, ClipLow};
constexpr Kernel::RefractoryBits Refractory{InRf, SpiFlag};
}  // namespace SpkBit

// Fast synapse kinds (one gating variable s), in table order, as the receptor table numbers them.
namespace FastKind {
constexpr int AMPA = Receptors::FastAMPA, GABA = Receptors::FastGABA, ACH = Receptors::FastACH,
              GCL = Receptors::FastGCL, Count = Receptors::FastCount;
}

// External input probabilities: index of each receptor in ExtGnl2::ExtRate.
namespace ExtKind {
constexpr int AMPA = Receptors::ExtAMPA, GABA = Receptors::ExtGABA, ACH = Receptors::ExtACH,
              GCL = Receptors::ExtGCL, NMDA = Receptors::ExtNMDA, Count = Receptors::ExtCount;
}

// Conductance (Gsyn) and current (Isyn) entry of each fast kind.
inline constexpr int FastGsyn[FastKind::Count] = {RcpKind::AMPA, RcpKind::GABA, RcpKind::ACH, RcpKind::GCL};

// The network's state is one array per quantity, indexed by neuron; each record below
// groups the arrays of one concern under the names the network log and the equations
// use (MemPar.Vth[i] is neuron i's threshold). Both steppers read and write these arrays.

// Allocator of the per-neuron arrays: fresh zero pages, which the system commits only
// where they are written, and resize() leaves new elements as they come (zero). Spread
// over processes, a process writes only its own neurons' part of the arrays that nothing
// reads at other neurons, so only that part takes memory.
template <class T>
struct ZeroPages {
  using value_type = T;
  ZeroPages() = default;
  template <class U>
  ZeroPages(const ZeroPages<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(AllocateZeroPages(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { FreeZeroPages(p, n * sizeof(T)); }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  bool operator==(const ZeroPages&) const noexcept { return true; }
  static void* AllocateZeroPages(size_t bytes);
  static void FreeZeroPages(void* p, size_t bytes) noexcept;
};

using FloatArray = std::vector<float, ZeroPages<float>>;
using IntArray = std::vector<int32_t, ZeroPages<int32_t>>;
using WordArray = std::vector<uint32_t, ZeroPages<uint32_t>>;

// Membrane parameters.
struct MemParGnl2 {
  FloatArray Vth;     // threshold, mV
  FloatArray El;      // leak reversal potential, mV
  FloatArray g;       // leak conductance Cm / taum, uS
  FloatArray Cm;      // capacitance, nF
  FloatArray df;      // membrane decay per step, exp(-dt/taum)
  FloatArray ef;      // input factor (1 - df) * taum, ms
  FloatArray Vreset;  // reset potential, mV
  FloatArray dVmax;   // bound on the input drive, mV/ms
  template <class Fn>
  void Each(Fn&& fn) {
    for (FloatArray* a : {&Vth, &El, &g, &Cm, &df, &ef, &Vreset, &dVmax}) fn(*a);
  }
};

// Receptor parameters: reversal potential of every kind, decay of the fast kinds, NMDA.
struct RcpParGnl2 {
  FloatArray Vrev[RcpKind::Count];  // reversal potential, mV, by RcpKind
  FloatArray Df[FastKind::Count];   // decay per step of each fast kind, by FastKind
  FloatArray dfst, efst;            // NMDA slow decay and input factor (ms)
  FloatArray as;                    // NMDA coupling of x into s
  FloatArray dfxt;                  // NMDA rise decay
  FloatArray mg;                    // magnesium concentration of the NMDA block, mM
  template <class Fn>
  void Each(Fn&& fn) {
    for (FloatArray& a : Vrev) fn(a);
    for (FloatArray& a : Df) fn(a);
    for (FloatArray* a : {&dfst, &efst, &as, &dfxt, &mg}) fn(*a);
  }
};

// Membrane and spike state.
struct MemVarGnl2 {
  FloatArray Iin;                   // input current of the step (noise and gap junctions), nA
  FloatArray Vm;                    // membrane potential, mV
  FloatArray Gsyn[RcpKind::Count];  // conductances of the step, nS; consumed and cleared by the membrane step
  FloatArray Isyn[RcpKind::Count];  // synaptic currents of the last integrated step, pA
  std::vector<uint32_t> Flags;      // SpkBit
  IntArray RfCnt;                   // refractory step counter
};

// Refractory parameters.
struct RefParGnl2 {
  IntArray RfPed;  // refractory length, steps
  IntArray SpiDy;  // spike emission delay, steps
};

// Short-term plasticity parameters and state.
struct StpParGnl2 {
  FloatArray pv, dfD, efD, aF, dfF, efF, aCap, dfCap, aCar, dfCar, efCar;
  template <class Fn>
  void Each(Fn&& fn) {
    for (FloatArray* a : {&pv, &dfD, &efD, &aF, &dfF, &efF, &aCap, &dfCap, &aCar, &dfCar, &efCar}) fn(*a);
  }
};
struct StpVarGnl2 {
  FloatArray D, F, Cap, Car;  // available fraction, facilitation, capacity, carrier
};

// Long-term plasticity parameters and state.
struct LtpParGnl2 {
  FloatArray df;       // trace decay per step
  IntArray SpiLPDy;    // steps from a crossing to the trace increment
  FloatArray PosISI;   // weight change coefficient when the target spikes
  FloatArray NegISI;   // weight change coefficient when the source spikes
};
struct LtpVarGnl2 {
  FloatArray LPtrace;
  IntArray LPCnt;
};

// External input and noise.
struct ExtGnl2 {
  FloatArray g[FastKind::Count];         // external conductance of each fast kind: mean efficacy x mean connections, nS
  FloatArray s[FastKind::Count];         // external gating variable of each fast kind
  FloatArray gExtNMDA, sExtNMDA, xExtNMDA;
  FloatArray ExtRate[ExtKind::Count];    // spike probability per step, by ExtKind
  FloatArray NoiseMean, NoiseStddev;     // nA
  FloatArray NoiseCached;                // the polar method's second variate
  std::vector<uint8_t, ZeroPages<uint8_t>> NoiseFull;  // whether NoiseCached holds one
  WordArray Stream[4];                   // the four state words of every neuron's own stream
};

// Uniform real distribution on [a, b) of the external draws (the same for every neuron).
struct UniformGnl2 {
  float a = 0, b = 1;
};

// Synapse records.
struct SynFast2 {
  uint32_t PreID = 0, PosID = 0;
  double g = 0;      // weight, nS
  float s = 0;       // gating variable
  float Unused = 0;
};

struct SynSlow2 {
  uint32_t PreID = 0, PosID = 0;
  double g = 0;
  float xt = 0;  // rise variable
  float st = 0;  // gating variable
};

struct SynGap2 {
  uint32_t PreID = 0, PosID = 0;
  double g = 0;  // coupling conductance, uS
};

// A run of consecutive list entries, both ends inclusive.
struct NeuMap {
  uint32_t first = 0, last = 0;
};

// One per-source table: one record per source neuron and connection, with the
// slots of every synapse ordered by target neuron.
template <class Rec>
struct PSynTable {
  std::vector<Rec> Recs;
  std::vector<uint32_t> Slots;     // record index of every synapse, by target
  std::vector<NeuMap> SlotRuns;    // runs of equal target over Slots
  std::vector<uint32_t> SlotPos;   // target neuron of each run
  std::vector<double> Prod;        // gating x weight of each record in the current step
};

// A per-source table of a fast kind, with what event-driven delivery needs: every
// record's targets as one row, and the lazily decayed gating of every record.
struct PSynFastTable : PSynTable<SynFast2> {
  std::vector<uint32_t> RowTargets;   // targets of every record, record after record, ascending
  std::vector<size_t> RowStart;       // record r's targets: RowTargets[RowStart[r] .. RowStart[r + 1])
  std::vector<uint32_t> SourceStart;  // records of source n: [SourceStart[n], SourceStart[n + 1])
  std::vector<uint64_t> LastSpike;    // step of each record's last spike; s holds its value after it
  std::vector<double> Lift;           // what a spike of the record adds to each target in this step, nS
};

struct PSynGapTable : PSynTable<SynGap2> {
  std::vector<uint32_t> Partners;     // targets of every record, in creation order
  std::vector<NeuMap> PartnerRuns;    // one per record, over Partners
};

// Run lists of one per-synapse list (a segment of SynFast1, SynNMDA1 or SynCnd1).
struct SynListIdx {
  uint32_t Begin = 0, End = 0;       // absolute table positions [Begin, End)
  std::vector<NeuMap> PosRuns;       // runs of equal PosID, absolute positions
  std::vector<uint32_t> PreOrder;    // positions ordered by PreID
  std::vector<NeuMap> PreRuns;       // one per source neuron, over PreOrder
  std::vector<uint32_t> PreStart;    // per neuron, first PreOrder index (NeuNum + 1 entries)
  bool PreBuilt = false;
};


// State, parameters and synapse tables of the whole classical LIF network, and the
// operations of one step that the Parts name. How a step is put together (and on how
// many workers) is a stepper's business (StepperGnl2.h); both steppers work on this one
// state. Work share t of NThreads covers a contiguous block of the items of each pass.
class EqsGnl2 {
public:
  float dt = 0.0001f;     // time step, ms
  unsigned NThreads = 1;  // work shares
  std::unique_ptr<std::mt19937> Rng;
  uint32_t NeuNum = 0;
  uint32_t ActCtr = 0;    // ModelFlags at build time (the LTP bit switches the trace on)
  // The neurons this process steps and whose synapses it keeps: ascending ranges, one per
  // population, when the run is spread over several processes (empty: every neuron). The
  // state arrays stay indexed by neuron over the whole network.
  struct NeuRange {
    uint32_t First = 0, Last = 0;  // [First, Last)
  };
  std::vector<NeuRange> Owned;
  // Every process's part of every population: Parts[process * populations + population].
  std::vector<NeuRange> Parts;
  bool Spread = false;
  // Whether this process fills the arrays of its own neurons' state for every neuron (one
  // process, or the writer of a full network log, which lists every neuron); else only
  // for the Owned ones. The arrays read at other neurons too (the sources' flags, STP and
  // LTP variables, and the decays read at a record's target) are filled for every neuron.
  bool KeepAll = true;
  // fn(b, e) for every range [b, e) of the neurons [first, last) whose state this process keeps.
  template <class Fn>
  void EachKept(uint32_t first, uint32_t last, Fn&& fn) const {
    if (KeepAll) {
      if (first < last) fn(first, last);
      return;
    }
    for (const NeuRange& m : Owned) {
      const uint32_t b = std::max(first, m.First), e = std::min(last, m.Last);
      if (b < e) fn(b, e);
    }
  }
  template <class Array, class T>
  void FillKept(Array& a, uint32_t first, uint32_t last, T value) const {
    EachKept(first, last, [&](uint32_t b, uint32_t e) { std::fill(a.begin() + b, a.begin() + e, value); });
  }

  MemParGnl2 MemPar;
  RcpParGnl2 RcpPar;
  MemVarGnl2 MemVar;
  RefParGnl2 RefPar;
  StpParGnl2 StpPar;
  StpVarGnl2 StpVar;
  LtpParGnl2 LtpPar;
  LtpVarGnl2 LtpVar;
  ExtGnl2 Ext;
  UniformGnl2 Uni;

  // Per-synapse tables.
  std::vector<SynFast2> SynFast1;   // segments AMPA, GABA, ACH, GCL
  uint32_t EndAMPA1 = 0, EndGABA1 = 0, EndACH1 = 0, EndGCL1 = 0;
  std::vector<SynSlow2> SynNMDA1;
  std::vector<SynGap2> SynCnd1;
  SynListIdx FastIdx[FastKind::Count];
  SynListIdx NMDAIdx;
  SynListIdx CndIdx;

  // Per-source tables.
  PSynFastTable PSynFast[FastKind::Count];  // PSynAMPA, PSynGABA, PSynACH, PSynGCL
  PSynTable<SynSlow2> PSynNMDA;
  PSynGapTable PSynCnd;

  EqsGnl2() = default;
  virtual ~EqsGnl2() = default;

  // Every per-neuron array sized for n neurons, at its value before the build.
  void Allocate(uint32_t n);
  void VarInit();
  void BgInit(uint32_t i);
  void VmEul(uint32_t i);
  void firing(uint32_t i);
  void STP(unsigned t);
  void StpOne(size_t i);
  void LtpTrace(uint32_t i);

  void ThdPGatVar(unsigned t);
  void ThdPGatVarSTP(unsigned t);
  void ThdPSynapse(unsigned t);        // parts 1 to 3
  void ThdPSynapseByTarget(unsigned t);  // parts 1 and 2
  void ThdPSynapseBySource(unsigned t);  // part 3
  void ThdSynapse(unsigned t);
  void ThdSynapseSTP(unsigned t);
  void ThdGapSyn(unsigned t);
  void ThdGapSynByTarget(unsigned t);
  void ThdGapSynBySource(unsigned t);
  void LTP(unsigned t);
  void Spike(unsigned t, uint32_t flags);
  void EqsOne(uint32_t flags);

  // Builds PreOrder, PreRuns and PreStart of a per-synapse list, once.
  template <class Rec>
  void BuildPreOrder(const std::vector<Rec>& table, SynListIdx& idx);

  // Block [begin, end) of count items that share t covers.
  void Share(size_t count, unsigned t, size_t& begin, size_t& end) const {
    begin = count * t / NThreads;
    end = count * (t + 1) / NThreads;
  }

  // Next generator value in [0, 1), single precision.
  float UnitDraw();

  // The pieces of the synaptic stage, on ranges of items, for both steppers.
  template <bool UseStp>
  void PGatVarNMDA(size_t begin, size_t end);
  template <bool UseStp>
  void SynapseRuns(int list, size_t begin, size_t end);
  void SumPSynNMDA(size_t begin, size_t end);
  void PSynGapByTarget(size_t begin, size_t end);
  void PSynGapBySource(size_t begin, size_t end);
  void GapByTarget(size_t begin, size_t end);
  void GapBySource(size_t begin, size_t end);
  // LTP weight changes of the per-synapse entries [begin, end) of SynFast1 or SynNMDA1.
  void LtpFast(size_t begin, size_t end);
  void LtpNmda(size_t begin, size_t end);
  // The NMDA step of the external input of neuron i, and its conductance into g.
  void ExtNmdaStep(uint32_t i, float& g, bool spike);

private:
  template <bool UseStp>
  void PGatVar(unsigned t);
  template <bool UseStp>
  void Synapse(unsigned t);
};

template <class Rec>
void EqsGnl2::BuildPreOrder(const std::vector<Rec>& table, SynListIdx& idx) {
  if (idx.PreBuilt) return;
  idx.PreBuilt = true;
  idx.PreStart.assign(static_cast<size_t>(NeuNum) + 1, 0);
  for (uint32_t j = idx.Begin; j < idx.End; ++j) ++idx.PreStart[table[j].PreID + 1];
  for (uint32_t n = 0; n < NeuNum; ++n) idx.PreStart[n + 1] += idx.PreStart[n];
  idx.PreOrder.assign(idx.End - idx.Begin, 0);
  std::vector<uint32_t> next(idx.PreStart.begin(), idx.PreStart.end() - 1);
  for (uint32_t j = idx.Begin; j < idx.End; ++j) idx.PreOrder[next[table[j].PreID]++] = j;
  idx.PreRuns.clear();
  for (uint32_t n = 0; n < NeuNum; ++n)
    if (idx.PreStart[n + 1] > idx.PreStart[n]) idx.PreRuns.push_back({idx.PreStart[n], idx.PreStart[n + 1] - 1});
}
