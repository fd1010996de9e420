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

// One neuron's own random stream (xoshiro128+), so that every worker draws the external
// input of its neurons at once and a seed gives the same draws for any thread count.
struct StreamGnl2 {
  uint32_t s[4] = {1, 0, 0, 0};
  uint32_t Next() {
    const uint32_t result = s[0] + s[3], t = s[1] << 9;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = (s[3] << 11) | (s[3] >> 21);
    return result;
  }
  // Uniform in [0, 1) from the upper 24 bits (the low bits of xoshiro128+ are weak).
  float Unit() { return static_cast<float>(Next() >> 8) * 0x1p-24f; }
};

// The items of each pass that one worker of the event-driven step owns: its neurons, and
// every table entry or run whose written neuron is one of them.
struct FastShareGnl2 {
  uint32_t First = 0, Last = 0;                // neurons [First, Last)
  size_t NmdaRec[2] = {0, 0};                  // PSynNMDA records of the share's sources
  size_t NmdaRun[2] = {0, 0};                  // PSynNMDA SlotRuns of the share's targets
  size_t SynRun[FastKind::Count + 1][2] = {};  // PosRuns of the four fast segments and SynNMDA1
  size_t CndRun[2] = {0, 0};                   // PSynCnd SlotRuns of the share's targets
  size_t CndRec[2] = {0, 0};                   // PSynCnd records of the share's sources
  size_t Cnd1Run[2] = {0, 0};                  // SynCnd1 PosRuns of the share's targets
  size_t Cnd1Pre[2] = {0, 0};                  // SynCnd1 PreRuns of the share's sources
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
  PSynFastTable PSynFast[FastKind::Count];  // PSynAMPA, PSynGABA, PSynACH, PSynGCL

  // Event-driven step (the default): the conductance every target receives from the
  // per-source records of each fast kind, kept from step to step (decayed once per step,
  // raised along the rows of the records whose source spiked), one random stream per
  // neuron, and two phases per step.
  std::vector<double> Gp[FastKind::Count];         // per-source fast conductance of every neuron, nS
  std::vector<float> GpDf[FastKind::Count];        // its decay factor per step, per neuron
  std::vector<uint32_t> StreamWord[4];             // the four state words of every neuron's stream
  std::vector<float> RateSoA[FastKind::Count];     // copy of each fast kind's ExtRate, per neuron
  std::vector<FastShareGnl2> FastShares;           // the neurons in contiguous shares
  bool GsynFromSynapses = true;                    // the synapse phase adds into Gsyn (NMDA, per-synapse tables)
  bool KeepIsyn = true;                            // the step stores Isyn (an output reads it)
  std::vector<float> MemSoA[7];                    // per neuron: 1000·El·g, 1/Cm, dVmax, df, ef, Vth, Vreset
  std::vector<int32_t> RefSoA[2];                  // per neuron: RfPed, SpiDy
  // The external gating variable, conductance and decay of each fast kind, and the bounds
  // of the uniform draw (a, b - a), one array each; the event-driven step keeps the
  // external s here (not in Ext), since no output reads it.
  std::vector<float> ExtS[FastKind::Count], ExtG[FastKind::Count], ExtDf[FastKind::Count];
  std::vector<float> UniSoA[2];
  std::vector<float> VrevSoA[RcpKind::Count];      // per receptor kind and neuron: reversal potential, mV
  std::vector<std::vector<uint32_t>> ShareSpikes;  // spiking neurons of each share in this step
  std::vector<std::vector<uint8_t>> ShareLive;     // per share and block: external kinds with work
  static constexpr uint8_t LiveNmda = 0x10, LiveNoise = 0x20, LiveAll = 0x3f;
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

  // Event-driven step: contiguous shares of the neurons for `workers` workers (once; the
  // count is FastShares.size()), the start of a repeat, and the two phases of a step, for
  // share w: its neurons (STP of the previous step, external input, membrane, decay of
  // the kept conductances, gating of the records of its sources), then the synapses into
  // it (delivery, per-step sums, gap junctions, LTP).
  void FastPrepare(unsigned workers);
  void FastRepeatInit(uint32_t seed);
  void FastNeurons(unsigned w, uint64_t step, uint32_t flags);
  // An event changed external rates or noise: every block looks at every kind again
  // (and the copies of the rates are taken again).
  void FastInputsChanged();
  void FastSynapses(unsigned w, uint32_t flags);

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
  void PGatVarNMDA(size_t begin, size_t end);
  template <bool UseStp>
  void Synapse(unsigned t);
  template <bool UseStp>
  void SynapseRuns(int list, size_t begin, size_t end);
  void PSynGapByTarget(size_t begin, size_t end);
  void PSynGapBySource(size_t begin, size_t end);
  void GapByTarget(size_t begin, size_t end);
  void GapBySource(size_t begin, size_t end);
  void StpOne(size_t i);
  static constexpr uint32_t FastBlock = 128;  // neurons of one block of the neuron phase
  // g: the block's conductances, one row of FastBlock per receptor kind.
  void FastExternal(uint32_t b0, uint32_t b1, uint8_t& live, float (*g)[FastBlock]);
  // True if a neuron of the block emits a spike in this step.
  template <bool Ltp>
  bool FastMembrane(uint32_t b0, uint32_t b1, float (*g)[FastBlock]);
  void LtpTrace(uint32_t i);
  float FastNormalDraw(NormalGnl2& noise, StreamGnl2& stream);
  StreamGnl2 LoadStream(uint32_t i) const {
    return StreamGnl2{{StreamWord[0][i], StreamWord[1][i], StreamWord[2][i], StreamWord[3][i]}};
  }
  void StoreStream(uint32_t i, const StreamGnl2& st) {
    for (int w = 0; w < 4; ++w) StreamWord[w][i] = st.s[w];
  }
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
