#include "core/TargetSampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "support/TestSupport.h"

namespace {

// Chi-square statistic of observed counts against a uniform expectation.
double ChiSquare(const std::vector<double>& counts, double expected) {
  double x = 0;
  for (double c : counts) x += (c - expected) * (c - expected) / expected;
  return x;
}

struct UniformCase {
  uint32_t M, C;
  int Draws;
  double Critical;  // chi-square bound at p = 0.001 for M - 1 degrees of freedom
};

class SamplerUniform : public ::testing::TestWithParam<UniformCase> {};

// Both stores (dense for m <= 4c, sparse otherwise) draw every value equally often.
TEST_P(SamplerUniform, EveryValueEquallyLikely) {
  const UniformCase c = GetParam();
  std::mt19937 rng(2024);
  TargetSampler sampler;
  std::vector<uint32_t> out;
  std::vector<double> counts(c.M, 0.0);
  for (int d = 0; d < c.Draws; ++d) {
    sampler.Draw(rng, c.M, c.C, out);
    ASSERT_EQ(out.size(), c.C);
    std::set<uint32_t> distinct(out.begin(), out.end());
    ASSERT_EQ(distinct.size(), c.C);
    for (uint32_t v : out) {
      ASSERT_LT(v, c.M);
      counts[v] += 1;
    }
  }
  EXPECT_LT(ChiSquare(counts, static_cast<double>(c.Draws) * c.C / c.M), c.Critical);
}

INSTANTIATE_TEST_SUITE_P(Cases, SamplerUniform,
                         ::testing::Values(UniformCase{10, 3, 20000, 27.9},      // dense
                                           UniformCase{1000, 5, 40000, 1143.9},  // sparse
                                           UniformCase{50, 50, 200, 85.4}),     // everything
                         [](const auto& i) { return testsupport::CaseName("M", i.param.M, "C", i.param.C); });

TEST(TargetSampler, EverySubsetEquallyLikely) {
  // 20 subsets of 3 out of 6; chi-square bound for 19 degrees of freedom at p = 0.001.
  std::mt19937 rng(7);
  TargetSampler sampler;
  std::vector<uint32_t> out;
  std::map<std::vector<uint32_t>, double> counts;
  const int draws = 40000;
  for (int d = 0; d < draws; ++d) {
    sampler.Draw(rng, 6, 3, out);
    std::sort(out.begin(), out.end());
    counts[out] += 1;
  }
  ASSERT_EQ(counts.size(), 20u);
  std::vector<double> v;
  for (const auto& [subset, n] : counts) v.push_back(n);
  EXPECT_LT(ChiSquare(v, draws / 20.0), 43.8);
}

TEST(TargetSampler, SameGeneratorStateSameDrawAndCutToM) {
  std::mt19937 a(99), b(99);
  TargetSampler s1, s2;
  std::vector<uint32_t> x, y;
  for (int d = 0; d < 50; ++d) {
    s1.Draw(a, 100000, 300, x);
    s2.Draw(b, 100000, 300, y);
    ASSERT_EQ(x, y);
  }
  s1.Draw(a, 4, 9, x);
  EXPECT_EQ(x.size(), 4u);
  s1.Draw(a, 0, 3, x);
  EXPECT_TRUE(x.empty());
  EXPECT_EQ(TargetSampler::Below(a, 1), 0u);
}

}  // namespace

// Every way of sorting a draw gives std::sort's order: small draws (by comparison), draws
// that fill the bit words to their last bit, and sparse draws (by buckets), up to the
// largest candidate count.
TEST(TargetSampler, SortDistinctMatchesSort) {
  TargetSampler sampler;
  std::mt19937 rng(11);
  const struct { uint32_t m, c; } cases[] = {{10, 3}, {64, 64}, {128, 40}, {80000, 800}, {80001, 1000},
                                             {1u << 20, 40}, {5000000, 33}, {4096, 4000},
                                             {1000000, 800}, {0xFFFFFFFFu, 500}};
  std::vector<uint32_t> picks;
  for (int round = 0; round < 3; ++round)
    for (const auto& c : cases) {
      sampler.Draw(rng, c.m, c.c, picks);
      std::vector<uint32_t> expected = picks;
      std::sort(expected.begin(), expected.end());
      sampler.SortDistinct(picks, c.m);
      EXPECT_EQ(picks, expected) << "m=" << c.m << " c=" << c.c;
    }
}
