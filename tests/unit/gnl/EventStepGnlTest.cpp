// The general model's two steppers on one network: the event-driven default against the
// literal step, which delivers every synapse in every step. With a drive that draws nothing
// at random (constant currents), both compute the same model and differ only in rounding:
// the kept conductances sum the same g·s in another order, a gate skips its steps of
// decay at once (a^n in double precision, where the literal step rounds every step), the
// channels use their own exponential (within 2 ulp), gates below 2^-100 are flushed. So every spike must be the
// same, and every potential within a tolerance stated per case.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "models/gnl/NetSimGnl.h"
#include "support/TestSupport.h"
#include "unit/gnl/GnlFixture.h"

namespace {

struct StepCase {
  const char* Name;
  uint32_t Flags;     // model code's flags and plasticity
  int Solver;         // 0 RK4, 1 Heun, 2 Euler
  float Dt;           // ms
  const char* Kinds;  // the receptors of the projections, see Conf
  float TolMv;        // largest potential difference allowed, mV
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.Name; }

// Three populations driven by constant currents of different strength, so that they fire
// at different times; A and B project with the case's receptors through groups and single
// entries (Connectivity 0.1 of 10 neurons is one target). B's membrane leaks faster: the
// thirty neurons share one block of the event-driven step, whose parameters then differ.
std::string Conf(const std::string& kinds, bool hh) {
  auto membrane = [hh](int taum) {
    return std::string(hh ? "C=1\nTaum=" : "C=0.5\nTaum=") + std::to_string(hh ? taum / 2 : taum) +
           (hh ? "\nRestPot=-70\nResetPot=-70\nThreshold=-20\nRefactoryPeriod=2\n"
               : "\nRestPot=-70\nResetPot=-60\nThreshold=-50\nRefactoryPeriod=2\n");
  };
  auto receptors = [] {
    return std::string(
        "Receptor: AMPA\nTau=2\nRevPot=0\nFreqExt=0\nEndReceptor\n"
        "Receptor: GABA\nTau=5\nRevPot=-80\nFreqExt=0\nEndReceptor\n"
        "Receptor: NMDA\nTau=50\nRevPot=0\nTauXT=2\nFreqExt=0\nEndReceptor\n"
        "Receptor: Ach\nTau=3\nRevPot=0\nFreqExt=0\nEndReceptor\n"
        "Receptor: GluCl\nTau=4\nRevPot=-80\nFreqExt=0\nEndReceptor\n");
  };
  auto target = [](const char* pop, const std::string& rcp, double conn, double eff) {
    std::ostringstream t;
    t << "TargetPopulation: " << pop << "\nTargetReceptor=" << rcp << "\nConnectivity=" << conn
      << "\nMeanEff=" << eff << "\nEndTargetPopulation\n";
    return t.str();
  };
  // Kinds: letters, each one projection pattern.
  std::string a, b;
  for (char k : kinds) switch (k) {
      case 'A':  // AMPA, group and single entry
        a += target("B", "AMPA", 0.5, 3) + target("C", "AMPA", 0.1, 4);
        break;
      case 'G':  // GABA
        b += target("A", "GABA", 0.4, 2) + target("C", "GABA", 0.1, 3);
        break;
      case 'C':  // ACh and GluCl
        a += target("C", "Ach", 0.3, 2);
        b += target("A", "GluCl", 0.1, 2) + target("B", "GluCl", 0.3, 1);
        break;
      case 'N':  // NMDA alone, group and single entry
        a += target("B", "NMDA", 0.5, 1) + target("C", "NMDA", 0.1, 2);
        break;
      case 'U':  // glutamate: AMPA and NMDA to one population
        b += target("C", "AMPA", 0.4, 2) + target("C", "NMDA", 0.4, 0.5) + target("A", "AMPA", 0.1, 2) +
             target("A", "NMDA", 0.1, 1);
        break;
      case 'J':  // gap junctions, group and single entry
        a += target("A", "GAP", 0.3, 20);
        b += target("C", "GAP", 0.1, 30);
        break;
    }
  std::ostringstream c;
  c << "NeuralPopulation: A\nN=10\n" << membrane(20) << "LTP_PosISI=0.02\nLTP_NegISI=-0.1\n"
    << receptors() << a << "EndNeuralPopulation\n"
    << "NeuralPopulation: B\nN=10\n" << membrane(16) << receptors() << b << "EndNeuralPopulation\n"
    << "NeuralPopulation: C\nN=10\n" << membrane(20) << receptors() << "EndNeuralPopulation\n";
  return c.str();
}

std::string Pro(bool hh) {
  // Currents in nA; the HH neurons (1 nF) need more.
  const double k = hh ? 12.0 : 1.0;
  std::ostringstream p;
  p << "EventTime 0 Type=CurrentInjec Population: A GaussMean=" << 1.3 * k << " GaussSTD=0 EndEvent\n"
    << "EventTime 0 Type=CurrentInjec Population: B GaussMean=" << 1.1 * k << " GaussSTD=0 EndEvent\n"
    << "EventTime 0 Type=CurrentInjec Population: C GaussMean=" << 0.2 * k << " GaussSTD=0 EndEvent\n"
    << "EventTime 30 Type=CurrentInjec Population: B GaussMean=" << 0.3 * k << " GaussSTD=0 EndEvent\n"
    << "EventTime 1000 Type=CurrentInjec Population: C GaussMean=0 GaussSTD=0 EndEvent\n";
  return p.str();
}

struct SimRun {
  testsupport::TempDir Dir;
  testsupport::ChangeDir In{Dir.Path()};
  std::unique_ptr<NetSimGnl> Sim;
  float Dt;
  uint64_t StepNo = 0;
  SimRun(const StepCase& c, bool literal, int threads = 1) : Dt(c.Dt) {
    const bool hh = (c.Flags & ModelFlag::HH) != 0;
    Sim = gnltest::Build(Conf(c.Kinds, hh), Pro(hh), c.Dt, c.Flags);
    Sim->Literal = literal;
    liftest::QuietCout quiet;
    Sim->RunInit(threads, c.Solver);
    Sim->RepeatInit();
  }
  void Step() {
    Sim->CurTime = static_cast<float>(StepNo++) * Dt;
    Sim->DoEvt();
    Sim->StepModel();
  }
};

class Steppers : public ::testing::TestWithParam<StepCase> {};

TEST_P(Steppers, EventDrivenSpikesAsTheLiteralStepAndPotentialsWithinRounding) {
  const StepCase& c = GetParam();
  SimRun literal(c, true), event(c, false);
  const uint32_t n = literal.Sim->TotalNeurons;
  const int steps = static_cast<int>(60.0f / c.Dt);  // 60 ms
  int spikes = 0;
  bool parted = false;
  for (int s = 0; s < steps && !parted; ++s) {
    literal.Step();
    event.Step();
    for (uint32_t i = 0; i < n; ++i) {
      const float ve = event.Sim->VmOf(i), vl = literal.Sim->VmOf(i), vth = literal.Sim->State.MemPar.Vth[i];
      if (event.Sim->SpikedNow(i) != literal.Sim->SpikedNow(i)) {
        // Only a crossing by less than the rounding tolerance may go the other way; from
        // there on the two runs are different trajectories.
        ASSERT_LE(std::min(std::fabs(ve - vth), std::fabs(vl - vth)), c.TolMv)
            << "neuron " << i << ", step " << s << ": " << ve << " against " << vl << " mV, threshold " << vth;
        parted = true;
        break;
      }
      spikes += literal.Sim->SpikedNow(i) ? 1 : 0;
      const double d = std::fabs(static_cast<double>(ve) - vl);
      ASSERT_LE(d, c.TolMv) << "neuron " << i << ", step " << s << ": " << ve << " against " << vl << " mV";
    }
  }
  // Every population fires, so the synapses of the case carry spikes.
  EXPECT_GT(spikes, 30);
  // Weights under LTP follow the same spikes and traces.
  for (uint32_t i = 0; i < n && !parted; ++i)
    for (size_t k = 0; k < literal.Sim->State.Syn[i].SynFst.size(); ++k)
      EXPECT_NEAR(event.Sim->State.Syn[i].SynFst[k].g[0], literal.Sim->State.Syn[i].SynFst[k].g[0], 1e-4)
          << "neuron " << i;
}

// A caller that steps the network itself records each step's own spikes (FileOut reads
// the stepper's lists, which a run computing several steps at once reads step by step).
TEST_P(Steppers, RecordsOfEveryStepHoldItsSpikes) {
  const StepCase& c = GetParam();
  SimRun run(c, false);
  const uint32_t n = run.Sim->TotalNeurons;
  size_t spikes = 0;
  for (int s = 0; s < static_cast<int>(40.0f / c.Dt); ++s) {
    run.Step();
    run.Sim->FileOut(std::chrono::steady_clock::now());
    std::vector<uint32_t> flagged;
    for (uint32_t i = 0; i < n; ++i)
      if (run.Sim->SpikedNow(i)) flagged.push_back(i);
    ASSERT_EQ(run.Sim->StepSpikes, flagged) << "step " << s;
    spikes += flagged.size();
  }
  EXPECT_GT(spikes, 30u);
}

constexpr uint32_t GNL = gnltest::FlagsGNL, HH = gnltest::FlagsHH;
constexpr uint32_t STP = ModelFlag::STP, LTP = ModelFlag::LTP;

// Tolerances, about ten times the largest difference measured: a GNL potential follows its
// inputs smoothly and differs by 1.2e-5 mV at most over the 60 ms; an HH action potential
// rises by several mV per step, which turns the rounding of the channels' exponential into
// up to 5e-3 mV on its upstroke.
const StepCase Cases[] = {
    {"GnlEulerAmpaGaba", GNL, 2, 0.1f, "AG", 1e-4f},
    {"GnlHeunAchGluCl", GNL, 1, 0.1f, "CA", 1e-4f},
    {"GnlRk4NmdaGlutamate", GNL, 0, 0.1f, "ANU", 1e-4f},
    {"GnlHeunStp", GNL | STP, 1, 0.1f, "AGU", 1e-4f},
    {"GnlEulerStpLtp", GNL | STP | LTP, 2, 0.1f, "AGNU", 1e-4f},
    {"GnlRk4GapJunctions", GNL, 0, 0.1f, "AGJ", 1e-4f},
    {"HhRk4AmpaGaba", HH, 0, 0.01f, "AG", 0.05f},
    {"HhHeunNmdaStpGap", HH | STP, 1, 0.01f, "ANJC", 0.05f},
    {"HhEulerLtpGlutamate", HH | LTP, 2, 0.01f, "AGU", 0.05f},
};

INSTANTIATE_TEST_SUITE_P(Gnl, Steppers, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<StepCase>& info) { return std::string(info.param.Name); });

}  // namespace
