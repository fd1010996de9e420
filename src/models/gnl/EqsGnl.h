#pragma once
#include <cstdint>

#include "core/Solver.h"
#include "models/gnl/StateGnl.h"

// Integrator of the general conductance model on the network's state: one per worker.
// Activation advances a neuron's external drive, channels and membrane; Spike advances its
// outgoing synapses, delivers their conductances into the worker's input slab of every
// target, exchanges gap-junction currents and applies short- and long-term plasticity.
// Aligned to a cache line: the workers' integrators lie side by side and are written constantly.
class alignas(64) EqsGnl {
 public:
  StateGnl* St = nullptr;        // the network's state
  uint32_t Cur = 0;              // the neuron being processed
  int32_t Solver = 0;            // 0 accurate (RK4), 1 moderate (Heun), 2 rough (Euler)
  float Dt = 0.0001f;            // time step, ms
  uint32_t NSlot = 1;            // input slabs
  float Vsh = 0;                 // Vm + 70 of the neuron being processed, mV
  float Alpha = 0, Beta = 0;     // opening and closing rate of the gate being integrated, 1/ms

  // Full update of neuron i (external drive included) with the solver of Solver.
  void Activation(unsigned i);
  // The update without the external drive, for a caller that has run BgInit already.
  template <class S>
  void Integrate(unsigned i);
  void Spike(unsigned slot, unsigned i);
  template <class S>
  void SpikeT(unsigned slot, unsigned i);
  // External events and noise of neuron i in this step, from the state's one engine.
  void BgInit(unsigned i);

  // Sums the input slabs of Cur into its conductances of the step and adds the
  // gap-junction current to its Iin.
  void SumInputs();
  // dVm/dt of Cur at V (mV/ms) with its conductances of the step, bounded by dVmax; stores Isyn.
  float MemPot(float V);

  // Gating rates at Vsh, 1/ms. An and Am take their limits 0.1 and 1 where the formula
  // divides zero by zero.
  float An() const;
  float Bn() const;
  float Am() const;
  float Bm() const;
  float Ah() const;
  float Bh() const;
  float dx(float x) const { return (1.0f - x) * Alpha - x * Beta; }

  void firing();
  void BackProp();

  static float FFst(float s, float tau) { return -s / tau; }
  static float Fst(float s, float tst, float x, float as) { return as * x * (1.0f - s) - s / tst; }

  // Membrane update of Cur: integration decision, threshold, refractory step, trace,
  // clearing of the step's inputs.
  template <class S>
  void Membrane();
  template <class S>
  float IHH();
  template <class S>
  void Stp();
  template <class S>
  void Ltp();
  // The LTP weight rule of Cur's outgoing synapses.
  void LtpWeights();
};

#include "models/gnl/EqsGnl.inl"
