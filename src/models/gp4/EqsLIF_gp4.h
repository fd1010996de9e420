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
  // One receptor's link gating of one connection. Link gatings of one source that bump
  // alike, decay with the same time constant and hold the same values evolve identically,
  // so only the first of them (the leader) is integrated; the others (followers) take its
  // sum, and their links take its values only when someone reads them (CopyFollowers).
  struct LinkGate {
    uint32_t Con;     // connection of the source
    uint8_t Field;    // 0 AMPA, 1 GABA, 2 NMDA
    int32_t Leader;   // index of the leading gate of the same source, -1: this one leads
  };
  std::vector<uint32_t> FirstSlot;            // per source population: slot of its first connection
  std::vector<DriveSlot> Slots;               // one per connection, written by this step's spike phase
  std::vector<DriveSlot> Last;                // the last step's, read by this step's activation
  bool HasGaps = false;                       // some connection is a gap junction
  std::vector<std::vector<DriveIn>> Drives;   // per target population, in source order
  std::vector<std::vector<GapIn>> Gaps;       // per target population, in source order
  std::vector<std::vector<LinkGate>> Gates;   // per source population, connection order, then AMPA, GABA, NMDA

  bool ShareLinks = true;  // false: every link gating is integrated on its own

  // Plans the network; first brings the links of the last plan's followers up to date.
  void Build(std::vector<Neuron_gp4>& pops);
  // Gives the followers' links their leaders' values: those of the connections into
  // population `target`, or of all connections.
  void CopyFollowers(std::vector<Neuron_gp4>& pops, uint32_t target) const;
  void CopyFollowers(std::vector<Neuron_gp4>& pops) const;
  // Forgets the contributions of the last step (a new repeat starts from zero drives).
  void ClearSlots();
  // After every step: what the spike phase wrote feeds the next activation. With the two
  // halves apart, a population's spike phase never writes what another's activation of
  // the same step reads, so without gap junctions both run in one phase.
  void EndStep() { Slots.swap(Last); }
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

  // One step of dy/dt = f(y) with solver S (0 Runge-Kutta, 1 Heun, 2 Euler); y is a
  // float or a vector of floats, each lane stepped alike.
  template <int S, class T, class F>
  static T Step(T y, F f) {
    return Solver::Step<S>(y, H, f);
  }
  // One step of the decay ds/dt = -s / tau.
  template <int S, class T>
  static T Decay(T s, float tau) {
    return Step<S>(s, [tau](T x) { return -x / tau; });
  }

private:
  template <int S>
  void ActivationT(Neuron_gp4& p, uint32_t k);
  template <int S>
  void SpikeT(Neuron_gp4& p, uint32_t k);

  std::vector<Neuron_gp4>* Pops;
  Gp4Wiring* Wiring;
  int32_t Solver;
  // Working arrays, grown to the largest population seen and kept.
  std::vector<uint32_t> Raw;    // the step's engine outputs for the receptors: AMPA, GABA, NMDA, n each
  std::vector<float> Draws;     // their uniform variates
  std::vector<uint32_t> NoiseRaw;  // engine outputs drawn ahead for the noise
  std::vector<float> NoiseDraws;   // their uniform variates
  std::vector<float> Cur;       // per neuron of the activation: current
  std::vector<float> Vm;        // potential at the start of the step
  std::vector<float> Block;     // NMDA magnesium block divisor
  std::vector<float> Own;       // 1: the neuron's own spike leaves its drive
  std::vector<float> GateSums;  // per gate of the source in the spike phase
  std::vector<float> GapI;      // target currents while the gap terms are added
  std::vector<float> GapV;      // target potentials
  std::vector<float> SrcV;      // source potentials
};
