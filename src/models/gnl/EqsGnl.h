#pragma once
#include <cstdint>

#include "models/gnl/NeuronGnl.h"
#include "core/Solver.h"

// Integrator of the general conductance model: one per worker. Activation advances a
// neuron's external drive, channels and membrane; Spike advances its outgoing synapses,
// delivers their conductances into the worker's input slot of every target, exchanges
// gap-junction currents and applies short- and long-term plasticity.
// Aligned to a cache line: the workers' integrators lie side by side and are written constantly.
class alignas(64) EqsGnl {
 public:
  NeuronGnl* Cur = nullptr;      // the neuron being processed
  NeuronGnl* Neu = nullptr;      // first neuron of the simulator's array
  int32_t Solver = 0;            // 0 accurate (RK4), 1 moderate (Heun), 2 rough (Euler)
  float Dt = 0.0001f;            // time step, ms
  uint32_t NSlot = 1;            // input slots of every neuron
  float Vsh = 0;                 // Vm + 70 of the neuron being processed, mV
  float Alpha = 0, Beta = 0;     // opening and closing rate of the gate being integrated, 1/ms
  float G[5] = {0, 0, 0, 0, 0};  // the neuron's conductances of this step, summed over its slots, nS

  // Full update of neuron i (external drive included) with the solver of Solver.
  void Activation(unsigned i);
  // The update without the external drive, for a caller that has run BgInit already.
  template <class S>
  void Integrate(unsigned i);
  void Spike(unsigned slot, unsigned i);
  template <class S>
  void SpikeT(unsigned slot, unsigned i);

  // Sums the input slots of Cur into G and adds the gap-junction current to Iin.
  void SumInputs();
  // dVm/dt of Cur at V (mV/ms) with the conductances in G, bounded by dVmax; stores Isyn.
  float MemPot(float V);

  void VmRK4() { Membrane<Ode::RK4>(); }
  void VmIpv() { Membrane<Ode::Heun>(); }
  void VmEul() { Membrane<Ode::Euler>(); }
  float IHHRK4() { return IHH<Ode::RK4>(); }
  float IHHIpv() { return IHH<Ode::Heun>(); }
  float IHHEul() { return IHH<Ode::Euler>(); }
  void stpRK4() { Stp<Ode::RK4>(); }
  void stpIpv() { Stp<Ode::Heun>(); }
  void stpEul() { Stp<Ode::Euler>(); }
  void ltpRK4() { Ltp<Ode::RK4>(); }
  void ltpIpv() { Ltp<Ode::Heun>(); }
  void ltpEul() { Ltp<Ode::Euler>(); }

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
  float FD(float D) const { return (1.0f - D) / Cur->tD; }
  float FF(float F) const { return Cur->aF * (Cur->Cap + Cur->Car) * (1.0f - F) - F / Cur->tF; }
  float FCap(float Cap) const { return -Cap / Cur->tCap; }
  float FCar(float Car) const { return (2e-5f - Car) / Cur->tCar; }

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
