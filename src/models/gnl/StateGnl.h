#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

// Columns of a neuron's input slot: the five receptor conductances (nS) and the
// gap-junction current (nA), in the model's fixed receptor order. The receptor arrays of
// the state (Vrev, tst, G, Isyn) are indexed the same way.
namespace GnlCol {
constexpr int AMPA = 0, GABA = 1, NMDA = 2, ACH = 3, GCL = 4, GAP = 5, Count = 6, Receptors = 5;
}

// Index of each receptor in ExtGnl::ExtRate.
namespace GnlExt {
constexpr int AMPA = 0, GABA = 1, NMDA = 2, ACH = 3, GCL = 4, Count = 5;
}

// Index of each receptor in ExtGnl::g and ExtGnl::s (NMDA has its own fields).
namespace GnlExtSyn {
constexpr int AMPA = 0, GABA = 1, ACH = 2, GCL = 3, Count = 4;
}

// Outgoing synapses of one source. Single entries have one target each; a group shares
// one presynaptic state among its targets (ascending), with one weight per target under
// LTP and one weight for all otherwise. The gating variables of the linear synapses (fast
// entries and groups, the AMPA part of glutamate synapses) live in StateGnl::FastGate, at
// the entry's index; the NMDA rise and gate stay in the entry.
struct FstEntry {
  uint32_t PosID = 0;  // target neuron
  float g = 0;         // weight, nS
  uint32_t Gate = 0;   // its gating variable in StateGnl::FastGate
};
struct SloEntry {
  uint32_t PosID = 0;
  float g = 0;
  float x = 0;  // rise variable
  float s = 0;
};
struct GluEntry {
  uint32_t PosID = 0;
  float gFast = 0;                // AMPA part: weight, and its gate in StateGnl::FastGate
  uint32_t FastGate = 0;
  float gSlow = 0, x = 0, s = 0;  // NMDA part
};
struct CndEntry {
  uint32_t PosID = 0;
  float g = 0;  // coupling conductance, uS
};
struct FstGroup {
  uint32_t PosNum = 0;
  std::vector<uint32_t> PosID;
  std::vector<float> g;
  uint32_t Gate = 0;
};
struct SloGroup {
  uint32_t PosNum = 0;
  std::vector<uint32_t> PosID;
  std::vector<float> g;
  float x = 0, s = 0;
};
struct GluGroup {
  uint32_t PosNum = 0;
  std::vector<uint32_t> PosID;
  std::vector<float> gFast;
  uint32_t FastGate = 0;
  std::vector<float> gSlow;
  float x = 0, s = 0;
};
struct CndGroup {
  uint32_t PosNum = 0;
  std::vector<uint32_t> PosID;
  std::vector<float> g;
};

// The synapse tables of one source neuron, as the network log lists them.
struct SynTablesGnl {
  std::vector<FstEntry> SynFst1;
  std::vector<SloEntry> SynSlo1;
  std::vector<GluEntry> SynGlu1;
  std::vector<CndEntry> SynCnd1;
  std::vector<uint8_t> TypFst1, TypSlo1, TypGlu1;  // receptor codes (two per glutamate entry)
  std::vector<FstGroup> SynFst;
  std::vector<SloGroup> SynSlo;
  std::vector<GluGroup> SynGlu;
  std::vector<CndGroup> SynCnd;
  std::vector<uint8_t> TypFst, TypSlo, TypGlu;
};

// The network's state is one array per quantity, indexed by neuron; each record below
// groups the arrays of one concern under the names the network log and the equations use
// (MemPar.Vth[i] is neuron i's threshold, HHVar.n[i] its potassium gate). Both steppers
// and the outputs read and write these arrays in place.
//
// The arrays start on a cache line: the workers' shares of the event-driven step are whole
// blocks of 64 neurons, so that no line holds two workers' neurons (a line written by two
// cores in every step moves between them twice a step).
template <class T>
struct LineAllocator {
  using value_type = T;
  static constexpr std::align_val_t Line{64};
  LineAllocator() = default;
  template <class U>
  LineAllocator(const LineAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), Line)); }
  void deallocate(T* p, size_t) { ::operator delete(p, Line); }
  template <class U>
  bool operator==(const LineAllocator<U>&) const {
    return true;
  }
};
template <class T>
using LineVector = std::vector<T, LineAllocator<T>>;

// One quantity of every neuron. The neurons lie in blocks of Lane, the blocks `Pitch`
// elements apart: Lane apart (neuron i at i) unless Spread leaves a gap after each block.
// Threads that each update their own run of blocks and write these arrays in every step
// then share no line at the ends of their runs, nor the lines the processor's prefetcher
// reads next to them (the general model's COBAHH network on eight threads, four blocks
// each: 0.305 s with the blocks side by side, 0.208 s with a gap after each).
template <class T>
class NeuronArray {
 public:
  static constexpr uint32_t Lane = 64;
  // Where neuron i sits, and the elements n neurons take, with blocks `pitch` apart.
  static size_t SlotAt(size_t i, uint32_t pitch) { return i / Lane * pitch + i % Lane; }
  static size_t Extent(size_t n, uint32_t pitch) { return (n + Lane - 1) / Lane * pitch; }
  void assign(size_t n, T v) {
    N = n;
    Store.assign(Extent(n, Pitch), v);
  }
  void resize(size_t n) { assign(n, T{}); }
  size_t size() const { return N; }
  uint32_t BlockPitch() const { return Pitch; }
  size_t Slot(size_t i) const { return SlotAt(i, Pitch); }
  T& operator[](size_t i) { return Store[Slot(i)]; }
  const T& operator[](size_t i) const { return Store[Slot(i)]; }
  // Neuron i's element and the next ones up to the end of its block.
  T* Row(size_t i) { return Store.data() + Slot(i); }
  const T* Row(size_t i) const { return Store.data() + Slot(i); }
  // The whole array, for a stepper that never spreads it (neuron i at i).
  T* Dense() {
    if (Pitch != Lane) throw std::logic_error("a spread neuron array read as a dense one");
    return Store.data();
  }
  const T* Dense() const { return const_cast<NeuronArray*>(this)->Dense(); }
  void Fill(T v) { std::fill(Store.begin(), Store.end(), v); }
  void Fill(size_t first, size_t last, T v) {
    for (size_t i = first; i < last; ++i) (*this)[i] = v;
  }
  // The same values with blocks `pitch` apart (Lane or more), the gaps 0.
  void Spread(uint32_t pitch) {
    NeuronArray<T> to;
    to.Pitch = pitch;
    to.assign(N, T{});
    for (size_t i = 0; i < N; ++i) to[i] = (*this)[i];
    *this = std::move(to);
  }

 private:
  LineVector<T> Store;
  size_t N = 0;
  uint32_t Pitch = Lane;
};
using GnlFloats = NeuronArray<float>;
using GnlInts = NeuronArray<int32_t>;
using GnlBytes = NeuronArray<uint8_t>;
using GnlWords = NeuronArray<uint32_t>;

// Membrane and refractory parameters.
struct MemParGnl {
  GnlFloats Vth;     // threshold, mV
  GnlFloats El;      // leak reversal potential, mV
  GnlFloats g;       // leak conductance Cm / taum, uS
  GnlFloats Cm;      // capacitance, nF
  GnlFloats Vreset;  // reset potential, mV
  GnlFloats dVmax;   // bound on the drive, mV/ms
  GnlInts RfPed;     // refractory length, steps
  GnlInts SpiDy;     // spike emission delay, steps
};

// Hodgkin-Huxley channels.
struct HHParGnl {
  GnlFloats Ek;   // potassium reversal potential, mV
  GnlFloats gk;   // maximal potassium conductance, uS
  GnlFloats Ena;  // sodium reversal potential, mV
  GnlFloats gna;  // maximal sodium conductance, uS
};

// Receptor parameters (ms, mV): decay and reversal potential of each receptor by GnlCol,
// and the NMDA rise.
struct RcpParGnl {
  GnlFloats tst[GnlCol::Receptors];   // tstAMPA, tstGABA, tstNMDA, tstACH, tstGCL
  GnlFloats Vrev[GnlCol::Receptors];  // VrevAMPA, ...
  GnlFloats as;                       // NMDA rise-to-gate rate
  GnlFloats txt;                      // NMDA rise decay, ms
  GnlFloats mg;                       // magnesium of the NMDA block, mM
};

// Short-term plasticity constants (times in ms).
struct StpParGnl {
  GnlFloats pv;    // release fraction taken from D at a spike
  GnlFloats tD;    // recovery of the depression variable D
  GnlFloats aF;    // facilitation gain per unit of calcium
  GnlFloats tF;    // decay of the facilitation variable F
  GnlFloats aCap;  // fast calcium added per spike
  GnlFloats tCap;  // decay of the fast calcium
  GnlFloats aCar;  // residual calcium added per spike
  GnlFloats tCar;  // relaxation of the residual calcium to 2e-5
};

// Long-term plasticity constants.
struct LtpParGnl {
  GnlFloats tLP;     // decay of the plasticity trace, ms
  GnlInts SpiLPDy;   // back-propagation delay, steps
  GnlFloats PosISI;  // potentiation coefficient
  GnlFloats NegISI;  // depression coefficient
};

// Membrane, synaptic input and spike state.
struct MemVarGnl {
  GnlFloats Vm;                       // membrane potential, mV
  GnlFloats Iin;                      // non-synaptic current of the step (noise, HH, gap junctions), nA
  GnlFloats G[GnlCol::Receptors];     // receptor conductances of the step, nS
  GnlFloats Isyn[GnlCol::Receptors];  // synaptic currents of the last membrane evaluation, pA
  GnlInts RfCnt;                      // refractory step counter
  GnlBytes InRf;                      // in the refractory state
  GnlBytes SpiFlag;                   // emits a spike in this step
  // Whether the potential has stayed above threshold since the neuron's last crossing, and
  // the spikes of this repeat emitted so (a second count of one action potential).
  GnlBytes Above;
  GnlWords Recounts;
};

struct HHVarGnl {
  GnlFloats n, m, h;  // potassium activation, sodium activation and inactivation gates
};

struct StpVarGnl {
  GnlFloats D, F, Cap, Car;  // depression, facilitation, fast and residual calcium
};

struct LtpVarGnl {
  GnlFloats LPtrace;  // plasticity trace
  GnlBytes LPPend;    // a back-propagated spike is on its way
  GnlBytes LPBack;    // the back-propagated spike arrives in this step
  GnlInts LPCnt;      // steps since LPPend was set
};

// External random drive and noise current.
struct ExtGnl {
  GnlFloats ExtRate[GnlExt::Count];  // per-step probability of one external event, by GnlExt
  GnlFloats g[GnlExtSyn::Count];     // weight of the external AMPA, GABA, ACh, GluCl input, nS
  GnlFloats s[GnlExtSyn::Count];     // their gating variables
  GnlFloats gExtNMDA, sExtNMDA, xExtNMDA;  // external NMDA weight (nS), gate, rise variable
  GnlBytes NoiseOn;                        // the noise current is active
  GnlFloats NoiseMean, NoiseStddev;        // nA
  GnlFloats NoiseCached;                   // the polar method's second variate
  GnlBytes NoiseFull;                      // whether NoiseCached holds one
  GnlWords Stream[4];                      // every neuron's own stream (Kernel::Stream), word by word
  uint64_t RateEpoch = 0;                  // counts the changes of ExtRate since the build
};

// Synaptic input of a step: one slab per delivery block, each holding column c of every
// neuron contiguously, so that a block adds into memory of its own and a neuron sums its
// slabs in block order.
// With Pitch above Lane, neuron i of a column sits at Slot(i), as in a spread NeuronArray.
struct InputGnl {
  static constexpr uint32_t Lane = NeuronArray<float>::Lane;
  LineVector<float> Store;
  uint32_t Slabs = 0, Neurons = 0;
  uint32_t Stride = 0;  // floats from one column to the next: whole cache lines
  uint32_t Pitch = Lane;
  void Assign(uint32_t slabs, uint32_t neurons) {
    Slabs = slabs;
    Neurons = neurons;
    Stride = Pitch == Lane ? (neurons + 15) / 16 * 16 : static_cast<uint32_t>(NeuronArray<float>::Extent(neurons, Pitch));
    Store.assign(static_cast<size_t>(slabs) * GnlCol::Count * Stride, 0.0f);
  }
  // Blocks `pitch` apart; every input 0.
  void Spread(uint32_t pitch) {
    Pitch = pitch;
    Assign(Slabs, Neurons);
  }
  size_t Slot(size_t i) const { return NeuronArray<float>::SlotAt(i, Pitch); }
  float* Col(uint32_t slab, int col) {
    return Store.data() + (static_cast<size_t>(slab) * GnlCol::Count + static_cast<size_t>(col)) * Stride;
  }
};

// State, parameters and synapse tables of the whole general-model network.
class StateGnl {
 public:
  uint32_t NeuNum = 0;
  uint32_t ActCtr = 0;  // ModelFlag bits of every neuron
  MemParGnl MemPar;
  HHParGnl HHPar;
  RcpParGnl RcpPar;
  StpParGnl StpPar;
  LtpParGnl LtpPar;
  MemVarGnl MemVar;
  HHVarGnl HHVar;
  StpVarGnl StpVar;
  LtpVarGnl LtpVar;
  ExtGnl Ext;
  InputGnl In;
  std::vector<SynTablesGnl> Syn;  // outgoing synapses, per source
  // Gating variables of the linear synapses, source by source, each source's in the
  // order SynFst1, SynFst, SynGlu1, SynGlu (NumberGates).
  LineVector<float> FastGate;
  // The literal step's draws: the simulator's one engine (not owned) and the uniform
  // distribution of the external events.
  std::mt19937* Rng = nullptr;
  std::uniform_real_distribution<float> Uni{0.0f, 1.0f};

  // Every array sized for n neurons at the parameter defaults for step dt; empty tables.
  void Allocate(uint32_t n, float dt);
  // State of a new repeat; clears the input slabs.
  void VarInit();
  // Every neuron's quantities and input columns with blocks `pitch` apart (NeuronArray).
  void Spread(uint32_t pitch);
  // Calls fn on every array indexed by neuron (Allocate sizes them all through it, so an
  // array missing here stays empty).
  template <class Fn>
  void EachArray(Fn&& fn) {
    for (auto* a : {&MemPar.Vth, &MemPar.El, &MemPar.g, &MemPar.Cm, &MemPar.Vreset, &MemPar.dVmax, &HHPar.Ek,
                    &HHPar.gk, &HHPar.Ena, &HHPar.gna, &RcpPar.as, &RcpPar.txt, &RcpPar.mg, &StpPar.pv, &StpPar.tD,
                    &StpPar.aF, &StpPar.tF, &StpPar.aCap, &StpPar.tCap, &StpPar.aCar, &StpPar.tCar, &LtpPar.tLP,
                    &LtpPar.PosISI, &LtpPar.NegISI, &MemVar.Vm, &MemVar.Iin, &HHVar.n, &HHVar.m, &HHVar.h, &StpVar.D,
                    &StpVar.F, &StpVar.Cap, &StpVar.Car, &LtpVar.LPtrace, &Ext.gExtNMDA, &Ext.sExtNMDA,
                    &Ext.xExtNMDA, &Ext.NoiseMean, &Ext.NoiseStddev, &Ext.NoiseCached})
      fn(*a);
    for (int r = 0; r < GnlCol::Receptors; ++r)
      for (GnlFloats* a : {&RcpPar.tst[r], &RcpPar.Vrev[r], &MemVar.G[r], &MemVar.Isyn[r], &Ext.ExtRate[r]}) fn(*a);
    for (int k = 0; k < GnlExtSyn::Count; ++k) {
      fn(Ext.g[k]);
      fn(Ext.s[k]);
    }
    for (GnlInts* a : {&MemPar.RfPed, &MemPar.SpiDy, &LtpPar.SpiLPDy, &MemVar.RfCnt, &LtpVar.LPCnt}) fn(*a);
    for (GnlBytes* a : {&MemVar.InRf, &MemVar.SpiFlag, &MemVar.Above, &LtpVar.LPPend, &LtpVar.LPBack, &Ext.NoiseOn,
                        &Ext.NoiseFull})
      fn(*a);
    fn(MemVar.Recounts);
    for (GnlWords& w : Ext.Stream) fn(w);
  }
  // Gives every linear synapse of the tables its gate in FastGate, in FastGate's order.
  void NumberGates();
  // The network log's report of neuron i.
  void TexInfo(uint32_t i, std::string& out) const;
  // Sets the noise current of neuron i (mean and deviation 0 switch it off).
  void SetNoise(uint32_t i, float mean, float stddev) {
    Ext.NoiseMean[i] = mean;
    Ext.NoiseStddev[i] = stddev;
    Ext.NoiseOn[i] = mean != 0.0f || stddev != 0.0f;
  }
};
