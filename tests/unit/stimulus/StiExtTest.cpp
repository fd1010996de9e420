/*
 * Pins down the random numbers behind a stimulus: the engine's integer sequence, the uniform and
 * Gaussian variates built on it, and the seeding. Expected values come from hand calculation or
 * from standard library generators run in step with the tested ones. Exact equality is used
 * because one extra or missing draw would shift everything after it.
 */
#include "stimulus/StiExt.h"

#include <gtest/gtest.h>

#include <random>

#include "stimulus/NeuPar.h"
#include "stimulus/RepPar.h"

namespace {

TEST(StiExtTest, EngineIsTheMinimalStandardGenerator) {
  // state <- 16807 * state mod (2^31 - 1); a seed of 0 mod m becomes 1.
  struct Case {
    uint32_t Seed;
    uint64_t First, Second;
  };
  const Case cases[] = {{1, 16807, 282475249}, {2147483647u, 16807, 282475249}, {0, 16807, 282475249},
                        {2, 33614, 564950498}};
  for (const Case& c : cases) {
    StiExt s;
    s.SetSeed(c.Seed);
    // Seed keeps the value as given, even where the engine replaces it by 1.
    EXPECT_EQ(s.Seed, c.Seed);
    EXPECT_EQ(s.Engine(), c.First) << c.Seed;
    EXPECT_EQ(s.Engine(), c.Second) << c.Seed;
  }
}

TEST(StiExtTest, UniformVariateByHand) {
  std::minstd_rand0 e(1);
  // (16807 - 1) / 2^31: exact in single precision.
  EXPECT_EQ(UniformVar::Canonical(e), 16806.0f / 2147483648.0f);
  // 282475248 rounds to 282475264 in single precision before the division.
  EXPECT_EQ(UniformVar::Canonical(e), 282475264.0f / 2147483648.0f);
  // The largest output, 2147483646, rounds up to 1, which is replaced by the largest float below 1.
  std::minstd_rand0 top(739806647u);  // 16807 * 739806647 mod m = m - 1
  EXPECT_EQ(UniformVar::Canonical(top), 0.99999994f);
}

TEST(StiExtTest, VariatesMatchTheStandardDistributionsOverTheSameEngine) {
  std::minstd_rand0 mine(12345), theirs(12345);
  UniformVar u;
  std::uniform_real_distribution<float> su(0.0f, 1.0f);
  // Both engines start equal, so agreement over the whole loop also shows that each variate uses
  // up the same number of draws.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(u(mine), su(theirs)) << i;

  GaussVar g;
  std::normal_distribution<float> sg(0.0f, 1.0f);
  for (int i = 0; i < 2000; ++i) {
    // Changing the parameters between the two halves of a pair scales the cached partner.
    const float mean = static_cast<float>(i % 7) * 1e-9f, sd = static_cast<float>(i % 5) * 1e-10f;
    g.Mean = mean;
    g.StdDev = sd;
    // The cycles of 7 and 5 have no common factor, so the parameters change between the two calls
    // of each pair.
    ASSERT_EQ(g(mine), sg(theirs, std::normal_distribution<float>::param_type(mean, sd))) << i;
  }
}

TEST(StiExtTest, GaussianPairsDrawOnlyOnTheFirstCall) {
  StiExt s;
  s.SetSeed(7);
  s.Noise.StdDev = 1.0f;
  std::minstd_rand0 before = s.Engine;
  const float first = s.Igauss();
  EXPECT_NE(s.Engine, before);
  const std::minstd_rand0 afterFirst = s.Engine;
  s.Noise.Mean = 10.0f;
  s.Noise.StdDev = 2.0f;
  const float second = s.Igauss();
  EXPECT_EQ(s.Engine, afterFirst);
  // The cached partner is used up, so the next call has to draw a new pair.
  EXPECT_FALSE(s.Noise.SavedValid);
  // The partner, scaled by the parameters in force at the second call.
  GaussVar check;
  // Replays both calls from the engine state saved before the first one.
  std::minstd_rand0 e = before;
  check.StdDev = 1.0f;
  EXPECT_EQ(check(e), first);
  check.Mean = 10.0f;
  check.StdDev = 2.0f;
  EXPECT_EQ(check(e), second);
}

TEST(StiExtTest, FreshStateAndProbabilityEdges) {
  StiExt s;
  // Mean, deviation and probabilities start at zero, so the noise is exactly 0 and no event
  // occurs.
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(s.Igauss(), 0.0f);
    EXPECT_FALSE(s.R1());
    EXPECT_FALSE(s.R2());
    EXPECT_FALSE(s.R3());
  }
  s.AMPAProb = 1.0f;
  s.GABAProb = 1.0f;
  s.NMDAProb = 1.0f;
  // Uniform variates stay below 1, so probability 1 must succeed every time.
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(s.R1() && s.R2() && s.R3());
  // A copy carries the engine state and the cached variate.
  s.Noise.StdDev = 1.0f;
  // The 50 calls above used up whole pairs, so this one draws a new pair and leaves its partner
  // cached for the copy to take along.
  s.Igauss();
  StiExt copy = s;
  EXPECT_EQ(copy.Igauss(), s.Igauss());
  EXPECT_EQ(copy.Engine, s.Engine);
}

TEST(StiExtTest, UserSeedSourceRepeatsTheMersenneTwisterSequence) {
  SeedSource a(42), b(42);
  std::mt19937 reference(42);
  for (int i = 0; i < 5; ++i) {
    const uint32_t v = a();
    EXPECT_EQ(v, reference());
    EXPECT_EQ(b(), v);
  }
  StiExt seeded(b);
  // Five values have been taken from b and from the reference, so the constructor must use the
  // sixth as its seed.
  std::minstd_rand0 expected(static_cast<uint32_t>(reference()));
  EXPECT_EQ(seeded.Engine, expected);
  EXPECT_TRUE(a.FromUser());
  EXPECT_FALSE(SeedSource().FromUser());
}

TEST(StiExtTest, RecordDefaults) {
  const NeuVar v;
  EXPECT_EQ(v.V, -0.07f);
  EXPECT_EQ(v.I, 0.0f);
  EXPECT_EQ(v.RfCnt, 0);
  EXPECT_FALSE(v.Refractory || v.Spike);
  const NeuPar_gp p;
  EXPECT_EQ(p.Vth, -0.05f);
  EXPECT_EQ(p.El, -0.07f);
  EXPECT_EQ(p.g, 2.5e-9f);
  EXPECT_EQ(p.Cm, 1e-9f);
  EXPECT_EQ(p.Vreset, -78.0f);
  EXPECT_EQ(p.RfPed, 19);
  EXPECT_EQ(p.SpiDy, 0);
  EXPECT_FALSE(p.SelfSti);
  const RepPar2_gp2 nmda;
  EXPECT_EQ(nmda.Mg, 1.0f);
  EXPECT_EQ(nmda.AlphaS, 0.6332f);
  EXPECT_EQ(nmda.TauS, 0.1f);
  const ConTab_gp2 c;
  EXPECT_FALSE(c.AMPA || c.GABA || c.NMDA || c.GAP);
  EXPECT_TRUE(c.Links.empty());
  EXPECT_EQ(c.AMPA_tst, 0.002f);
  EXPECT_EQ(c.GABA_tst, 0.005f);
  EXPECT_EQ(c.NMDA_tst, 0.1f);
  EXPECT_EQ(c.NMDA_as, 0.6332f);
}

}  // namespace
