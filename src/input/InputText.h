#pragma once
#include <sstream>
#include <string>

#include "core/NetSim.h"
#include "input/Parser.h"

// Reads a configuration and a protocol given as text into a simulator, pass by pass as
// the driver reads the files (the passes print their banners to standard output). For
// tests, benchmarks and hosts that build networks in memory.
inline void ReadInputText(NetSim& sim, const std::string& conf, const std::string& pro, float dt) {
  Parser input;
  std::istringstream c1(conf), c2(conf), p1(pro), p2(pro);
  input.CStaStream(&c1, dt);
  input.ParseConfStream(&c2, dt);
  input.Comm(sim.Outputs);
  input.DefMacroStream(&p1);
  input.ParseProStream(&p2, sim.Events, sim.Outputs);
  sim.Config = input.TakeConfig();
}
