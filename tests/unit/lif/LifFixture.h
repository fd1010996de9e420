#pragma once
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "core/NetSim.h"
#include "input/InputText.h"
#include "models/lif/NetSimGnl2.h"

namespace liftest {

// Silences standard output for the lifetime of the object.
class QuietCout {
public:
  QuietCout() : Saved(std::cout.rdbuf(Sink.rdbuf())) {}
  ~QuietCout() { std::cout.rdbuf(Saved); }

private:
  std::ostringstream Sink;
  std::streambuf* Saved;
};

// A classical LIF simulator (or a test's subclass of it) read from configuration and
// protocol texts and built.
template <class Sim = NetSimGnl2>
std::unique_ptr<Sim> Build(const std::string& conf, const std::string& pro, float dt = 0.1f, uint32_t extraFlags = 0,
                           int threads = 1, int repeats = 1, bool literal = false, bool serialBuild = false) {
  QuietCout quiet;
  auto sim = std::make_unique<Sim>();
  sim->Literal = literal;
  sim->SerialBuild = serialBuild;
  sim->ModelFlags = ModelFlag::LifModel | extraFlags;
  sim->Dt = dt;
  sim->Repeats = repeats;
  ReadInputText(*sim, conf, pro, dt);
  sim->SetPp(threads, 2);
  return sim;
}

// One population without external input; extra lines go inside its block.
inline std::string Population(const std::string& name, int n, const std::string& extra = "") {
  return "NeuralPopulation: " + name + "\nN=" + std::to_string(n) +
         "\nC=0.5\nTaum=20\nRestPot=-70\nResetPot=-60\nThreshold=-50\n" + extra + "EndNeuralPopulation\n";
}

inline std::string Target(const std::string& name, const std::string& receptor, double connectivity,
                          double eff = 1.0) {
  std::ostringstream t;
  t << "TargetPopulation: " << name << "\nTargetReceptor=" << receptor << "\nConnectivity=" << connectivity
    << "\nMeanEff=" << eff << "\nEndTargetPopulation\n";
  return t.str();
}

}  // namespace liftest
