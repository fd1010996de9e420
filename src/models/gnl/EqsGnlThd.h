#pragma once
#include <cstdint>
#include <random>
#include <vector>

#include "models/gnl/EqsGnl.h"

// Worker side of the general simulator: the network's state, the integrators, the neuron
// ranges of the two phases and the engine of every random draw.
//
// Synaptic input goes into one input slab per delivery block (StateGnl::In). The spike phase is cut
// into NSlot blocks of equal estimated cost whatever the thread count, each worker takes
// whole blocks, and a neuron sums its slabs in block order: the sums, and so every
// output, are the same for 1 to DeliveryBlocks threads.
class EqsGnlThd {
 public:
  static constexpr uint32_t DeliveryBlocks = 8;

  int32_t Solver = 0;               // solver code
  float Dt = 0.0001f;               // time step, ms
  uint32_t NThreads = 1;            // workers
  uint32_t NSlot = 1;               // input slabs = delivery blocks
  std::vector<EqsGnl> Eqs;          // one integrator per worker
  std::vector<uint32_t> ActBounds;  // end of each worker's neuron range, activation phase
  std::vector<uint32_t> SpiBounds;  // end of each delivery block's neuron range, spike phase
  std::vector<uint32_t> BlockEnd;   // end of each worker's block range
  std::mt19937 Engine;              // every draw of construction and run (seed 5489 until set)
  StateGnl State;                   // every neuron's state, parameters and synapse tables

  // Membrane updates of worker k over [start, end); the external drive has been drawn.
  template <class S>
  void RunAct(unsigned k, unsigned start, unsigned end) {
    for (unsigned i = start; i < end; ++i) Eqs[k].Integrate<S>(i);
  }
  // Spike phase of worker k: its whole delivery blocks, each into its own slab.
  template <class S>
  void RunSpi(unsigned k) {
    const uint32_t firstBlock = k == 0 ? 0 : BlockEnd[k - 1];
    for (uint32_t b = firstBlock; b < BlockEnd[k]; ++b) {
      const uint32_t start = b == 0 ? 0 : SpiBounds[b - 1];
      for (uint32_t i = start; i < SpiBounds[b]; ++i) Eqs[k].SpikeT<S>(b, i);
    }
  }
  unsigned ActStart(unsigned k) const { return k == 0 ? 0 : ActBounds[k - 1]; }
};
