#pragma once
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/Information.h"
#include "core/NetSim.h"
#include "core/PhaseRunner.h"
#include "models/gp4/EqsLIF_gp4.h"
#include "models/gp4/Neuron_gp4.h"

// The simulator of the LIF_GP4 model: one Neuron_gp4 per configured population, stepped
// in fixed steps of 1e-4 s until the last protocol event. Each worker takes a fixed range
// of populations: activation, then spikes; with gap junctions all activations end before
// any spike phase starts.
class NetSim_gp4 : public NetSim, public Information {
public:
  std::vector<Neuron_gp4> Pops;        // same index as the configuration
  uint32_t TotalSynapses = 0;          // connections: one per source and distinct target
  uint32_t TotalReceptors = 0;         // three per neuron
  int32_t Solver = 1;                  // solver code given to RunInit
  // Populations, after SetPp, in the form the integrators share.
  Gp4Wiring Wiring;

  NetSim_gp4();
  ~NetSim_gp4() override;

  void SetPp(int threads, int solver) override;
  void TexInfo(std::string& text) override;
  void SInfo(std::string& text) override;

  // Steps of a repeat: floor(last event time / 1e-4); 0 without events or for a run
  // that would not end (explained once on standard error).
  int32_t RunSteps();
  // Start of a repeat: neuron states, drives and external gating reset, the configured
  // external rates restored, noise off; connection gating and engines carry over.
  void RepeatInit() override;
  // One step of the equations on the workers (one phase, or two with gap junctions),
  // without events or outputs.
  void StepPhases() {
    Runner->RunStep();
    Wiring.EndStep();
  }
  // Brings every connection's links up to date (the step integrates link gatings that
  // evolve alike once, see Gp4Wiring); the gating record does this for what it writes.
  void SyncLinks() { Wiring.CopyFollowers(Pops); }
  // Output-format header of a GatingVariable output.
  void GatingHeader(const OutCtr& o, std::ostream& out) const;

protected:
  uint64_t RepeatSteps(bool& endless) override;
  void ApplyEvent(const TmEvt& e) override;
  void StepModel() override { StepPhases(); }
  void CollectSpikes(std::vector<uint32_t>& spikes) const override;
  FloatView Potentials(uint32_t p) const override;
  void ModelRecord(OutCtr& o, std::ofstream& out) override;
  void BeginRecords() override;
  void PrepareRun(int threads, int solver) override;
  void WriteNetworkLog(const std::string& fileName) override;

private:
  void GatingRecord(const OutCtr& o, OutText& out);
  // Integrator `worker` runs `body` on each population of its share.
  template <void (EqsLIF_gp4::*Body)(uint32_t)>
  void Phase(int worker);
  // Both halves of the step for each population of the worker's share.
  void WholeStep(int worker);

  std::vector<EqsLIF_gp4> Integrators;  // one per worker
  std::vector<uint32_t> ShareEnds;      // worker w takes populations [ShareStart(w), ShareEnds[w])
  uint32_t ShareStart(int w) const { return w == 0 ? 0 : ShareEnds[static_cast<size_t>(w) - 1]; }
  std::unique_ptr<PhaseRunner> Runner;
  bool RunLengthExplained = false;
  OutText LinkText;  // the link gating part of a gating record
};
