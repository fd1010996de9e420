#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ConfRecords.h"
#include "core/OutCtr.h"
#include "core/TmEvt.h"

// What a network will take in memory, from its configuration alone, before anything is
// built: so that a network too large for the machine is refused with its size instead of
// failing after minutes of building, and a failure can say which part was too large.
// Bytes per neuron and per synapse are measured peaks of each model (tools/memory-check.sh
// compares the estimate with the peak of real runs).
struct MemoryEstimate {
  double Neurons = 0;   // per-neuron state and parameters, bytes
  double Synapses = 0;  // synapse records and their indexes
  double Outputs = 0;   // firing-rate rings and the staging text of the records
  bool Known = false;   // computed (a daemon's worm has none)
  int Processes = 1;    // the estimate is of one of this many processes

  double Total() const { return Neurons + Synapses + Outputs; }
};

namespace MemoryModel {
enum Kind { Gp4, Gnl, Lif };
}

struct MemoryInputs {
  MemoryModel::Kind Model = MemoryModel::Gp4;
  bool Literal = false;  // classical LIF: the step that sums every synapse
  bool LTP = false;      // general model: one weight per synapse
  int Threads = 1;
  // Processes the classical LIF network is spread over: each keeps the synapses of its
  // own targets and the per-source records of every source (their rows only in part).
  int Processes = 1;
};

// The memory of one process (of in.Processes).
MemoryEstimate EstimateMemory(const MemoryInputs& in, const NetConfig& config, const std::vector<OutCtr>& outputs,
                              const std::vector<TmEvt>& events);

// Memory this process may use: the physical memory, or a smaller control-group limit;
// 0 when unknown.
double MachineMemory();

// "3.5 GiB": bytes with three significant digits in binary units.
std::string MemoryText(double bytes);
// "about 3.5 GiB: synapse records 3.4 GiB (the largest part), neurons 80 MiB, output
// buffers 1.2 KiB", the parts from the largest.
std::string MemoryDescription(const MemoryEstimate& m);
// The line of standard output after the summary: "memory estimate: about ...\n" (with
// " in each of its 4 processes" when spread), or "" when not known.
std::string MemoryLine(const MemoryEstimate& m);
