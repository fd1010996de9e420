#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/Information.h"
#include "stimulus/NeuPar.h"

// Columns of a neuron's input slot: the five receptor conductances (nS) and the
// gap-junction current (nA), in the model's fixed receptor order.
namespace GnlCol {
constexpr int AMPA = 0, GABA = 1, NMDA = 2, ACH = 3, GCL = 4, GAP = 5, Count = 6;
}

// Index of each receptor in StiExt3::ExtRate.
namespace GnlExt {
constexpr int AMPA = 0, GABA = 1, NMDA = 2, ACH = 3, GCL = 4, Count = 5;
}

// Index of each receptor in StiExt3::ExtSyn (NMDA has its own fields).
namespace GnlExtSyn {
constexpr int AMPA = 0, GABA = 1, ACH = 2, GCL = 3, Count = 4;
}

// Weight and gating variable of one external input.
struct ExtPair {
  float g = 0;  // weight, nS
  float s = 0;  // gating variable
};

// External random drive and noise current of one neuron.
template <class RV1, class RV2>
struct StiExt3 {
  std::mt19937* Rng = nullptr;                        // engine of every draw of this neuron, not owned
  std::normal_distribution<float> Noise{0.0f, 0.0f};  // noise current, nA
  std::uniform_real_distribution<float> Uni{0.0f, 1.0f};
  bool NoiseOn = false;                            // the noise current is active
  RV1 ExtRate{};                                   // per-step probability of one external event, per receptor
  RV2 ExtSyn{};                                    // external AMPA, GABA, ACh, GluCl input
  float gExtNMDA = 0, sExtNMDA = 0, xExtNMDA = 0;  // external NMDA weight (nS), gate, rise variable
};

struct ExtRates {
  float v[GnlExt::Count] = {0, 0, 0, 0, 0};
  float& operator[](int k) { return v[k]; }
  float operator[](int k) const { return v[k]; }
};
struct ExtSyns {
  ExtPair v[GnlExtSyn::Count];
  ExtPair& operator[](int k) { return v[k]; }
  const ExtPair& operator[](int k) const { return v[k]; }
};

// Hodgkin-Huxley channels.
struct ParHH {
  float Ek = -82;   // potassium reversal potential, mV
  float gk = 36;    // maximal potassium conductance, uS
  float Ena = 45;   // sodium reversal potential, mV
  float gna = 120;  // maximal sodium conductance, uS
};

// Short-term plasticity constants (times in ms).
struct ParStp {
  float pv = 0.6f;        // release fraction taken from D at a spike
  float tD = 300;         // recovery of the depression variable D
  float aF = 3.5e-12f;    // facilitation gain per unit of calcium
  float tF = 7000;        // decay of the facilitation variable F
  float aCap = 0.00025f;  // fast calcium added per spike
  float tCap = 2;         // decay of the fast calcium
  float aCar = 1e-7f;     // residual calcium added per spike
  float tCar = 2000;      // relaxation of the residual calcium to 2e-5
};

// Long-term plasticity constants.
struct ParLP {
  float tLP = 50;        // decay of the plasticity trace, ms
  int32_t SpiLPDy = 0;   // back-propagation delay, steps
  float PosISI = 1e-5f;  // potentiation coefficient
  float NegISI = 1e-5f;  // depression coefficient
};

struct VarBase {
  float Iin = 0;  // non-synaptic current of the step (noise, HH, gap junctions), nA
  float Vm = 0;   // membrane potential, mV
};

struct VarLIF {
  int32_t RfCnt = 0;     // refractory step counter
  bool InRf = false;     // in the refractory state
  bool SpiFlag = false;  // emits a spike in this step
};

struct VarHH {
  float n = 0, m = 0, h = 0;  // potassium activation, sodium activation and inactivation gates
};

struct VarStp {
  float D = 1, F = 1, Cap = 0, Car = 0;  // depression, facilitation, fast and residual calcium
};

struct VarLP {
  float LPtrace = 0;    // plasticity trace
  bool LPPend = false;  // a back-propagated spike is on its way
  bool LPBack = false;  // the back-propagated spike arrives in this step
  int32_t LPCnt = 0;    // steps since LPPend was set
};

// Receptor parameters (ms, mV).
template <class RP1, class RP2>
struct NeuRepPar {
  float tstAMPA = 2, VrevAMPA = 0;
  float tstGABA = 2, VrevGABA = -90;
  float tstNMDA = 100, VrevNMDA = 0, as = 0.6332f, txt = 2,
        mg = 1;  // decay, reversal, rise-to-gate rate, rise, Mg (mM)
  float tstACH = 20, VrevACH = 0;
  float tstGCL = 2, VrevGCL = -90;
};

// Outgoing synapses. Single entries have one target each; a group shares one
// presynaptic state among its targets (ascending), with one weight per target under
// LTP and one weight for all otherwise.
struct FstEntry {
  uint32_t PosID = 0;  // target neuron
  float g = 0;         // weight, nS
  float s = 0;         // gating variable
};
struct SloEntry {
  uint32_t PosID = 0;
  float g = 0;
  float x = 0;  // rise variable
  float s = 0;
};
struct GluEntry {
  uint32_t PosID = 0;
  float gFast = 0, sFast = 0;     // AMPA part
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
  float s = 0;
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
  float sFast = 0;
  std::vector<float> gSlow;
  float x = 0, s = 0;
};
struct CndGroup {
  uint32_t PosNum = 0;
  std::vector<uint32_t> PosID;
  std::vector<float> g;
};

// One neuron of the general conductance model.
class NeuronGnl : public Information,
                  public StiExt3<ExtRates, ExtSyns>,
                  public ParBase,
                  public ParLIF,
                  public ParHH,
                  public ParStp,
                  public ParLP,
                  public VarBase,
                  public VarLIF,
                  public VarHH,
                  public VarStp,
                  public VarLP,
                  public NeuRepPar<float, float> {
 public:
  // Input slots: slot k of this neuron is Slots + k * SlotStride, GnlCol::Count floats.
  // The simulator owns the storage (one slab per slot, so workers never share a line).
  float* Slots = nullptr;
  size_t SlotStride = 0;
  uint32_t ActCtr = 0;              // ModelFlag bits
  float Isyn[5] = {0, 0, 0, 0, 0};  // synaptic currents of the last membrane evaluation, pA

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

  // Spikes of this repeat emitted while the potential had stayed above threshold since
  // the neuron's previous crossing (a second count of one action potential).
  uint32_t Recounts = 0;
  bool AboveSinceCrossing = false;

  NeuronGnl() { ParInit(0.0001f); }

  // Parameter defaults for step dt; empties the synapse tables.
  void ParInit(float dt);
  // External events and noise of one step.
  void BgInit(float dt);
  // State of a new repeat; clears input slots 0 .. nslots-1.
  void VarInit(unsigned nslots);
  void TexInfo(std::string& out) override;

  float* Slot(unsigned k) { return Slots + k * SlotStride; }
};
