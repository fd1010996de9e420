/*
 * Checks the sine and pulse stimuli against hand-computed values and their parameter reports
 * against exact text.
 */
#include "stimulus/SinGen.h"

#include <gtest/gtest.h>

#include "stimulus/PulseGen.h"

namespace {

TEST(SinGenTest, ValuesAndReport) {
  SinGen s;
  EXPECT_EQ(s.Irep(0.3f), 0.0f);
  s.SetPar(1.0f, 1.0f, 0.0f);
  EXPECT_EQ(s.Irep(0.0f), 0.0f);
  // A quarter of the 1 s period is the peak.
  EXPECT_NEAR(s.Irep(0.25f), 1.0f, 1e-6f);
  float a, f, ph;
  s.GetPar(&a, &f, &ph);
  EXPECT_EQ(a, 1.0f);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(ph, 0.0f);
  s.SetPar(1e-10f, 40.0f, 1.5f);
  std::string text = "old";
  // The old content must be replaced, not appended to.
  s.TexInfo(text);
  EXPECT_EQ(text, "amplitude(A) = 1e-10 frequency(Hz) = 40 phase(0~2*PI) = 1.5\n");
}

TEST(SinGenTest, PulseShiftValuesAndReport) {
  PulseGen p;
  p.SetPar(2.0f, 10.0f, 0.5f, 0.0f);
  EXPECT_NEAR(p.Shift, 0.1f, 1e-7f);
  struct Case {
    float T, Value;
  };
  // The period is 0.1 s and the first half is on: 0.12 wraps to 0.02 (on), 0.18 to 0.08 (off).
  for (const Case& c : {Case{0.01f, 2.0f}, Case{0.07f, 0.0f}, Case{0.03f, 2.0f}, Case{0.12f, 2.0f}, Case{0.18f, 0.0f}})
    EXPECT_EQ(p.Irep(c.T), c.Value) << c.T;
  float a, f, d, ph;
  p.GetPar(&a, &f, &d, &ph);
  EXPECT_EQ(d, 0.5f);
  std::string text;
  p.TexInfo(text);
  EXPECT_EQ(text, "amplitude(A) = 2 frequency(Hz) = 10 duty(0~1) = 0.5 phase(0~2*PI) = 0\n");
  PulseGen zero;
  zero.TexInfo(text);
  EXPECT_EQ(text, "amplitude(A) = 0 frequency(Hz) = 0 duty(0~1) = 0 phase(0~2*PI) = 0\n");
}

}  // namespace
