#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Information.h"
#include "core/NetSim.h"
#include "core/PhaseRunner.h"
#include "models/lif/EqsGnl2.h"
#include "models/lif/StepperGnl2.h"

// The classical LIF simulator: every neuron and every synapse. Its stepper (StepperGnl2.h)
// computes a step on the network's one state: the event-driven step by default, the
// literal one with Literal (-literal).
class NetSimGnl2 : public NetSim, public EqsGnl2, public Information {
public:
  std::vector<uint32_t> RepSeeds;  // seed of every repeat
  uint64_t TotSynapses = 0;
  // "-literal": every synapse summed in every step and the external input drawn from one
  // generator on one thread, instead of the event-driven step; set before SetPp.
  bool Literal = false;
  // The network drawn from the one generator, source after source (always with Literal), instead of
  // from a stream per source on every worker; set before SetPp (tests set it apart from
  // Literal, to step one network both ways).
  bool SerialBuild = false;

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
  // The stepper's phases of one step.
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
  void GatherRecords() override;
  void PrepareRun(int threads, int solver) override;
  bool StopNow() const override;


private:
  void ChooseSeeds();
  // This process's neurons when the run is spread over processes.
  void Partition();
  void SetNeuronPars();
  void BuildPerSource();
  void BuildPerSynapse();
  // Entry `at` of the per-synapse table of a table kind (a fast kind, NMDA or gap junction).
  void SetSingle(int kind, size_t at, uint32_t pre, uint32_t pos, double g);
  // The per-source and per-synapse tables, each source's targets from its own stream.
  void BuildByStreams();
  // The per-source tables' rows or by-target order from their targets and offsets.
  void FinishPerSource(std::vector<uint32_t>* targets, std::vector<size_t>* offsets);
  void ResetExtRates();
  // The stepper and its phase list, made once.
  void MakeRunner();
  // Builds the per-source orderings of the per-synapse lists when an output walks them.
  void BuildOutputOrders();
  template <class Out>
  void WriteLegend(Out& out, const OutCtr& o);
  template <class Out>
  void SpreadSynapses(Out& out);
  // One per-synapse entry of an output's listed sources, in the output's order.
  struct ListedEntry {
    uint32_t Pos, Kind, PosID, Pre;  // listed place of the source, FastKind (Count: NMDA), target, source
    float A, B;                      // gating: s, or NMDA's xt and st
    double G;                        // weight
  };
  // The entries of o's listed sources (spread over processes: every process's, on the
  // writer; a collective).
  void ListedEntries(const OutCtr& o, std::vector<ListedEntry>& out) const;
  const std::vector<ListedEntry>& RecordEntries(const OutCtr& o);
  std::vector<std::vector<ListedEntry>> Gathered;  // per output, the step's gathered entries
  std::vector<ListedEntry> Scratch;

  std::unique_ptr<StepperGnl2> Stepper;
  std::unique_ptr<PhaseRunner> Runner;  // workers of the run, kept over the repeats; holds the stepper's phases
};
