// The random drive of the general model under both steppers (the event-driven default
// with a stream per neuron, and -literal with the one engine): the external input of every
// receptor kind and the noise current, measured on uncoupled, passive GNL populations
// (threshold out of reach) and held against their closed forms.
//
// Every bound is z = 6 standard errors of the statistic, derived from the sample (N neurons
// x T steps) and the autocorrelation of the measured quantity; a correct build fails one of
// the few dozen checks with probability below 1e-7, and the seed is fixed so that a failure
// repeats. Each test also checks that a rate (or deviation) off by 1.5 either way lands
// beyond twice its bound, so such an error fails it.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <tuple>

#include "models/gnl/NetSimGnl.h"
#include "support/DriveStats.h"
#include "support/TestSupport.h"
#include "unit/gnl/GnlFixture.h"

namespace {

constexpr float Dt = 0.1f;  // ms
constexpr double Z = 6.0;
constexpr uint32_t N = 1000;    // neurons of the measured population
constexpr int BurnIn = 400;     // steps before the averages start: the gates start at 0
constexpr int Measured = 1000;  // steps averaged
constexpr float ExtEff = 0.5f;  // nS, one connection
constexpr float NmdaTauXT = 2.0f, NmdaAs = 0.6332f;


// A passive population P (threshold 20 mV, out of reach) with the given receptor block, and
// a one-neuron Q that carries the IsynSeparatedSum output (the event-driven step keeps the
// currents only for that record).
std::string Conf(const std::string& receptorBlock, float taum) {
  std::ostringstream c;
  c << "NeuralPopulation: P\nN=" << N << "\nC=0.5\nTaum=" << taum
    << "\nRestPot=-70\nResetPot=-60\nThreshold=20\n" << receptorBlock << "EndNeuralPopulation\n"
    << "NeuralPopulation: Q\nN=1\nC=0.5\nTaum=20\nRestPot=-70\nResetPot=-60\nThreshold=20\nEndNeuralPopulation\n";
  return c.str();
}
std::string Pro(const std::string& events) {
  return events + "EventTime 1000 Type=CurrentInjec Population: Q GaussMean=0 GaussSTD=0 EndEvent\n"
                  "OutControl FileName: i.dat Type: IsynSeparatedSum population: Q EndOutputFile EndOutControl\n";
}

struct Sim {
  testsupport::TempDir Dir;
  testsupport::ChangeDir In{Dir.Path()};
  std::unique_ptr<NetSimGnl> S;
  uint64_t StepNo = 0;
  Sim(const std::string& conf, const std::string& pro, bool literal) {
    S = gnltest::Build(conf, pro, Dt, gnltest::FlagsGNL);
    S->Literal = literal;
    liftest::QuietCout quiet;
    S->RunInit(1, 2);  // forward Euler: the currents are those at the potential of the step's start
    S->RepeatInit();
  }
  void Step() {
    S->CurTime = static_cast<float>(StepNo++) * Dt;
    S->DoEvt();
    S->StepModel();
  }
};

struct KindCase {
  const char* Name;
  const char* Word;  // receptor word of the configuration
  int Column;        // Isyn index
  float Tau, RevPot, FreqExt;
  // The rate comes from a ChangeExtFreq event in step OnStep (a step after the first, so
  // that the kind has been found at rest before: the switch on must reach every block).
  bool ByEvent;
};
constexpr int OnStep = 150;
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.Name; }

class GnlExternalInput : public ::testing::TestWithParam<std::tuple<KindCase, bool>> {};

// The count of external events (a gate that rises by 1 instead of decaying by dt/τ) over
// N·(BurnIn + Measured) Bernoulli(p) steps (from OnStep on for a rate set by an event),
// p = FreqExt·dt·0.001, and the mean gate over the last N·Measured steps. The gate is the conductance over its weight, recovered from the
// current and the potential it was computed with; for NMDA it is the rise variable x,
// recovered from s' = s + dt·(as·x'·(1 - s) - s/τ).
TEST_P(GnlExternalInput, EventRateAndMeanGate) {
  const auto [c, literal] = GetParam();
  const bool nmda = c.Column == GnlCol::NMDA;
  std::ostringstream rcp;
  rcp << "Receptor: " << c.Word << "\nTau=" << c.Tau << "\nRevPot=" << c.RevPot << "\n";
  if (nmda) rcp << "TauXT=" << NmdaTauXT << "\n";
  rcp << "FreqExt=" << (c.ByEvent ? 0.0f : c.FreqExt) << "\nMeanExtEff=" << ExtEff << "\nMeanExtCon=1\nEndReceptor\n";
  std::ostringstream events;
  if (c.ByEvent)
    events << "EventTime " << OnStep * Dt << " Type=ChangeExtFreq Population: P Receptor: " << c.Word
           << " FreqExt=" << c.FreqExt << " EndEvent\n";
  Sim sim(Conf(rcp.str(), 20.0f), Pro(events.str()), literal);

  const double p = c.FreqExt * Dt * 0.001f;
  const double df = 1.0 - Dt / (nmda ? NmdaTauXT : c.Tau);  // one explicit decay step
  std::vector<double> vPrev(N, -70.0), sPrev(N, 0.0), gatePrev(N, 0.0);
  uint64_t arrivals = 0;
  double gateSum = 0;
  for (int step = 0; step < BurnIn + Measured; ++step) {
    sim.Step();
    for (uint32_t n = 0; n < N; ++n) {
      const double v = vPrev[n];
      double g = sim.S->State.MemVar.Isyn[c.Column][n] / (c.RevPot - v);
      if (nmda) g *= 1.0f + std::exp(-0.062f * static_cast<float>(v)) / 3.57f;  // magnesium block, mg 1
      const double s = g / ExtEff;
      const double gate = nmda ? ((s - sPrev[n]) / Dt + sPrev[n] / c.Tau) / (NmdaAs * (1 - sPrev[n])) : s;
      arrivals += gate - gatePrev[n] > 0.5;
      if (step >= BurnIn) gateSum += gate;
      sPrev[n] = s;
      gatePrev[n] = gate;
      vPrev[n] = sim.S->VmOf(n);
    }
  }
  // Before the event, no gate rises; its gates settle long before the measured steps.
  const int withRate = BurnIn + Measured - (c.ByEvent ? OnStep : 0);
  drivestats::ExpectArrivalsAndMeanGate(static_cast<double>(arrivals), gateSum, p, df, N, withRate, Measured, Z);
}

// p 0.08 for the fast kinds, 0.02 for NMDA (its slow gate stays away from saturation).
const KindCase Kinds[] = {
    {"AMPA", "AMPA", GnlCol::AMPA, 2, 0, 800, false},   {"AMPAByEvent", "AMPA", GnlCol::AMPA, 2, 0, 800, true},
    {"GABA", "GABA", GnlCol::GABA, 5, -90, 800, false}, {"NMDA", "NMDA", GnlCol::NMDA, 10, 0, 200, false},
    {"Ach", "Ach", GnlCol::ACH, 3, 0, 800, false},      {"GluCl", "GluCl", GnlCol::GCL, 4, -90, 800, false},
};

std::string StepperName(bool literal) { return literal ? "literal" : "event_driven"; }

INSTANTIATE_TEST_SUITE_P(GnlDrive, GnlExternalInput, ::testing::Combine(::testing::ValuesIn(Kinds), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<GnlExternalInput::ParamType>& info) {
                           return std::string(std::get<0>(info.param).Name) + "_" +
                                  StepperName(std::get<1>(info.param));
                         });

class GnlNoise : public ::testing::TestWithParam<bool> {};

// The noise adds Iin = mean + stddev·z for one step, so the passive membrane under Euler,
// V' - El = df·(V - El) + (dt/Cm)·Iin with df = 1 - dt/Taum, is a Gaussian AR(1) series
// with stationary E[V - El] = Taum·mean/Cm and Var[V] = (dt·stddev/Cm)² / (1 - df²).
TEST_P(GnlNoise, PotentialMeanAndVariance) {
  const bool literal = GetParam();
  constexpr float Taum = 2.0f, Cm = 0.5f, Mean = 0.1f, Stddev = 0.5f;  // ms, nF, nA, nA
  std::ostringstream events;
  events << "EventTime 0 Type=CurrentInjec Population: P GaussMean=" << Mean << " GaussSTD=" << Stddev << " EndEvent\n";
  Sim sim(Conf("", Taum), Pro(events.str()), literal);
  const double df = 1.0 - Dt / Taum;
  const double mean = Taum * Mean / Cm;
  const double var = std::pow(Dt * Stddev / Cm, 2) / (1 - df * df);
  double sum = 0, sumSq = 0;
  for (int step = 0; step < BurnIn + Measured; ++step) {
    sim.Step();
    if (step < BurnIn) continue;
    for (uint32_t n = 0; n < N; ++n) {
      const double d = sim.S->VmOf(n) + 70.0;
      sum += d;
      sumSq += d * d;
    }
  }
  const double samples = static_cast<double>(N) * Measured;
  const double measuredMean = sum / samples, measuredVar = sumSq / samples - measuredMean * measuredMean;
  const double meanBound = Z * std::sqrt(var * (1 + df) / ((1 - df) * samples));
  const double varBound = Z * var * std::sqrt(2 * (1 + df * df) / ((1 - df * df) * samples));
  EXPECT_NEAR(measuredMean, mean, meanBound) << "mean potential above rest, mV";
  EXPECT_NEAR(measuredVar, var, varBound) << "potential variance, mV²";
  EXPECT_GT(var - var / 2.25, 2 * varBound);
  EXPECT_GT(mean - mean / 1.5, 2 * meanBound);
}

INSTANTIATE_TEST_SUITE_P(GnlDrive, GnlNoise, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return StepperName(info.param); });

}  // namespace
