#pragma once
#include <cstdint>
#include <vector>

#include "core/Solver.h"
#include "models/gp4/Neuron_gp4.h"

// Solver codes of the command line, shared by every model.
namespace Gp4Solver = Solver;

// The summed recurrent conductance that one connection produced in the last spike phase.
struct DriveSlot {
  float AMPA = 0.0f;  // S
  float GABA = 0.0f;
  float NMDA = 0.0f;
};

// Which populations feed which, built once from the connection tables. Each source
// writes only its own slots in the spike phase; each target sums its incoming slots in
// source-population order at the start of its activation, and pulls its gap currents in
// the same order, so the sums do not depend on how populations are spread over threads.
struct Gp4Wiring {
  struct DriveIn {
    uint32_t Slot;
    bool AMPA, GABA, NMDA;
  };
  struct GapIn {
    uint32_t Source;  // source population
    float G;          // GAP_MeanG, S
  };
  std::vector<uint32_t> FirstSlot;            // per source population: slot of its first connection
  std::vector<DriveSlot> Slots;               // one per connection
  std::vector<std::vector<DriveIn>> Drives;   // per target population, in source order
  std::vector<std::vector<GapIn>> Gaps;       // per target population, in source order

  void Build(const std::vector<Neuron_gp4>& pops);
  // Forgets the contributions of the last step (a new repeat starts from zero drives).
  void ClearSlots();
};

// Advances one population by one step of 1e-4 s: the activation phase (external gating,
// synaptic current, membrane, threshold, refractoriness) and the spike phase (gating of
// its outgoing connections, gap currents into it). One integrator per worker thread.
class EqsLIF_gp4 {
public:
  static constexpr float H = 1e-4f;  // fixed time step, s

  EqsLIF_gp4(std::vector<Neuron_gp4>& pops, Gp4Wiring& wiring, int32_t solver)
      : Pops(&pops), Wiring(&wiring), Solver(solver) {}

  void Activation(uint32_t k);
  void Spike(uint32_t k);

  // Refractory step of one neuron; resetMv is 0.001 * Vreset.
  static void firing(NeuVar& n, const NeuPar_gp& par, float resetV) {
    if (n.RfCnt < par.RfPed) {
      n.V = n.RfCnt == 0 ? 0.0f : resetV;
      n.Spike = n.RfCnt == par.SpiDy;
      ++n.RfCnt;
    } else {
      n.RfCnt = 0;
      n.Refractory = false;
      n.Spike = false;
    }
  }

  // One step of dy/dt = f(y) with solver S (0 Runge-Kutta, 1 Heun, 2 Euler).
  template <int S, class F>
  static float Step(float y, F f) {
    return Solver::Step<S>(y, H, f);
  }
  // One step of the decay ds/dt = -s / tau.
  template <int S>
  static float Decay(float s, float tau) {
    return Step<S>(s, [tau](float x) { return -x / tau; });
  }

private:
  template <int S>
  void ActivationT(Neuron_gp4& p, uint32_t k);
  template <int S>
  void SpikeT(Neuron_gp4& p, uint32_t k);

  std::vector<Neuron_gp4>* Pops;
  Gp4Wiring* Wiring;
  int32_t Solver;
};
