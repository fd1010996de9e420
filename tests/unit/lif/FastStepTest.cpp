// The event-driven step against the literal one (-literal) on deterministic input: no
// external rates, constant currents, so both paths see the same input and may differ
// only by rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>

#include "unit/lif/LifFixture.h"

using liftest::Build;
using liftest::Target;

namespace {

// A population with every receptor kind (all external rates 0); extra lines go inside.
std::string Pop(const std::string& name, int n, const std::string& extra) {
  return "NeuralPopulation: " + name + "\nN=" + std::to_string(n) +
         "\nC=0.5\nTaum=20\nRestPot=-70\nResetPot=-60\nThreshold=-50\nRefactoryPeriod=2\nSpikeDly=1\n"
         "LTP_PosISI=0.01\nLTP_NegISI=-0.02\nLTP_SpiLPDy=3\n"
         "Receptor: AMPA\nTau=2\nRevPot=0\nEndReceptor\nReceptor: GABA\nTau=5\nRevPot=-75\nEndReceptor\n"
         "Receptor: NMDA\nTau=100\nTauXT=2\nRevPot=0\nEndReceptor\nReceptor: Ach\nTau=3\nRevPot=0\nEndReceptor\n"
         "Receptor: GluCl\nTau=4\nRevPot=-80\nEndReceptor\n" +
         extra + "EndNeuralPopulation\n";
}

// One seed (both paths draw the same network), constant currents (no noise) into both
// populations for 300 ms; the current record makes the step keep the currents.
const char* const Pro =
    "DefineMacro\nRandomSeeds 7 EndRandomSeeds\nEndDefineMacro\n"
    "EventTime 0 Type=CurrentInjec Population: A GaussMean=0.62 GaussSTD=0 EndEvent\n"
    "EventTime 0 Type=CurrentInjec Population: B GaussMean=0.56 GaussSTD=0 EndEvent\n"
    "EventTime 300 Type=ChangeExtFreq Population: A Receptor: AMPA FreqExt=0 EndEvent\n"
    "OutControl FileName: /dev/null Type: IsynSeparatedSum population: AllPopulation EndOutputFile EndOutControl\n";

struct PathCase {
  const char* Name;
  std::string TargetsA, TargetsB;  // target blocks of A (30 neurons) and B (20)
  uint32_t Flags;                  // STP, LTP
};

// Connectivity 0.3 or 0.5 gives several targets per source (per-source tables), 0.04
// one target in a population of 20 or 30 (per-synapse tables).
const std::string FastKinds = Target("A", "AMPA", 0.3, 0.4) + Target("B", "Ach", 0.3, 0.3);
const std::string FastKindsB = Target("A", "GABA", 0.5, 1.0) + Target("B", "GluCl", 0.3, 0.5);
const std::string SlowAndGaps =
    Target("B", "NMDA", 0.3, 0.2) + Target("B", "AMPA", 0.04, 2.0) + Target("A", "GAP", 0.2, 0.002);
const std::string SlowAndGapsB = Target("A", "GABA", 0.04, 3.0) + Target("A", "GAP", 0.04, 0.003) +
                                 Target("B", "NMDA", 0.04, 0.5) + Target("A", "Ach", 0.03, 1.0);

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.Name; }

class PathsAgree : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathsAgree, PotentialsCurrentsAndSpikes) {
  const PathCase c = GetParam();
  const std::string conf = Pop("A", 30, c.TargetsA) + Pop("B", 20, c.TargetsB);
  auto literal = Build(conf, Pro, 0.1f, c.Flags, 1, 1, true);
  // The literal build's network, so that both steppers step the same synapses.
  auto fast = Build(conf, Pro, 0.1f, c.Flags, 1, 1, false, true);
  liftest::QuietCout quiet;
  literal->BeginRepeat();
  fast->BeginRepeat();
  uint64_t spikes = 0;
  double worstV = 0, worstI = 0;
  while (literal->Step()) {
    ASSERT_TRUE(fast->Step());
    for (uint32_t n = 0; n < literal->NeuNum; ++n) {
      const bool spikeL = (literal->MemVar.Flags[n] & SpkBit::SpiFlag) != 0;
      const bool spikeF = (fast->MemVar.Flags[n] & SpkBit::SpiFlag) != 0;
      ASSERT_EQ(spikeL, spikeF) << "neuron " << n << " step " << literal->StepCount;
      spikes += spikeL;
      const float vL = literal->MemVar.Vm[n], vF = fast->MemVar.Vm[n];
      worstV = std::max(worstV, static_cast<double>(std::fabs(vL - vF)));
      ASSERT_NEAR(vF, vL, 1e-4f) << "neuron " << n << " step " << literal->StepCount;
      for (int k = 0; k < RcpKind::Count; ++k) {
        const float iL = literal->MemVar.Isyn[k][n], iF = fast->MemVar.Isyn[k][n];
        worstI = std::max(worstI, static_cast<double>(std::fabs(iL - iF)) / (std::fabs(iL) + 1.0));
        ASSERT_NEAR(iF, iL, 1e-5f * std::fabs(iL) + 1e-5f) << "neuron " << n << " kind " << k;
      }
    }
  }
  EXPECT_FALSE(fast->Step());
  literal->EndRepeat();
  fast->EndRepeat();
  EXPECT_GT(spikes, 50u);
  // The per-synapse gating variables (the GatingVariable record) follow the same rule.
  for (size_t j = 0; j < literal->SynFast1.size(); ++j) EXPECT_NEAR(fast->SynFast1[j].s, literal->SynFast1[j].s, 1e-5f);
  RecordProperty("worst_potential_mV", std::to_string(worstV));
  RecordProperty("worst_current_relative", std::to_string(worstI));
}

INSTANTIATE_TEST_SUITE_P(Cases, PathsAgree,
                         ::testing::Values(PathCase{"FastKinds", FastKinds, FastKindsB, 0},
                                           PathCase{"FastKindsStp", FastKinds, FastKindsB, ModelFlag::STP},
                                           PathCase{"NmdaPerSynapseAndGaps", FastKinds + SlowAndGaps, SlowAndGapsB, 0},
                                           PathCase{"EverythingStpLtp", FastKinds + SlowAndGaps,
                                                    FastKindsB + SlowAndGapsB, ModelFlag::STP | ModelFlag::LTP}),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.Name); });

}  // namespace

namespace {

// A block of neurons skips an external kind while it has nothing to do; an event that
// gives it a rate (or switches the noise on) must wake it up.
TEST(FastStepThread, AnEventWakesAnIdleExternalKind) {
  const std::string conf =
      "NeuralPopulation: P\nN=300\nC=0.5\nTaum=20\nRestPot=-70\nResetPot=-60\nThreshold=-50\n"
      "Receptor: AMPA\nTau=2\nRevPot=0\nFreqExt=0\nMeanExtEff=2.1\nMeanExtCon=1\nEndReceptor\n"
      "EndNeuralPopulation\n";
  const std::string pro =
      "OutControl FileName: /dev/null Type: IsynSeparatedSum population: P EndOutputFile EndOutControl\n"
      "EventTime 20 Type=ChangeExtFreq Population: P Receptor: AMPA FreqExt=3000 EndEvent\n"
      "EventTime 30 Type=CurrentInjec Population: P GaussMean=0 GaussSTD=0.5 EndEvent\n"
      "EventTime 40 Type=ChangeExtFreq Population: P Receptor: AMPA FreqExt=0 EndEvent\n";
  auto sim = Build(conf, pro, 0.1f, 0, 3);
  liftest::QuietCout quiet;
  sim->BeginRepeat();
  float ampaAt30 = 0, iinAt35 = 0;
  while (sim->Step()) {
    if (sim->StepCount == 300)
      for (uint32_t n = 0; n < sim->NeuNum; ++n) ampaAt30 += sim->Ext.s[FastKind::AMPA][n];
    if (sim->StepCount == 350)
      for (uint32_t n = 0; n < sim->NeuNum; ++n) iinAt35 += std::fabs(sim->MemVar.Isyn[RcpKind::AMPA][n]);
  }
  sim->EndRepeat();
  EXPECT_GT(ampaAt30, 0.0f);
  EXPECT_GT(iinAt35, 0.0f);
  // Noise on from 30 ms: the neurons' streams differ, so their potentials do too (two
  // neurons may both sit at the reset potential; 300 of them do not).
  std::set<float> potentials;
  for (uint32_t n = 0; n < sim->NeuNum; ++n) potentials.insert(sim->MemVar.Vm[n]);
  EXPECT_GT(potentials.size(), 100u);
}

}  // namespace
