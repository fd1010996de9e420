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

// A population with every receptor kind, or AMPA and GABA only (external rates 0 unless
// ampaExt gives one); extra lines go inside.
std::string Pop(const std::string& name, int n, const std::string& extra, const std::string& ampaExt = "",
                bool allKinds = true) {
  return "NeuralPopulation: " + name + "\nN=" + std::to_string(n) +
         "\nC=0.5\nTaum=20\nRestPot=-70\nResetPot=-60\nThreshold=-50\nRefactoryPeriod=2\nSpikeDly=1\n"
         "LTP_PosISI=0.01\nLTP_NegISI=-0.02\nLTP_SpiLPDy=3\n"
         "Receptor: AMPA\nTau=2\nRevPot=0\n" +
         ampaExt + "EndReceptor\nReceptor: GABA\nTau=5\nRevPot=-75\nEndReceptor\n" +
         (allKinds ? "Receptor: NMDA\nTau=100\nTauXT=2\nRevPot=0\nEndReceptor\nReceptor: Ach\nTau=3\nRevPot=0\n"
                     "EndReceptor\nReceptor: GluCl\nTau=4\nRevPot=-80\nEndReceptor\n"
                   : "") +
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

// Without a current record, and with only AMPA and GABA receptors, the event-driven step
// takes its one-pass drive, which skips the step's conductances and input current where
// nothing added into them. A's external AMPA input at a rate above one per step opens its
// gate in every step of the first 5 ms, so both paths see it without a random draw.
const char* const ProNoCurrents =
    "DefineMacro\nRandomSeeds 7 EndRandomSeeds\nEndDefineMacro\n"
    "EventTime 0 Type=CurrentInjec Population: A GaussMean=0.62 GaussSTD=0 EndEvent\n"
    "EventTime 0 Type=CurrentInjec Population: B GaussMean=0.56 GaussSTD=0 EndEvent\n"
    "EventTime 5 Type=ChangeExtFreq Population: A Receptor: AMPA FreqExt=0 EndEvent\n"
    "EventTime 300 Type=ChangeExtFreq Population: B Receptor: AMPA FreqExt=0 EndEvent\n";
const char* const SureExt = "FreqExt=20000\nMeanExtEff=0.01\nMeanExtCon=1\n";

struct PathCase {
  const char* Name;
  std::string TargetsA, TargetsB;  // target blocks of A (30 neurons) and B (20)
  uint32_t Flags;                  // STP, LTP
  const char* Protocol = Pro;
  const char* AmpaExtA = "";  // A's external AMPA input
  bool Currents = true;       // the protocol records the currents (and every receptor kind is there)
};

// Connectivity 0.3 or 0.5 gives several targets per source (per-source tables), 0.04
// one target in a population of 20 or 30 (per-synapse tables).
const std::string FastKinds = Target("A", "AMPA", 0.3, 0.4) + Target("B", "Ach", 0.3, 0.3);
const std::string FastKindsB = Target("A", "GABA", 0.5, 1.0) + Target("B", "GluCl", 0.3, 0.5);
const std::string SlowAndGaps =
    Target("B", "NMDA", 0.3, 0.2) + Target("B", "AMPA", 0.04, 2.0) + Target("A", "GAP", 0.2, 0.002);
const std::string SlowAndGapsB = Target("A", "GABA", 0.04, 3.0) + Target("A", "GAP", 0.04, 0.003) +
                                 Target("B", "NMDA", 0.04, 0.5) + Target("A", "Ach", 0.03, 1.0);

const std::string OnlyAG = Target("A", "AMPA", 0.3, 0.4) + Target("B", "AMPA", 0.3, 0.3);
const std::string OnlyAGB = Target("A", "GABA", 0.5, 1.0);

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.Name; }

class PathsAgree : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathsAgree, PotentialsCurrentsAndSpikes) {
  const PathCase c = GetParam();
  const std::string conf = Pop("A", 30, c.TargetsA, c.AmpaExtA, c.Currents) + Pop("B", 20, c.TargetsB, "", c.Currents);
  auto literal = Build(conf, c.Protocol, 0.1f, c.Flags, 1, 1, true);
  // The literal build's network, so that both steppers step the same synapses.
  auto fast = Build(conf, c.Protocol, 0.1f, c.Flags, 1, 1, false, true);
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
      for (int k = 0; c.Currents && k < RcpKind::Count; ++k) {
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
                                                    FastKindsB + SlowAndGapsB, ModelFlag::STP | ModelFlag::LTP},
                                           PathCase{"OnePassDrive", OnlyAG, OnlyAGB, 0, ProNoCurrents, SureExt, false},
                                           PathCase{"OnePassDrivePerSynapse", OnlyAG + Target("B", "AMPA", 0.04, 2.0),
                                                    OnlyAGB, 0, ProNoCurrents, SureExt, false},
                                           PathCase{"OnePassDriveStpLtp", OnlyAG, OnlyAGB,
                                                    ModelFlag::STP | ModelFlag::LTP, ProNoCurrents, SureExt, false}),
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
