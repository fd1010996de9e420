#include "models/lif/EqsGnl2.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/TestSupport.h"
#include "unit/lif/LifFixture.h"

using liftest::Build;
using liftest::Population;
using liftest::Target;

namespace {

struct TimelineCase {
  int RefractoryMs;  // with dt 1 ms, RfPed = ms + 1
  int DelayMs;       // SpiDy
  int SpikeStep;     // step of SpiFlag, -1 for none
};

class SpikeTimeline : public ::testing::TestWithParam<TimelineCase> {};

// Drive a resting neuron over threshold in step 0 and follow it step by step.
TEST_P(SpikeTimeline, CrossingResetRefractorinessAndEmission) {
  const TimelineCase c = GetParam();
  auto sim = Build(Population("P", 1,
                              "RefactoryPeriod=" + std::to_string(c.RefractoryMs) +
                                  "\nSpikeDly=" + std::to_string(c.DelayMs) + "\n"),
                   "", 1.0f);
  sim->VarInit();
  const int rfPed = sim->RefPar[0].RfPed;
  ASSERT_EQ(rfPed, c.RefractoryMs + 1);
  std::vector<float> vm;
  std::vector<bool> flag;
  for (int step = 0; step <= rfPed + 1; ++step) {
    sim->MemVar[0].Iin = step == 0 ? 100.0f : 0.0f;
    sim->VmEul(0);
    vm.push_back(sim->MemVar[0].Vm);
    flag.push_back((sim->SpkVar[0].Flags & SpkBit::SpiFlag) != 0);
  }
  EXPECT_EQ(vm[0], 0.0f);  // crossing step shows 0 mV
  for (int step = 1; step < rfPed; ++step) EXPECT_EQ(vm[step], -60.0f) << "step " << step;
  EXPECT_EQ(vm[rfPed], vm[rfPed - 1]);  // leaves refractoriness without integrating
  if (vm[rfPed] > -50.0f)
    EXPECT_EQ(vm[rfPed + 1], 0.0f);  // integration resumes above threshold: a new crossing
  else
    EXPECT_NE(vm[rfPed + 1], vm[rfPed]);  // integration resumes
  for (int step = 0; step <= rfPed; ++step) EXPECT_EQ(flag[step], step == c.SpikeStep) << "step " << step;
}

INSTANTIATE_TEST_SUITE_P(Cases, SpikeTimeline,
                         ::testing::Values(TimelineCase{2, 0, 0},    // emitted in the crossing step
                                           TimelineCase{0, 0, 0},    // RfPed 1: never held at Vreset
                                           TimelineCase{2, 2, 2},    // SpiDy = RfPed - 1: last refractory step
                                           TimelineCase{2, 3, -1},   // SpiDy = RfPed: never emitted
                                           TimelineCase{2, 5, -1}),  // SpiDy > RfPed
                         [](const auto& i) {
                           return testsupport::CaseName("Refractory", i.param.RefractoryMs, "Delay", i.param.DelayMs);
                         });

TEST(EqsGnl2, ClipBitsFollowTheLastIntegratedStep) {
  auto sim = Build(Population("P", 1, "RefactoryPeriod=2\n"), "", 1.0f);
  sim->VarInit();
  auto bits = [&] { return sim->SpkVar[0].Flags & (SpkBit::ClipHigh | SpkBit::ClipLow); };
  sim->MemVar[0].Iin = -100.0f;
  sim->VmEul(0);
  EXPECT_EQ(bits(), SpkBit::ClipLow);
  EXPECT_FLOAT_EQ(sim->MemVar[0].Vm, sim->MemPar[0].df * -70.0f - sim->MemPar[0].ef * sim->MemPar[0].dVmax);
  sim->MemVar[0].Vm = -70.0f;
  sim->VmEul(0);  // no input: neither bit
  EXPECT_EQ(bits(), 0u);
  sim->MemVar[0].Iin = 100.0f;
  sim->VmEul(0);  // crosses
  EXPECT_EQ(bits(), SpkBit::ClipHigh);
  sim->MemVar[0].Iin = -100.0f;
  sim->VmEul(0);  // refractory: input ignored, bit kept
  EXPECT_EQ(bits(), SpkBit::ClipHigh);
}

TEST(EqsGnl2, FirstReleaseWithShortTermPlasticityIsOne) {
  auto sim = Build(Population("P", 3, "SelfConnection=true\n" + Target("P", "AMPA", 1.0)), "", 0.1f, ModelFlag::STP, 1,
                   1, true);
  sim->VarInit();
  ASSERT_EQ(sim->PSynFast[FastKind::AMPA].Recs.size(), 3u);
  sim->SpkVar[0].Flags |= SpkBit::SpiFlag;
  sim->ThdPGatVarSTP(0);
  EXPECT_EQ(sim->PSynFast[FastKind::AMPA].Recs[0].s, 1.0f);
  sim->STP(0);
  const float d = sim->StpVar[0].D, f = sim->StpVar[0].F;
  EXPECT_LT(d, 1.0f);
  sim->ThdPGatVarSTP(0);  // second spike releases D x F
  EXPECT_FLOAT_EQ(sim->PSynFast[FastKind::AMPA].Recs[0].s, 1.0f + d * f);
}

struct LtpCase {
  float NegISI, PosISI;
  bool PreSpikes, PostSpikes;
  double Expected;  // weight after LTP, starting from 2 with traces pre 0.5, post 0.25
};

class LtpRule : public ::testing::TestWithParam<LtpCase> {};

TEST_P(LtpRule, AdditiveMultiplicativeAndZeroCoefficients) {
  const LtpCase c = GetParam();
  std::ostringstream pre;
  pre << "LTP_NegISI=" << c.NegISI << "\nLTP_PosISI=" << c.PosISI << "\n" << Target("B", "AMPA", 1.0, 2.0);
  auto sim = Build(Population("A", 1, pre.str()) + Population("B", 1), "", 0.1f, ModelFlag::LTP);
  sim->VarInit();
  ASSERT_EQ(sim->SynFast1.size(), 1u);
  sim->LtpVar[0].LPtrace = 0.5f;
  sim->LtpVar[1].LPtrace = 0.25f;
  if (c.PreSpikes) sim->SpkVar[0].Flags |= SpkBit::SpiFlag;
  if (c.PostSpikes) sim->SpkVar[1].Flags |= SpkBit::SpiFlag;
  sim->LTP(0);
  EXPECT_DOUBLE_EQ(sim->SynFast1[0].g, c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LtpRule,
                         ::testing::Values(LtpCase{0.1f, 0, true, false, 2.0 + double(0.25f * 0.1f)},
                                           LtpCase{-0.1f, 0, true, false, 2.0 * (1.0 + double(0.25f * -0.1f))},
                                           LtpCase{0.0f, 0.0f, true, true, 2.0},
                                           LtpCase{0, 0.2f, false, true, 2.0 + double(0.5f * 0.2f)},
                                           LtpCase{0, -0.2f, false, true, 2.0 * (1.0 + double(0.5f * -0.2f))},
                                           LtpCase{0.1f, 0.2f, false, false, 2.0}),
                         [](const auto& i) {
                           return testsupport::CaseName("NegISI", i.param.NegISI, "PosISI", i.param.PosISI, "pre",
                                                        i.param.PreSpikes, "post", i.param.PostSpikes);
                         });

TEST(EqsGnl2, GapJunctionsGiveEqualAndOppositeCurrents) {
  // Per-synapse: one source, one target.
  auto one = Build(Population("A", 1, Target("B", "GAP", 1.0, 1.0)) + Population("B", 1), "");
  one->VarInit();
  ASSERT_EQ(one->SynCnd1.size(), 1u);
  one->MemVar[0].Vm = -50.0f;
  one->MemVar[1].Vm = -70.0f;
  one->ThdGapSyn(0);
  EXPECT_FLOAT_EQ(one->MemVar[1].Iin, 20.0f);
  EXPECT_FLOAT_EQ(one->MemVar[0].Iin, -20.0f);

  // Per-source: one source, two targets sharing one record.
  auto two = Build(Population("A", 1, Target("B", "GAP", 1.0, 1.0)) + Population("B", 2), "");
  two->VarInit();
  ASSERT_EQ(two->PSynCnd.Recs.size(), 1u);
  two->MemVar[0].Vm = -50.0f;
  two->MemVar[1].Vm = -60.0f;
  two->MemVar[2].Vm = -70.0f;
  two->ThdPSynapse(0);
  EXPECT_FLOAT_EQ(two->MemVar[1].Iin, 10.0f);
  EXPECT_FLOAT_EQ(two->MemVar[2].Iin, 20.0f);
  EXPECT_FLOAT_EQ(two->MemVar[0].Iin, -30.0f);
}

TEST(EqsGnl2, SpikeRaisesEveryTargetOnceAndVarInitClearsPerSourceGating) {
  auto sim = Build(Population("P", 4, Target("P", "AMPA", 1.0, 0.5)), "", 0.1f, 0, 1, 1, true);
  sim->VarInit();
  sim->SpkVar[2].Flags |= SpkBit::SpiFlag;
  sim->Spike(0, sim->ModelFlags);
  const auto& t = sim->PSynFast[FastKind::AMPA];
  EXPECT_EQ(t.Recs[2].s, 1.0f);
  EXPECT_EQ(t.Recs[0].s, 0.0f);
  for (uint32_t n = 0; n < 4; ++n) EXPECT_FLOAT_EQ(sim->Gsyn[n].g[RcpKind::AMPA], n == 2 ? 0.0f : 0.5f) << n;
  sim->SpkVar[2].Flags = 0;
  sim->Spike(0, sim->ModelFlags);
  EXPECT_FLOAT_EQ(t.Recs[2].s, sim->RcpPar[t.Recs[2].PosID].dfAMPA);  // decays by the target's factor
  sim->VarInit();
  EXPECT_EQ(t.Recs[2].s, 0.0f);
}

}  // namespace
