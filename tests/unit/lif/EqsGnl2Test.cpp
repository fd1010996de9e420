/*
 * Calls single equations of the LIF simulator directly, without running its step loop, and checks
 * potentials, spike flags, gates, weights and currents against values worked out by hand. Each
 * test builds a tiny network, calls VarInit before writing any state, puts inputs, traces or spike
 * flags into the simulator's arrays, runs one method at a time and reads the same arrays back.
 * Neurons are numbered across populations in configuration order, so with A of one neuron, A is
 * index 0 and B starts at 1. Connections use probability 1.0, which makes the wiring independent
 * of the random seed.
 */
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
  const int rfPed = sim->RefPar.RfPed[0];
  ASSERT_EQ(rfPed, c.RefractoryMs + 1);
  std::vector<float> vm;
  std::vector<bool> flag;
  // Runs one step past rfPed, because the step that leaves refractoriness only holds the potential
  // and the effect of integration first shows at rfPed + 1.
  for (int step = 0; step <= rfPed + 1; ++step) {
    sim->MemVar.Iin[0] = step == 0 ? 100.0f : 0.0f;
    sim->VmEul(0);
    vm.push_back(sim->MemVar.Vm[0]);
    flag.push_back((sim->MemVar.Flags[0] & SpkBit::SpiFlag) != 0);
  }
  EXPECT_EQ(vm[0], 0.0f);  // crossing step shows 0 mV
  for (int step = 1; step < rfPed; ++step) EXPECT_EQ(vm[step], -60.0f) << "step " << step;
  EXPECT_EQ(vm[rfPed], vm[rfPed - 1]);  // leaves refractoriness without integrating
  // With RfPed 1 the potential is still the 0 mV of the crossing here, above the -50 mV threshold,
  // so the next integrated step crosses again without input.
  if (vm[rfPed] > -50.0f)
    EXPECT_EQ(vm[rfPed + 1], 0.0f);  // integration resumes above threshold: a new crossing
  else
    EXPECT_NE(vm[rfPed + 1], vm[rfPed]);  // integration resumes
  // Stops at rfPed: for RfPed 1 the second crossing at rfPed + 1 would emit again. A delay counts
  // from the crossing and must be below RfPed: with RfPed 3, delay 2 emits in step 2 and delay 3
  // never does.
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
  auto bits = [&] { return sim->MemVar.Flags[0] & (SpkBit::ClipHigh | SpkBit::ClipLow); };
  sim->MemVar.Iin[0] = -100.0f;
  sim->VmEul(0);
  EXPECT_EQ(bits(), SpkBit::ClipLow);
  // The clamp replaces the whole drive, rest term included, by -dVmax; only the decay of the
  // starting -70 mV is added to it.
  EXPECT_FLOAT_EQ(sim->MemVar.Vm[0], sim->MemPar.df[0] * -70.0f - sim->MemPar.ef[0] * sim->MemPar.dVmax[0]);
  sim->MemVar.Vm[0] = -70.0f;
  // Iin is not reset by the test, so this also requires the previous VmEul to have consumed the
  // -100.
  sim->VmEul(0);  // no input: neither bit
  EXPECT_EQ(bits(), 0u);
  sim->MemVar.Iin[0] = 100.0f;
  sim->VmEul(0);  // crosses
  EXPECT_EQ(bits(), SpkBit::ClipHigh);
  sim->MemVar.Iin[0] = -100.0f;
  // A period of 2 ms at dt 1 ms gives RfPed 3, so the step right after the crossing is still
  // refractory.
  sim->VmEul(0);  // refractory: input ignored, bit kept
  EXPECT_EQ(bits(), SpkBit::ClipHigh);
}

TEST(EqsGnl2, FirstReleaseWithShortTermPlasticityIsOne) {
  auto sim = Build(Population("P", 3, "SelfConnection=true\n" + Target("P", "AMPA", 1.0)), "", 0.1f, ModelFlag::STP, 1,
                   1, true);
  sim->VarInit();
  ASSERT_EQ(sim->PSynFast[FastKind::AMPA].Recs.size(), 3u);
  sim->MemVar.Flags[0] |= SpkBit::SpiFlag;
  sim->ThdPGatVarSTP(0);
  EXPECT_EQ(sim->PSynFast[FastKind::AMPA].Recs[0].s, 1.0f);
  sim->STP(0);
  const float d = sim->StpVar.D[0], f = sim->StpVar.F[0];
  EXPECT_LT(d, 1.0f);
  // The spike flag is still set from above, so this call counts as another spike. The gate gains
  // D·F on top of the 1 it holds, with no decay in a spike step.
  sim->ThdPGatVarSTP(0);  // second spike releases D x F
  EXPECT_FLOAT_EQ(sim->PSynFast[FastKind::AMPA].Recs[0].s, 1.0f + d * f);
}

struct LtpCase {
  float NegISI, PosISI;
  bool PreSpikes, PostSpikes;
  double Expected;  // weight after LTP, starting from 2 with traces pre 0.5, post 0.25
};

class LtpRule : public ::testing::TestWithParam<LtpCase> {};

// A presynaptic spike reads the postsynaptic trace with NegISI, a postsynaptic spike the
// presynaptic trace with PosISI. A positive coefficient adds to the weight, a negative one scales
// it: from 2, NegISI 0.1 gives 2 + 0.025 = 2.025 and -0.1 gives 2·0.975 = 1.95.
TEST_P(LtpRule, AdditiveMultiplicativeAndZeroCoefficients) {
  const LtpCase c = GetParam();
  std::ostringstream pre;
  pre << "LTP_NegISI=" << c.NegISI << "\nLTP_PosISI=" << c.PosISI << "\n" << Target("B", "AMPA", 1.0, 2.0);
  auto sim = Build(Population("A", 1, pre.str()) + Population("B", 1), "", 0.1f, ModelFlag::LTP);
  sim->VarInit();
  ASSERT_EQ(sim->SynFast1.size(), 1u);
  sim->LtpVar.LPtrace[0] = 0.5f;
  sim->LtpVar.LPtrace[1] = 0.25f;
  if (c.PreSpikes) sim->MemVar.Flags[0] |= SpkBit::SpiFlag;
  if (c.PostSpikes) sim->MemVar.Flags[1] |= SpkBit::SpiFlag;
  sim->LTP(0);
  EXPECT_DOUBLE_EQ(sim->SynFast1[0].g, c.Expected);
}

// The trace products are formed in float and then widened, since EXPECT_DOUBLE_EQ would notice the
// different rounding of a double product.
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
  one->MemVar.Vm[0] = -50.0f;
  one->MemVar.Vm[1] = -70.0f;
  one->ThdGapSyn(0);
  // Conductance 1 times the difference -50 - (-70) gives 20 into the lower neuron, and the source
  // loses the same amount.
  EXPECT_FLOAT_EQ(one->MemVar.Iin[1], 20.0f);
  EXPECT_FLOAT_EQ(one->MemVar.Iin[0], -20.0f);

  // Per-source: one source, two targets sharing one record.
  auto two = Build(Population("A", 1, Target("B", "GAP", 1.0, 1.0)) + Population("B", 2), "");
  two->VarInit();
  ASSERT_EQ(two->PSynCnd.Recs.size(), 1u);
  two->MemVar.Vm[0] = -50.0f;
  two->MemVar.Vm[1] = -60.0f;
  two->MemVar.Vm[2] = -70.0f;
  two->ThdPSynapse(0);
  EXPECT_FLOAT_EQ(two->MemVar.Iin[1], 10.0f);
  EXPECT_FLOAT_EQ(two->MemVar.Iin[2], 20.0f);
  // The source pays for both targets: -(10 + 20).
  EXPECT_FLOAT_EQ(two->MemVar.Iin[0], -30.0f);
}

TEST(EqsGnl2, SpikeRaisesEveryTargetOnceAndVarInitClearsPerSourceGating) {
  auto sim = Build(Population("P", 4, Target("P", "AMPA", 1.0, 0.5)), "", 0.1f, 0, 1, 1, true);
  sim->VarInit();
  sim->MemVar.Flags[2] |= SpkBit::SpiFlag;
  sim->Spike(0, sim->ModelFlags);
  const auto& t = sim->PSynFast[FastKind::AMPA];
  EXPECT_EQ(t.Recs[2].s, 1.0f);
  EXPECT_EQ(t.Recs[0].s, 0.0f);
  // Neuron 2 gets nothing from its own spike because self-connections are off by default; the
  // other three get weight 0.5 times gate 1.
  for (uint32_t n = 0; n < 4; ++n) EXPECT_FLOAT_EQ(sim->MemVar.Gsyn[RcpKind::AMPA][n], n == 2 ? 0.0f : 0.5f) << n;
  sim->MemVar.Flags[2] = 0;
  sim->Spike(0, sim->ModelFlags);
  EXPECT_FLOAT_EQ(t.Recs[2].s, sim->RcpPar.Df[FastKind::AMPA][t.Recs[2].PosID]);  // decays by the target's factor
  sim->VarInit();
  EXPECT_EQ(t.Recs[2].s, 0.0f);
}

}  // namespace
