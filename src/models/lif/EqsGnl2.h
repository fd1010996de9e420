#pragma once
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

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

struct MemParGnl2 {
  float Vth = 0;     // threshold, mV
  float El = 0;      // leak reversal potential, mV
  float g = 0;       // leak conductance Cm / taum, uS
  float Cm = 0;      // capacitance, nF
  float df = 0;      // membrane decay per step, exp(-dt/taum)
  float ef = 0;      // input factor (1 - df) * taum, ms
  float Vreset = 0;  // reset potential, mV
  float dVmax = 0;   // bound on the input drive, mV/ms
};

struct RcpParGnl2 {
  float VrevAMPA = 0, dfAMPA = 0.1f;     // reversal (mV), decay per step
  float VrevGABA = -90, dfGABA = 0.1f;
  float VrevNMDA = 0;
  float dfst = 0.1f, efst = 0.01f;       // NMDA slow decay and input factor (ms)
  float as = 0.6332f;                    // NMDA coupling of x into s
  float dfxt = 0.1f;                     // NMDA rise decay
  float mg = 1.0f;                       // magnesium concentration of the NMDA block, mM
  float VrevACH = 0, dfACH = 0.1f;
  float VrevGCL = -90, dfGCL = 0.1f;
};

// Conductances of the step, nS, indexed by RcpKind; consumed and cleared by VmEul.
struct GsynGnl2 {
  float g[RcpKind::Count] = {0, 0, 0, 0, 0};
};

struct MemVarGnl2 {
  float Iin = 0;  // input current of the step (noise and gap junctions), nA
  float Vm = 0;   // membrane potential, mV
};

struct RefParGnl2 {
  int32_t RfPed = 0;  // refractory length, steps
  int32_t SpiDy = 0;  // spike emission delay, steps
};

struct SpkVarGnl2 {
  int32_t RfCnt = 0;   // refractory step counter
  uint32_t Flags = 0;  // SpkBit
};

struct StpParGnl2 {
  float pv = 0, dfD = 0, efD = 0, aF = 0, dfF = 0, efF = 0, aCap = 0, dfCap = 0, aCar = 0, dfCar = 0, efCar = 0;
};

struct StpVarGnl2 {
  float D = 1, F = 1, Cap = 0, Car = 20;  // available fraction, facilitation, capacity, carrier
};

struct LtpParGnl2 {
  float df = 0;         // trace decay per step
  int32_t SpiLPDy = 0;  // steps from a crossing to the trace increment
  float PosISI = 0;     // weight change coefficient when the target spikes
  float NegISI = 0;     // weight change coefficient when the source spikes
};

struct LtpVarGnl2 {
  float LPtrace = 0;
  int32_t LPCnt = 0;
};

// Reversal potential and decay factor of each fast kind.
inline constexpr float RcpParGnl2::*RcpFastVrev[FastKind::Count] = {&RcpParGnl2::VrevAMPA, &RcpParGnl2::VrevGABA,
                                                                    &RcpParGnl2::VrevACH, &RcpParGnl2::VrevGCL};
inline constexpr float RcpParGnl2::*RcpFastDf[FastKind::Count] = {&RcpParGnl2::dfAMPA, &RcpParGnl2::dfGABA,
                                                                  &RcpParGnl2::dfACH, &RcpParGnl2::dfGCL};

// Uniform real distribution on [a, b).
struct UniformGnl2 {
  float a = 0, b = 1;
};

// Normal distribution (polar method) with one cached variate.
struct NormalGnl2 {
  float mean = 0, stddev = 0;  // nA
  float cached = 0;
  bool full = false;
};

struct ExtSynGnl2 {
  float g = 0;  // external conductance: mean efficacy x mean connections, nS
  float s = 0;  // external gating variable
};

struct ExtGnl2 {
  ExtSynGnl2 ExtSyn[FastKind::Count];  // AMPA, GABA, ACH, GCL
  float gExtNMDA = 0, sExtNMDA = 0, xExtNMDA = 0;
  float ExtRate[ExtKind::Count] = {0, 0, 0, 0, 0};  // spike probability per step
  UniformGnl2 Uni;
  NormalGnl2 Noise;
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
// per-neuron and per-synapse parts of one step. Work share t of NThreads covers a
// contiguous block of the items of each pass.
class EqsGnl2 {
public:
  float dt = 0.0001f;     // time step, ms
  unsigned NThreads = 1;  // work shares
  std::unique_ptr<std::mt19937> Rng;
  uint32_t NeuNum = 0;

  std::vector<NeuronGnl2> Neus;
  std::vector<MemParGnl2> MemPar;
  std::vector<RcpParGnl2> RcpPar;
  std::vector<GsynGnl2> Gsyn;
  std::vector<MemVarGnl2> MemVar;
  std::vector<RefParGnl2> RefPar;
  std::vector<SpkVarGnl2> SpkVar;
  std::vector<StpParGnl2> StpPar;
  std::vector<StpVarGnl2> StpVar;
  std::vector<LtpParGnl2> LtpPar;
  std::vector<LtpVarGnl2> LtpVar;
  std::vector<ExtGnl2> Ext;

  // Per-synapse tables.
  std::vector<SynFast2> SynFast1;   // segments AMPA, GABA, ACH, GCL
  uint32_t EndAMPA1 = 0, EndGABA1 = 0, EndACH1 = 0, EndGCL1 = 0;
  std::vector<SynSlow2> SynNMDA1;
  std::vector<SynGap2> SynCnd1;
  SynListIdx FastIdx[FastKind::Count];
  SynListIdx NMDAIdx;
  SynListIdx CndIdx;

  // Per-source tables.
  PSynTable<SynFast2> PSynFast[FastKind::Count];  // PSynAMPA, PSynGABA, PSynACH, PSynGCL
  PSynTable<SynSlow2> PSynNMDA;
  PSynGapTable PSynCnd;

  EqsGnl2() = default;
  virtual ~EqsGnl2() = default;

  void VarInit();
  void BgInit(uint32_t i);
  void VmEul(uint32_t i);
  void firing(uint32_t i);
  void STP(unsigned t);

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

private:
  template <bool UseStp>
  void PGatVar(unsigned t);
  template <bool UseStp>
  void Synapse(unsigned t);
  template <int Kind>
  void SumPSynFast(unsigned t);
  float NormalDraw(NormalGnl2& noise);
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
