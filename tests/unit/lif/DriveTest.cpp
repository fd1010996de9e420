// The random drive of the classical LIF model under both steppers (the event-driven
// default and -literal): the external input of every receptor kind and the noise current,
// measured on uncoupled, passive populations and held against their closed forms.
//
// Every bound below is z = 6 standard errors of the statistic, the standard error derived
// from the sample (N neurons x T steps) and the autocorrelation of the measured quantity.
// A normal statistic leaves 6 standard errors with probability 2e-9, so the few dozen
// checks of this file fail a correct build for any seed with probability below 1e-7; the
// seeds are fixed so that a failure repeats. Each test also checks that the statistic of
// a rate (or deviation) off by a factor of 1.5 either way lies beyond twice its bound, so
// such an error fails it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/DriveStats.h"
#include "unit/lif/LifFixture.h"

using liftest::Build;
using liftest::QuietCout;

namespace {

// The only reads of the model's own state: the synaptic current of receptor kind `kind`
// (RcpKind) of neuron n in its last integrated step, as the IsynSeparatedSum record writes
// it (pA, before the record's factor to amperes).
float SynapticCurrent(const NetSimGnl2& sim, uint32_t n, int kind) { return sim.MemVar.Isyn[kind][n]; }

// The simulator with the membrane potentials of the MemPot record readable.
class Probe : public NetSimGnl2 {
public:
  float Vm(uint32_t n) const { return Potentials(0).At(n); }  // population 0, mV
};

constexpr float Dt = 0.1f;  // ms
constexpr double Z = 6.0;
constexpr uint32_t N = 1000;    // neurons of the measured population
constexpr int BurnIn = 400;     // steps before the averages start: the gates start at 0
constexpr int Measured = 1000;  // steps averaged
constexpr int RunMs = (BurnIn + Measured) / 10;


// External input of one receptor kind into P; a one-neuron population Q carries the
// IsynSeparatedSum output (the event-driven step keeps currents only for that record) and
// the last event that sets the run length.
struct KindCase {
  const char* Name;
  const char* Word;  // receptor word of the configuration
  int Kind;          // RcpKind
  float Tau, RevPot, FreqExt;
  bool ByEvent;  // the rate comes from a ChangeExtFreq event at 0 ms, not from the configuration
};

constexpr float NmdaTauXT = 2.0f;
constexpr float ExtEff = 0.5f;  // nS; with one connection g = 0.5 nS per unit of gating

std::string Conf(const std::string& receptorBlock, float taum) {
  std::ostringstream c;
  c << "NeuralPopulation: P\nN=" << N << "\nC=0.5\nTaum=" << taum
    << "\nRestPot=-70\nResetPot=-60\nThreshold=20\n"  // far above anything the drive reaches
    << receptorBlock << "EndNeuralPopulation\n"
    << "NeuralPopulation: Q\nN=1\nC=0.5\nTaum=20\nRestPot=-70\nResetPot=-60\nThreshold=20\nEndNeuralPopulation\n";
  return c.str();
}

std::string Pro(int seed, const std::string& events) {
  std::ostringstream p;
  p << "DefineMacro\nRandomSeeds " << seed << " EndRandomSeeds\nEndDefineMacro\n"
    << events << "EventTime " << RunMs << " Type=CurrentInjec Population: Q GaussMean=0 GaussSTD=0 EndEvent\n"
    << "OutControl FileName: /dev/null Type: IsynSeparatedSum population: Q EndOutputFile EndOutControl\n";
  return p.str();
}

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.Name; }

class ExternalInput : public ::testing::TestWithParam<std::tuple<KindCase, bool>> {};

// The per-step probability p = FreqExt·dt·0.001 and the gate's decay; the count of external
// events (a gate that rises by 1 instead of decaying) over N·(BurnIn + Measured) Bernoulli(p)
// steps, and the mean gate over the last N·Measured steps. For NMDA the gate is the rise
// variable x, recovered from the slow variable s of the conductance g = s·gExt, which follows
// s' = efst·as·x'·(1 - s) + dfst·s.
TEST_P(ExternalInput, EventRateAndMeanConductance) {
  const auto [c, literal] = GetParam();
  const bool nmda = c.Kind == RcpKind::NMDA;
  std::ostringstream rcp;
  rcp << "Receptor: " << c.Word << "\nTau=" << c.Tau << "\nRevPot=" << c.RevPot << "\n";
  if (nmda) rcp << "TauXT=" << NmdaTauXT << "\n";
  rcp << "FreqExt=" << (c.ByEvent ? 0.0f : c.FreqExt) << "\nMeanExtEff=" << ExtEff << "\nMeanExtCon=1\nEndReceptor\n";
  std::ostringstream events;
  if (c.ByEvent)
    events << "EventTime 0 Type=ChangeExtFreq Population: P Receptor: " << c.Word << " FreqExt=" << c.FreqExt
           << " EndEvent\n";
  auto sim = Build<Probe>(Conf(rcp.str(), 20.0f), Pro(11 + c.Kind, events.str()), Dt, 0, 1, 1, literal);

  const double p = c.FreqExt * Dt * 0.001f;
  const float decay = std::exp(-Dt / c.Tau);  // of the fast gate, or of NMDA's s
  const double df = nmda ? std::exp(-Dt / NmdaTauXT) : decay;
  const double coupling = static_cast<double>((1.0f - decay) * c.Tau) * 0.6332f;  // efst·as

  std::vector<double> vPrev(N, -70.0), sPrev(N, 0.0), gatePrev(N, 0.0);
  uint64_t arrivals = 0;
  double gateSum = 0;
  QuietCout quiet;
  sim->BeginRepeat();
  for (int step = 0; step < BurnIn + Measured; ++step) {
    ASSERT_TRUE(sim->Step());
    for (uint32_t n = 0; n < N; ++n) {
      // The conductance from the current and the potential it was computed with.
      const double v = vPrev[n];
      double g = SynapticCurrent(*sim, n, c.Kind) / (c.RevPot - v);
      if (nmda) g *= 1.0f + std::exp(-0.062f * static_cast<float>(v)) / 3.57f;  // magnesium block, mg 1
      const double s = g / ExtEff;
      const double gate = nmda ? (s - decay * sPrev[n]) / (coupling * (1 - sPrev[n])) : s;
      // A spike adds 1; a step without one takes a few percent off.
      arrivals += gate - gatePrev[n] > 0.5;
      if (step >= BurnIn) gateSum += gate;
      sPrev[n] = s;
      gatePrev[n] = gate;
      vPrev[n] = sim->Vm(n);
    }
  }
  sim->EndRepeat();
  drivestats::ExpectArrivalsAndMeanGate(static_cast<double>(arrivals), gateSum, p, df, N, BurnIn + Measured,
                                        Measured, Z);
}

// p = FreqExt·0.1 ms: 0.08 for the fast kinds, where the 1/(1 - p) of an undecayed spike
// step (8.7 %) stands well beyond the mean's bound (2.2 %); 0.02 for NMDA, whose slow
// gate stays near 0.7 there, away from saturation (1 - s divides in the recovery of x).
const KindCase Kinds[] = {
    {"AMPA", "AMPA", RcpKind::AMPA, 2, 0, 800, false},   {"AMPAByEvent", "AMPA", RcpKind::AMPA, 2, 0, 800, true},
    {"GABA", "GABA", RcpKind::GABA, 5, -90, 800, false}, {"NMDA", "NMDA", RcpKind::NMDA, 10, 0, 200, false},
    {"Ach", "Ach", RcpKind::ACH, 3, 0, 800, false},      {"GluCl", "GluCl", RcpKind::GCL, 4, -90, 800, false},
};

std::string StepperName(bool literal) { return literal ? "literal" : "event_driven"; }

INSTANTIATE_TEST_SUITE_P(Drive, ExternalInput, ::testing::Combine(::testing::ValuesIn(Kinds), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<ExternalInput::ParamType>& info) {
                           return std::string(std::get<0>(info.param).Name) + "_" +
                                  StepperName(std::get<1>(info.param));
                         });

class Noise : public ::testing::TestWithParam<bool> {};

// The noise adds Iin = mean + stddev·z for one step, so a passive membrane (V' - El =
// df·(V - El) + (ef/Cm)·Iin, since ef·g/Cm = 1 - df) is a Gaussian AR(1) series with
// stationary E[V] = El + ef·mean / (Cm·(1 - df)) = El + taum·mean/Cm and
// Var[V] = (ef·stddev/Cm)² / (1 - df²).
TEST_P(Noise, PotentialMeanAndVariance) {
  const bool literal = GetParam();
  constexpr float Taum = 2.0f, Cm = 0.5f, Mean = 0.1f, Stddev = 0.5f;  // ms, nF, nA, nA
  std::ostringstream events;
  events << "EventTime 0 Type=CurrentInjec Population: P GaussMean=" << Mean << " GaussSTD=" << Stddev << " EndEvent\n";
  auto sim = Build<Probe>(Conf("", Taum), Pro(5, events.str()), Dt, 0, 1, 1, literal);
  const double df = std::exp(-Dt / Taum), ef = (1.0f - static_cast<float>(df)) * Taum;
  const double mean = ef * Mean / (Cm * (1 - df));                   // above El, mV
  const double var = std::pow(ef * Stddev / Cm, 2) / (1 - df * df);  // mV²

  double sum = 0, sumSq = 0;
  QuietCout quiet;
  sim->BeginRepeat();
  for (int step = 0; step < BurnIn + Measured; ++step) {
    ASSERT_TRUE(sim->Step());
    if (step < BurnIn) continue;  // df^(2·BurnIn) = e^-40: the variance is stationary
    for (uint32_t n = 0; n < N; ++n) {
      const double d = sim->Vm(n) + 70.0;
      sum += d;
      sumSq += d * d;
    }
  }
  sim->EndRepeat();
  const double samples = static_cast<double>(N) * Measured;
  const double measuredMean = sum / samples, measuredVar = sumSq / samples - measuredMean * measuredMean;
  // Over N·Measured samples with lag-k correlation df^k the mean has standard error
  // sqrt(Var·(1 + df)/((1 - df)·N·T)), six of them 3 % of the shift 0.4 mV; the sample
  // variance, whose squares correlate as df^2k, sqrt(2·Var²·(1 + df²)/((1 - df²)·N·T)), six
  // of them 3.8 % of Var with taum 2 ms.
  const double meanBound = Z * std::sqrt(var * (1 + df) / ((1 - df) * samples));
  const double varBound = Z * var * std::sqrt(2 * (1 + df * df) / ((1 - df * df) * samples));
  EXPECT_NEAR(measuredMean, mean, meanBound) << "mean potential above rest, mV";
  EXPECT_NEAR(measuredVar, var, varBound) << "potential variance, mV²";
  // A deviation off by 1.5 moves the variance by 2.25 (or 1/2.25), the mean by 1.5.
  EXPECT_GT(var - var / 2.25, 2 * varBound);
  EXPECT_GT(mean - mean / 1.5, 2 * meanBound);
}

INSTANTIATE_TEST_SUITE_P(Drive, Noise, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return StepperName(info.param); });

}  // namespace
