// The solver steps every model shares.
#include <gtest/gtest.h>

#include <cmath>

#include "core/Solver.h"

namespace {

TEST(SolverTest, OneStepOfTheDecayAtTwoStepSizes) {
  auto f = [](float y) { return -y; };
  for (float h : {0.1f, 0.01f}) {
    EXPECT_FLOAT_EQ(Solver::Step<Solver::Euler>(1.0f, h, f), 1.0f - h);
    EXPECT_FLOAT_EQ(Solver::Step<Solver::Heun>(1.0f, h, f), 1.0f - h + h * h / 2.0f);
    // Fourth order: the Taylor series of exp(-h) up to h^4.
    EXPECT_FLOAT_EQ(Solver::Step<Solver::RK4>(1.0f, h, f), 1.0f - h + h * h / 2 - h * h * h / 6 + h * h * h * h / 24);
  }
  EXPECT_EQ(Solver::Kind(5), Solver::Heun);
  EXPECT_STREQ(Solver::Name(Solver::RK4), "accurate");
}

}  // namespace
