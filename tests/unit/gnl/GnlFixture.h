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

// Neurons with their own state and integrator, outside any simulator.
struct Bench {
  StateGnl St;
  EqsGnl Eqs;
  std::mt19937 Engine;

  Bench(size_t n, uint32_t flags, float dt, int solver, unsigned slots = 1) {
    St.Allocate(static_cast<uint32_t>(n), dt);
    St.ActCtr = flags;
    St.Rng = &Engine;
    St.In.Assign(slots, static_cast<uint32_t>(n));
    Eqs.St = &St;
    Eqs.Dt = dt;
    Eqs.Solver = solver;
    Eqs.NSlot = slots;
  }
  // A constant current (nA) through the noise generator with deviation 0.
  void Current(size_t i, float nA) { St.SetNoise(static_cast<uint32_t>(i), nA, 0.0f); }
  // Input slab k's column col of neuron i.
  float& In(unsigned k, int col, size_t i) { return St.In.Col(k, col)[i]; }
};

}  // namespace gnltest
