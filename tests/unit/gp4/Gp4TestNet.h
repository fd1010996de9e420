#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "models/gp4/NetSim_gp4.h"

// Builds a LIF_GP4 simulator from configuration and protocol text, seeded from `seed`,
// through SetPp and RunInit; its reports go to the current folder.
inline std::unique_ptr<NetSim_gp4> BuildGp4(const std::string& conf, const std::string& pro, int threads = 1,
                                            int solver = 2, int32_t seed = 11) {
  auto sim = std::make_unique<NetSim_gp4>();
  sim->ModelFlags |= ModelFlag::UserSeed;
  sim->UserSeed = seed;
  std::istringstream c1(conf), c2(conf), p1(pro), p2(pro);
  testing::internal::CaptureStdout();
  sim->CStaStream(&c1, 0.1f);
  sim->ParseConfStream(&c2, 0.1f);
  sim->Comm(sim->Outputs);
  sim->DefMacroStream(&p1);
  sim->ParseProStream(&p2, sim->Events, sim->Outputs);
  sim->SetPp(threads, solver);
  sim->RunInit(threads, solver);
  testing::internal::GetCapturedStdout();
  return sim;
}
