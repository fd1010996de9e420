#pragma once
#include <cstdint>
#include <string>

#include "core/Information.h"

// Synaptic current kinds of a classical LIF neuron, in the order of Isyn and Gsyn.
namespace RcpKind {
constexpr int AMPA = 0, GABA = 1, NMDA = 2, ACH = 3, GCL = 4, Count = 5;
}

// One neuron of the classical LIF network: its flag word and last synaptic currents.
// Every other per-neuron quantity lives in the flat arrays of EqsGnl2.
class NeuronGnl2 : public Information {
public:
  uint32_t ActCtr = 0;                     // ModelFlags at build time (LTP bit switches the trace on)
  float Isyn[RcpKind::Count] = {0, 0, 0, 0, 0};  // pA, last integrated step: AMPA, GABA, NMDA, ACH, GCL

  void TexInfo(std::string& text) override;
};
