#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Information.h"
#include "core/NetSim.h"
#include "core/PhaseRunner.h"
#include "models/lif/EqsGnl2.h"

// The classical LIF simulator: every neuron and every synapse. By default a step is two
// phases of the event-driven step on every worker's share of the neurons. With Literal
// (-literal) one thread steps the network with EqsOne, and more threads run that step as
// seven phases, the external draw serial on worker 0 (one generator fixes the draw
// order) and the rest parallel over each worker's fixed share.
class NetSimGnl2 : public NetSim, public EqsGnl2, public Information {
public:
  std::vector<uint32_t> RepSeeds;  // seed of every repeat
  uint64_t TotSynapses = 0;

  NetSimGnl2();
  ~NetSimGnl2() override;

  void SetPp(int threads, int solver) override;
  void TexInfo(std::string& text) override;
  void SInfo(std::string& text) override;

  void PostSetPp();
  void logDataWrite(const std::string& fileName);
  // Applies one event to every neuron of its population at once.
  void ApplyEvent(const TmEvt& e) override;
  void RepeatInit() override;
  // network.log (or a worm's log) with every section.
  void WriteNetworkLog(const std::string& fileName) override;
  // The equations of one step: EqsOne on one thread, the phases on more.
  void StepModel() override;
  // The network log's text, into a stream or a BlockText (logDataWrite uses the
  // latter; both give the same bytes).
  template <class Out>
  void WriteLog(Out& out);

protected:
  uint64_t RepeatSteps(bool& endless) override;
  void CollectSpikes(std::vector<uint32_t>& spikes) const override;
  FloatView Potentials(uint32_t p) const override;
  void ModelRecord(OutCtr& o, std::ofstream& out) override;
  void BeginRecords() override;
  void PrepareRun(int threads, int solver) override;


private:
  void ChooseSeeds();
  void SetNeuronPars();
  void BuildPerSource();
  void BuildPerSynapse();
  void ResetExtRates();
  // The phase list of a threaded step, made once.
  void MakeRunner();
  // Builds the per-source orderings of the per-synapse lists when an output walks them.
  void BuildOutputOrders();
  template <class Out>
  void WriteLegend(Out& out, const OutCtr& o);

  std::unique_ptr<PhaseRunner> Runner;  // workers of a threaded run, kept over the repeats
};
