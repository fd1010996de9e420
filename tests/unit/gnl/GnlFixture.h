#pragma once
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "input/InputText.h"
#include "models/gnl/NetSimGnl.h"
#include "unit/lif/LifFixture.h"

namespace gnltest {

constexpr uint32_t FlagsGNL = ModelFlag::LifModel, FlagsHH = ModelFlag::HHModel;

// A general-model simulator read from configuration and protocol texts and built.
inline std::unique_ptr<NetSimGnl> Build(const std::string& conf, const std::string& pro = "", float dt = 0.1f,
                                        uint32_t flags = FlagsGNL) {
  liftest::QuietCout quiet;
  auto sim = std::make_unique<NetSimGnl>();
  sim->ModelFlags = flags | ModelFlag::UserSeed;
  sim->UserSeed = 5;
  sim->NetSim::Dt = dt;
  ReadInputText(*sim, conf, pro, dt);
  sim->SetPp(1, 2);
  return sim;
}

// One neuron with its own input slots and integrator, outside any simulator.
struct Bench {
  std::vector<NeuronGnl> Neu;
  std::vector<float> Store;
  EqsGnl Eqs;
  std::mt19937 Engine;

  Bench(size_t n, uint32_t flags, float dt, int solver, unsigned slots = 1) : Neu(n), Store(slots * n * GnlCol::Count) {
    for (size_t i = 0; i < n; ++i) {
      NeuronGnl& nu = Neu[i];
      nu.ActCtr = flags;
      nu.ParInit(dt);
      nu.Slots = Store.data() + i * GnlCol::Count;
      nu.SlotStride = n * GnlCol::Count;
      nu.Rng = &Engine;
      nu.VarInit(slots);
    }
    Eqs.Neu = Neu.data();
    Eqs.Dt = dt;
    Eqs.Solver = solver;
    Eqs.NSlot = slots;
  }
  // A constant current (nA) through the noise generator with deviation 0.
  void Current(size_t i, float nA) {
    Neu[i].Noise.param(std::normal_distribution<float>::param_type(nA, 0.0f));
    Neu[i].NoiseOn = nA != 0.0f;
  }
};

}  // namespace gnltest
