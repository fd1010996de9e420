// The stateless draws of the external input: uniform, and unrelated from step to step of
// one neuron and from neuron to neuron at one step.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/NeuronKernels.h"

namespace {

using Kernel::PlaceDraw::Key;
using Kernel::PlaceDraw::Place;
using Kernel::PlaceDraw::Word;

float Unit(uint32_t seed, uint32_t item, uint64_t step, uint32_t slot) {
  return Kernel::Stream::UnitOf(Word(Key(seed, item), Place(step, slot)));
}

// 200 neurons over 500 steps, 100 000 draws per check. A uniform draw has mean 1/2 and
// variance 1/12: the mean of n draws has standard deviation 1/sqrt(12 n) (0.0009 here);
// the correlation of n independent pairs has standard deviation 1/sqrt(n) (0.0032). The
// bounds are five of those, so a correct draw fails about once in two million runs, while
// a draw that repeats a place or a key gives a correlation near 1.
TEST(PlaceDraw, UniformAndUnrelatedOverStepsNeuronsAndSlots) {
  constexpr uint32_t Items = 200, Steps = 500;
  constexpr double N = static_cast<double>(Items) * Steps;
  const double meanBound = 5.0 / std::sqrt(12.0 * N), corrBound = 5.0 / std::sqrt(N);
  // Sums of u, u², and of the products with the next step, the next neuron and the next slot.
  double sum = 0, sq = 0, nextStep = 0, nextItem = 0, nextSlot = 0;
  std::vector<int> bins(10, 0);
  for (uint32_t i = 0; i < Items; ++i)
    for (uint64_t t = 0; t < Steps; ++t) {
      const double u = Unit(7, i, t, 0);
      ASSERT_GE(u, 0.0);
      ASSERT_LT(u, 1.0);
      sum += u;
      sq += u * u;
      ++bins[static_cast<size_t>(u * 10)];
      nextStep += (u - 0.5) * (Unit(7, i, t + 1, 0) - 0.5);
      nextItem += (u - 0.5) * (Unit(7, i + 1, t, 0) - 0.5);
      nextSlot += (u - 0.5) * (Unit(7, i, t, 1) - 0.5);
    }
  EXPECT_NEAR(sum / N, 0.5, meanBound);
  EXPECT_NEAR(sq / N - (sum / N) * (sum / N), 1.0 / 12.0, 0.002);
  // Correlations: the sums of products over the variance 1/12.
  EXPECT_NEAR(nextStep / N * 12.0, 0.0, corrBound);
  EXPECT_NEAR(nextItem / N * 12.0, 0.0, corrBound);
  EXPECT_NEAR(nextSlot / N * 12.0, 0.0, corrBound);
  // Ten equal bins: chi-square with 9 degrees of freedom, above 33.7 once in 10 000.
  double chi = 0;
  for (int b : bins) chi += (b - N / 10) * (b - N / 10) / (N / 10);
  EXPECT_LT(chi, 33.7);
  // Another seed draws otherwise.
  EXPECT_NE(Word(Key(7, 3), Place(11, 0)), Word(Key(8, 3), Place(11, 0)));
}

}  // namespace
