#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Information.h"
#include "core/NetSim.h"
#include "core/WorkerPool.h"
#include "models/gnl/EqsGnlThd.h"
#include "models/gnl/NeuronGnl.h"
#include "models/lif/OutText.h"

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

// The general conductance simulator (HH and GNL model codes): every neuron with its
// own synapse tables, stepped in two phases by a persistent pool of workers.
class NetSimGnl : public NetSim, public EqsGnlThd, public Information {
 public:
  std::vector<TmEvt> NowEvents;       // immediate events
  std::vector<OutCtr> NowOutputs;     // pending output controls
  std::vector<NeuronGnl> Neurons;     // all neurons, population by population
  std::vector<uint32_t> FirstNeuron;  // first neuron of each population
  uint32_t TotalNeurons = 0;
  uint64_t TotalSynapses = 0;   // "total synapses": SynCount of every record
  uint64_t TotalReceptors = 0;  // "total receptors": per neuron, SynCount (twice for glutamate)
  uint64_t StepCount = 0;       // steps done in this repeat
  uint32_t StepsPerMs = 1;
  OutText Txt;  // staging buffer of the records

  NetSimGnl();
  ~NetSimGnl() override;

  void DoEvt() override;
  void SetPp(int threads, int solver) override;
  void RunInit(int threads, int solver) override;
  void Run() override;
  void FileOut() override;
  void TexInfo(std::string& text) override;

  void DoNowEvt();
  void SInfo(std::string& text);
  // Writes the summary, every neuron's report, the events and the outputs with their headers.
  void logDataWrite(const std::string& fileName);

  // Connection records of population p, as SetPp builds them (TotalSynapses grows).
  std::vector<IdxSynapse> ConnectionList(size_t p);
  uint32_t PopSize(size_t p) const { return ConfSta[p].N > 0 ? static_cast<uint32_t>(ConfSta[p].N) : 0u; }
  // Header line of an output control (empty for the types without one).
  void Header(std::string& text, const OutCtr& o);

  // Run plumbing, the thread driver: one step after the events (external drive on this
  // thread, then the activation and the spike phase on the pool).
  void Step();

 private:
  void SetNeuron(NeuronGnl& nu, size_t p);
  void BuildTables(size_t p, const std::vector<IdxSynapse>& list);
  void ApplyEvent(const TmEvt& e);
  void ResetExtRates();
  void WarnDefaults() const;
  void WarnRecounts() const;

  // Run plumbing: the worker pool, kept over the repeats.
  std::unique_ptr<WorkerPool> Pool;
};
