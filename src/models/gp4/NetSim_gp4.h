#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "core/Information.h"
#include "core/NetSim.h"
#include "models/gp4/EqsLIF_gp4.h"
#include "models/gp4/EqsThd.h"
#include "models/gp4/Neuron_gp4.h"

// The simulator of the LIF_GP4 model: one Neuron_gp4 per configured population, stepped
// in fixed steps of 1e-4 s until the last protocol event.
class NetSim_gp4 : public NetSim, public Information, public EqsThd<EqsLIF_gp4, Neuron_gp4> {
public:
  std::vector<Neuron_gp4> Pops;        // same index as the configuration
  int32_t StepCount = 0;               // steps done in the current repeat
  std::vector<uint32_t> FirstNeuron;   // global number of each population's first neuron
  uint32_t TotalNeurons = 0;
  uint32_t TotalSynapses = 0;          // connections: one per source and distinct target
  uint32_t TotalReceptors = 0;         // three per neuron

  NetSim_gp4();
  ~NetSim_gp4() override;

  void DoEvt() override;
  void SetPp(int threads, int solver) override;
  void RunInit(int threads, int solver) override;
  void Run() override;
  void FileOut() override;
  void TexInfo(std::string& text) override;

  // The one-line simulator summary.
  void SInfo(std::string& text) const;
  // Steps of a repeat: floor(last event time / 1e-4); 0 without events or for a run
  // that would not end (explained once on standard error).
  int32_t RunSteps();
  // Start of a repeat: neuron states, drives and external gating reset, the configured
  // external rates restored, noise off; connection gating and engines carry over.
  void RepeatInit();
  // One step of both phases on the workers, without events or outputs.
  void StepPhases() {
    ActivationPhase();
    SpikePhase();
  }
  // Output-format header of a GatingVariable output.
  void GatingHeader(const OutCtr& o, std::ostream& out) const;
  // Populations, after SetPp, in the form the integrators share.
  Gp4Wiring Wiring;

private:
  void GatingRecord(const OutCtr& o, std::ostream& out) const;
  void RateRecord(OutCtr& o, std::ostream& out);
  bool RunLengthExplained = false;
};
