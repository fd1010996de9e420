#pragma once
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/Information.h"
#include "core/NetSim.h"
#include "core/SpinBarrier.h"
#include "core/WorkerPool.h"
#include "models/lif/EqsGnl2.h"
#include "models/lif/OutText.h"

// The classical LIF simulator: every neuron and every synapse, on one thread or on a
// pool of workers that meet at barriers inside each step.
class NetSimGnl2 : public NetSim, public EqsGnl2, public Information {
public:
  std::vector<uint32_t> RepSeeds;  // seed of every repeat
  std::vector<uint32_t> FirstNeu;  // first neuron of every population
  uint32_t TotNeurons = 0;
  uint64_t TotSynapses = 0;
  uint64_t TotalSteps = 0;         // steps of one repeat
  bool Infinite = false;           // the last event has no time limit
  unsigned PrintIntv = 1;          // steps between progress lines (100 ms)
  int StepsPerMs = 1;
  uint64_t StepIdx = 0;            // current step within the repeat
  OutText OutBuf;

  NetSimGnl2() = default;
  ~NetSimGnl2() override;

  void DoEvt() override;
  void SetPp(int threads, int solver) override;
  void RunInit(int threads, int solver) override;
  void Run() override;
  void FileOut() override;
  void TexInfo(std::string& text) override;

  void PostSetPp();
  void SimOne();
  void SimThd(int a);

  void SInfo(std::string& text);
  void logDataWrite(const std::string& fileName);
  // The network log's text, into a stream or a BlockText (logDataWrite uses the
  // latter; both give the same bytes).
  template <class Out>
  void WriteLog(Out& out);

  // Size of population p (a negative size counts as empty).
  uint32_t PopSize(size_t p) const { return ConfSta[p].N > 0 ? static_cast<uint32_t>(ConfSta[p].N) : 0u; }

private:
  void ChooseSeeds();
  void SetNeuronPars();
  void BuildPerSource();
  void BuildPerSynapse();
  void ResetExtRates();
  void ApplyEvent(const TmEvt& e);
  void StepStart(uint64_t s);
  void Progress(uint64_t s);
  // Builds the per-source orderings of the per-synapse lists when an output walks them.
  void BuildOutputOrders();
  template <class Out>
  void WriteLegend(Out& out, const OutCtr& o);

  int64_t t1 = 0, t2 = 0;               // system clock, ns: start of the repeat, last progress line
  std::unique_ptr<WorkerPool> Pool;     // workers of a threaded run, kept over the repeats
  std::unique_ptr<SpinBarrier> Barrier; // the eight meeting points of a threaded step
  bool StopRun = false;                 // set by worker 0 before the first barrier of a step
  std::exception_ptr Failure;           // an error of worker 0's serial work
};
