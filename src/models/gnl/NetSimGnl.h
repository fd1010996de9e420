#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Information.h"
#include "core/NetSim.h"
#include "core/PhaseRunner.h"
#include "models/gnl/EqsGnlThd.h"
#include "models/gnl/StateGnl.h"
#include "models/gnl/StepperGnl.h"

// One connection record of a source population towards one target population.
struct IdxSynapse {
  uint32_t Target = 0;        // target population
  uint32_t SynCount = 0;      // connections of each source neuron to it
  float EffFast = 0;          // weight of the fast part, nS
  float EffSlow = 0;          // weight of the NMDA part, nS
  uint16_t ReceptorBits = 0;  // OR of the receptor bits of the blocks towards the target
};

// Kind of synapse a record's receptor bits make.
enum class SynKind { Fast, Slow, Glu, Gap, None };
SynKind KindOfBits(uint16_t bits);
// Fast receptor code of fast bits (0, 1, 11 or 12).
uint8_t FastCodeOfBits(uint16_t bits);

// The general conductance simulator (HH and GNL model codes): the network's state as
// arrays per quantity (StateGnl, in EqsGnlThd::State), every source with its own synapse
// tables. A stepper gives the phases of a step: the event-driven one by
// default, the literal one (every synapse delivered in every step, the external drive
// drawn from the one engine) with Literal.
class NetSimGnl : public NetSim, public EqsGnlThd, public Information {
 public:
  std::vector<TmEvt> NowEvents;       // immediate events
  std::vector<OutCtr> NowOutputs;     // pending output controls
  uint64_t TotalSynapses = 0;   // "total synapses": SynCount of every record
  uint64_t TotalReceptors = 0;  // "total receptors": per neuron, SynCount (twice for glutamate)
  // "-literal": the literal step instead of the event-driven one.
  bool Literal = false;

  NetSimGnl();
  ~NetSimGnl() override;

  void SetPp(int threads, int solver) override;
  void TexInfo(std::string& text) override;

  void DoNowEvt();
  void SInfo(std::string& text) override;
  // Writes the summary, every neuron's report, the events and the outputs with their headers.
  void logDataWrite(const std::string& fileName);

  // Connection records of population p, as SetPp builds them (TotalSynapses grows).
  std::vector<IdxSynapse> ConnectionList(size_t p);
  // Header line of an output control (empty for the types without one).
  void Header(std::string& text, const OutCtr& o);

  // The equations of one step after the events: external drive, activation, spikes.
  // Through StepModels, so that the stepper's spike lists report this step.
  void StepModel() override { StepModels(1); }
  uint32_t StepModels(uint32_t most) override {
    const uint32_t n = Stepper ? Stepper->Batch(most) : 1;
    Runner->RunStep();
    return n;
  }
  void NextComputed() override {
    if (Stepper) Stepper->NextComputed();
  }
  bool ComputesAhead() const override { return Stepper && Stepper->ComputesAhead(); }
  void ApplyEvent(const TmEvt& e) override;
  void RepeatInit() override;
  // Potential (mV) and spike flag of neuron n in the current step.
  float VmOf(uint32_t n) const { return State.MemVar.Vm[n]; }
  bool SpikedNow(uint32_t n) const { return State.MemVar.SpiFlag[n] != 0; }

 protected:
  uint64_t RepeatSteps(bool& endless) override;
  void CollectSpikes(std::vector<uint32_t>& spikes) const override;
  FloatView Potentials(uint32_t p) const override;
  void ModelRecord(OutCtr& o, std::ofstream& out) override;
  void PrepareRun(int threads, int solver) override;
  void WriteNetworkLog(const std::string& fileName) override { logDataWrite(fileName); }
  void RepeatDone() override { WarnRecounts(); }

 private:
  // Parameters and external drive of population p.
  void SetPopulation(size_t p);
  void BuildTables(size_t p, const std::vector<IdxSynapse>& list);
  void ResetExtRates();
  void WarnDefaults() const;
  void WarnRecounts() const;

  std::unique_ptr<PhaseRunner> Runner;  // kept over the repeats
  std::unique_ptr<StepperGnl> Stepper;  // the step's phases, on Runner
};
