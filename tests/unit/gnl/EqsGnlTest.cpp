#include <gtest/gtest.h>

#include <cmath>

#include "models/gnl/EqsGnl.h"
#include "support/TestSupport.h"
#include "unit/gnl/GnlFixture.h"

using gnltest::Bench;

namespace {

// The rates in double precision, from the textbook formulas.
double An(double v) { return 0.01 * (10 - v) / (std::exp(0.1 * (10 - v)) - 1); }
double Bn(double v) { return 0.125 * std::exp(-v / 80); }
double Am(double v) { return 0.1 * (25 - v) / (std::exp(0.1 * (25 - v)) - 1); }
double Bm(double v) { return 4 * std::exp(-v / 18); }
double Ah(double v) { return 0.07 * std::exp(-v / 20); }
double Bh(double v) { return 1 / (std::exp(0.1 * (30 - v)) + 1); }

TEST(EqsGnl, GatingRatesAtOrdinaryPoints) {
  EqsGnl eq;
  for (float vsh : {-30.0f, 0.0f, 5.0f, 40.0f, 100.0f}) {
    eq.Vsh = vsh;
    EXPECT_NEAR(eq.An(), An(vsh), 1e-6 * (1 + An(vsh))) << vsh;
    EXPECT_NEAR(eq.Bn(), Bn(vsh), 1e-6 * (1 + Bn(vsh))) << vsh;
    EXPECT_NEAR(eq.Am(), Am(vsh), 1e-6 * (1 + Am(vsh))) << vsh;
    EXPECT_NEAR(eq.Bm(), Bm(vsh), 1e-6 * (1 + Bm(vsh))) << vsh;
    EXPECT_NEAR(eq.Ah(), Ah(vsh), 1e-6 * (1 + Ah(vsh))) << vsh;
    EXPECT_NEAR(eq.Bh(), Bh(vsh), 1e-6 * (1 + Bh(vsh))) << vsh;
  }
}

TEST(EqsGnl, GatingRatesTakeTheirLimitsWhereTheFormulaIsZeroOverZero) {
  EqsGnl eq;
  eq.Vsh = 10.0f;
  EXPECT_EQ(eq.An(), 0.1f);
  eq.Vsh = 25.0f;
  EXPECT_EQ(eq.Am(), 1.0f);
  // A hair away the single-precision formula is coarse but finite.
  eq.Vsh = std::nextafter(10.0f, 11.0f);
  EXPECT_TRUE(std::isfinite(eq.An()));
  EXPECT_NEAR(eq.An(), 0.1f, 0.03f);
  eq.Vsh = std::nextafter(25.0f, 26.0f);
  EXPECT_TRUE(std::isfinite(eq.Am()));
  EXPECT_NEAR(eq.Am(), 1.0f, 0.2f);
}

struct SolverCase {
  int Solver;
  float Drive;     // Iin, nA; dVm/dt = Drive - Vm with g = Cm = 1, El = 0
  float Expected;  // Vm after one step of 0.5 ms from 0 with dVmax 10
};

class GnlClampedStep : public ::testing::TestWithParam<SolverCase> {};

const char* SolverName(int solver) { return solver == 0 ? "accurate" : solver == 1 ? "moderate" : "rough"; }

// The bound applies to every stage: without it the steps would give 7.5 (Euler), 5.625
// (Heun) and 5.8984375 (RK4) instead of 5.
TEST_P(GnlClampedStep, BoundAppliesInsideTheStages) {
  const SolverCase c = GetParam();
  Bench b(1, ModelFlag::LIF, 0.5f, c.Solver);
  StateGnl& st = b.St;
  st.MemPar.g[0] = 1;
  st.MemPar.Cm[0] = 1;
  st.MemPar.El[0] = 0;
  st.MemVar.Vm[0] = 0;
  st.MemPar.Vth[0] = 1000;
  st.MemPar.dVmax[0] = 10;
  b.Current(0, c.Drive);
  b.Eqs.Activation(0);
  EXPECT_EQ(st.MemVar.Vm[0], c.Expected);
  EXPECT_EQ(st.MemVar.Iin[0], 0.0f);  // the step's inputs are consumed
}

INSTANTIATE_TEST_SUITE_P(Schemes, GnlClampedStep,
                         ::testing::Values(SolverCase{2, 15, 5}, SolverCase{1, 15, 5}, SolverCase{0, 15, 5},
                                           SolverCase{2, -15, -5}, SolverCase{0, -15, -5},
                                           // below the bound the schemes differ
                                           SolverCase{2, 4, 2}, SolverCase{1, 4, 1.5f}, SolverCase{0, 4, 1.57291667f}),
                         [](const auto& i) { return testsupport::CaseName(SolverName(i.param.Solver), "drive", i.param.Drive); });

// Spikes of an HH neuron under a constant current over `ms`.
int HHSpikes(float current, int solver, float dt, float ms, float* minVm = nullptr, float* maxVm = nullptr) {
  Bench b(1, ModelFlag::HH, dt, solver);
  StateGnl& st = b.St;
  st.MemPar.Cm[0] = 1;
  st.MemPar.g[0] = 0.1f;
  st.MemPar.Vth[0] = -20;
  st.MemPar.RfPed[0] = static_cast<int32_t>(3.0f / dt) + 1;
  b.Current(0, current);
  int spikes = 0;
  const float& vm = st.MemVar.Vm[0];
  float lo = vm, hi = vm;
  for (int s = 0; s < static_cast<int>(ms / dt); ++s) {
    b.Eqs.Activation(0);
    spikes += st.MemVar.SpiFlag[0] ? 1 : 0;
    lo = std::min(lo, vm);
    hi = std::max(hi, vm);
  }
  if (minVm) *minVm = lo;
  if (maxVm) *maxVm = hi;
  return spikes;
}

TEST(EqsGnl, HodgkinHuxleyNeuronRestsWithoutInputAndFiresAboveRheobase) {
  for (int solver : {0, 1, 2}) {
    float lo, hi;
    // The leak pulls towards -70 mV, the potassium current a few mV lower.
    EXPECT_EQ(HHSpikes(0, solver, 0.01f, 100, &lo, &hi), 0) << solver;
    EXPECT_GT(lo, -80.0f) << solver;
    EXPECT_LE(hi, -70.0f) << solver;
    // Below rheobase one spike at most (the onset transient), well above it a train.
    EXPECT_LE(HHSpikes(1, solver, 0.01f, 200), 1) << solver;
    const int train = HHSpikes(20, solver, 0.01f, 200, &lo, &hi);
    EXPECT_GE(train, 14) << solver;
    EXPECT_LE(train, 20) << solver;
    EXPECT_GT(hi, 20.0f) << solver;  // a full action potential, never reset
  }
}

TEST(EqsGnl, LifBitResetsAndHoldsThroughTheRefractoryState) {
  Bench b(1, ModelFlag::LIF, 0.1f, 2);
  StateGnl& st = b.St;
  st.MemPar.RfPed[0] = 4;
  st.MemPar.SpiDy[0] = 2;
  st.MemPar.Vreset[0] = -60;
  b.Current(0, 1000);  // bounded to dVmax: 40 mV in the first update
  std::vector<float> vm;
  std::vector<bool> flag;
  for (int s = 0; s < 7; ++s) {
    b.Eqs.Activation(0);
    vm.push_back(st.MemVar.Vm[0]);
    flag.push_back(st.MemVar.SpiFlag[0] != 0);
  }
  // Crossing in update 0 shows 0 mV, then Vreset for RfPed updates (the last one ends the
  // state without integrating), then integration resumes.
  EXPECT_EQ(vm[0], 0.0f);
  for (int s = 1; s <= 4; ++s) EXPECT_EQ(vm[s], -60.0f) << s;
  EXPECT_GT(vm[5], -60.0f);
  for (int s = 0; s < 5; ++s) EXPECT_EQ(flag[s], s == 2) << s;
  EXPECT_EQ(st.MemVar.Recounts[0], 0u);
}

TEST(EqsGnl, WithoutLifBitTheLockoutOnlyBlocksCrossingsAndRecrossingsAreCounted) {
  // At 0.1 ms an HH action potential stays above -50 mV for over 2 ms: a 1 ms lockout
  // counts it twice, a 4 ms lockout once.
  for (float lockoutMs : {1.0f, 4.0f}) {
    Bench b(1, ModelFlag::HH, 0.1f, 2);
    StateGnl& st = b.St;
    st.MemPar.Cm[0] = 1;
    st.MemPar.g[0] = 0.1f;
    st.MemPar.RfPed[0] = static_cast<int32_t>(lockoutMs / 0.1f) + 1;
    b.Current(0, 20);
    int spikes = 0;
    bool reset = false;
    for (int s = 0; s < 2000; ++s) {
      b.Eqs.Activation(0);
      spikes += st.MemVar.SpiFlag[0] ? 1 : 0;
      reset = reset || (st.MemVar.InRf[0] && st.MemVar.Vm[0] == st.MemPar.Vreset[0]);
    }
    const uint32_t recounts = st.MemVar.Recounts[0];
    EXPECT_FALSE(reset);
    if (lockoutMs == 1.0f) {
      EXPECT_GT(recounts, 0u);
      EXPECT_EQ(static_cast<int>(recounts) * 2, spikes);
    } else {
      EXPECT_EQ(recounts, 0u);
      EXPECT_GE(spikes, 14);
    }
  }
}

TEST(EqsGnl, NeitherLifNorHHLeavesThePotentialButConsumesTheInputs) {
  Bench b(1, 0, 0.1f, 0);
  b.Current(0, 50);
  b.In(0, GnlCol::AMPA, 0) = 3;
  b.Eqs.Activation(0);
  EXPECT_EQ(b.St.MemVar.Vm[0], -70.0f);
  EXPECT_EQ(b.St.MemVar.Iin[0], 0.0f);
  EXPECT_EQ(b.In(0, GnlCol::AMPA, 0), 0.0f);
}

// A fires into B through one fast AMPA synapse.
struct Pair : Bench {
  explicit Pair(uint32_t flags) : Bench(2, flags, 0.1f, 2) {
    St.Syn[0].SynFst1.push_back({1, 2.0f, 0});
    St.Syn[0].TypFst1.push_back(0);
    St.NumberGates();
  }
  FstEntry& Synapse() { return St.Syn[0].SynFst1[0]; }
  float& Gate() { return St.FastGate[Synapse().Gate]; }
};

TEST(EqsGnl, ShortTermPlasticityReleasesDTimesF) {
  Pair p(ModelFlag::LIF | ModelFlag::STP);
  StpVarGnl& v = p.St.StpVar;
  p.St.MemVar.SpiFlag[0] = 1;
  p.Eqs.Spike(0, 0);  // first spike after VarInit: D = F = 1
  EXPECT_EQ(p.Gate(), 1.0f);
  EXPECT_EQ(p.In(0, GnlCol::AMPA, 1), 2.0f);
  // The spike's STP step: calcium up, F relaxes towards its fixed point, D drops by F pv.
  EXPECT_LT(v.D[0], 1.0f);
  const float d = v.D[0], f = v.F[0], s = p.Gate();
  p.Eqs.Spike(0, 0);
  EXPECT_EQ(p.Gate(), s + d * f);
}

TEST(EqsGnl, SilentNeuronDeliversItsDecayingGate) {
  Pair p(ModelFlag::LIF);
  p.Gate() = 1;
  p.Eqs.Spike(0, 0);
  const float expected = 1.0f + 0.1f * (-1.0f / p.St.RcpPar.tst[GnlCol::AMPA][1]);
  EXPECT_EQ(p.Gate(), expected);
  EXPECT_EQ(p.In(0, GnlCol::AMPA, 1), 2.0f * expected);
}

struct LtpCase {
  float Coefficient;
  bool PreSpike;   // else the target spikes
  float Expected;  // weight 2, traces: target 0.5, source 0.25
};

class GnlLtpRule : public ::testing::TestWithParam<LtpCase> {};

TEST_P(GnlLtpRule, MultiplicativeAtOrBelowZeroAdditiveAbove) {
  const LtpCase c = GetParam();
  Pair p(ModelFlag::LIF | ModelFlag::LTP);
  StateGnl& st = p.St;
  st.LtpVar.LPtrace[0] = 0.25f;
  st.LtpVar.LPtrace[1] = 0.5f;
  st.LtpPar.NegISI[0] = st.LtpPar.PosISI[0] = c.Coefficient;
  st.MemVar.SpiFlag[0] = c.PreSpike;
  st.MemVar.SpiFlag[1] = !c.PreSpike;
  p.Eqs.Spike(0, 0);
  EXPECT_FLOAT_EQ(p.Synapse().g, c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Branches, GnlLtpRule,
                         ::testing::Values(LtpCase{0.4f, true, 2.2f},    // 2 + 0.4 * 0.5 (target's trace)
                                           LtpCase{-0.4f, true, 1.6f},   // 2 (1 - 0.4 * 0.5)
                                           LtpCase{0.4f, false, 2.1f},   // 2 + 0.4 * 0.25 (own trace)
                                           LtpCase{-0.4f, false, 1.8f},  // 2 (1 - 0.4 * 0.25)
                                           LtpCase{0.0f, true, 2.0f}, LtpCase{0.0f, false, 2.0f}),
                         [](const auto& i) {
                           return testsupport::CaseName("coefficient", i.param.Coefficient,
                                                        i.param.PreSpike ? "source_spikes" : "target_spikes");
                         });

TEST(EqsGnl, GapJunctionExchangesEqualAndOppositeCurrents) {
  Bench b(3, ModelFlag::LIF, 0.1f, 2, 2);
  b.St.MemVar.Vm[0] = -50;
  b.St.MemVar.Vm[1] = -70;
  b.St.MemVar.Vm[2] = -60;
  b.St.Syn[0].SynCnd1.push_back({1, 0.5f});
  b.St.Syn[0].SynCnd.push_back({2, {1, 2}, {0.25f}});
  b.Eqs.Spike(1, 0);
  auto gap = [&](size_t i) { return b.In(1, GnlCol::GAP, i); };
  EXPECT_EQ(gap(1), 0.5f * 20 + 0.25f * 20);
  EXPECT_EQ(gap(2), 0.25f * 10);
  EXPECT_EQ(gap(0), -(gap(1) + gap(2)));
  EXPECT_EQ(b.In(0, GnlCol::GAP, 0), 0.0f);  // only the worker's own slot
}

}  // namespace
