#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "input/InputText.h"
#include "models/gp4/NetSim_gp4.h"

// Builds a LIF_GP4 simulator from configuration and protocol text, seeded from `seed`,
// through SetPp and RunInit; its reports go to the current folder.
inline std::unique_ptr<NetSim_gp4> BuildGp4(const std::string& conf, const std::string& pro, int threads = 1,
                                            int solver = 2, int32_t seed = 11) {
  auto sim = std::make_unique<NetSim_gp4>();
  sim->ModelFlags |= ModelFlag::UserSeed;
  sim->UserSeed = seed;
  testing::internal::CaptureStdout();
  ReadInputText(*sim, conf, pro, 0.1f);
  sim->SetPp(threads, solver);
  sim->RunInit(threads, solver);
  testing::internal::GetCapturedStdout();
  return sim;
}
