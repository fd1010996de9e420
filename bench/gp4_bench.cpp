// LIF_GP4 benchmark: networks of growing size (populations x neurons per population),
// each population driven by external AMPA input and projecting AMPA or GABA to up to 8
// populations, in three variants: fast receptors only, with NMDA, and with NMDA plus a
// gap junction of every population onto itself. Each network is built through the
// library from configuration text and stepped (both phases, no output files) on 1, 2,
// 4 and 8 worker threads. Prints simulated steps per second and nanoseconds per
// neuron-step (wall time / steps / neurons).
//   gp4_bench [seconds per measurement]     default 0.25
// GP4_BENCH_THREADS="1 8" limits the thread counts.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "input/InputText.h"
#include "models/gp4/NetSim_gp4.h"

namespace {

enum class Variant { Fast, Nmda, NmdaGap };

const char* VariantName(Variant v) {
  switch (v) {
    case Variant::Fast: return "AMPA+GABA";
    case Variant::Nmda: return "+NMDA";
    default: return "+NMDA+GAP";
  }
}

std::string Conf(int pops, int n, Variant v) {
  std::ostringstream c;
  const int fanOut = pops < 8 ? pops : 8;
  for (int k = 0; k < pops; ++k) {
    const bool inhibitory = k % 4 == 3;
    c << "NeuralPopulation: P" << k << "\nN=" << n << "\nC=" << (inhibitory ? 0.2 : 0.5)
      << " Taum=" << (inhibitory ? 10 : 20) << " RestPot=-70 ResetPot=-55 Threshold=-50 RefactoryPeriod=2\n"
      << "Receptor: AMPA Tau=2 RevPot=0 FreqExt=1900 MeanExtEff=2.1 EndReceptor\n"
      << "Receptor: GABA Tau=5 RevPot=-70 EndReceptor\n"
      << "Receptor: NMDA Tau=100 RevPot=0 EndReceptor\n";
    // Recurrent efficacies shrink with the number of inputs so that every size stays active
    // without running away.
    const double scale = 100.0 / (static_cast<double>(n) * fanOut);
    for (int j = 0; j < fanOut; ++j) {
      const int t = (k + j) % pops;
      c << "TargetPopulation: P" << t << " TargetReceptor=" << (inhibitory ? "GABA" : "AMPA")
        << " MeanEff=" << (inhibitory ? 20.0 : 1.0) * scale << " EndTargetPopulation\n";
      if (v != Variant::Fast && !inhibitory)
        c << "TargetPopulation: P" << t << " TargetReceptor=NMDA MeanEff=" << 2.0 * scale << " EndTargetPopulation\n";
    }
    if (v == Variant::NmdaGap)
      c << "TargetPopulation: P" << k << " TargetReceptor=GAP MeanEff=" << 0.01 / n << " EndTargetPopulation\n";
    c << "EndNeuralPopulation\n";
  }
  return c.str();
}

const std::string Pro =
    "EventTime 0 Type=ChangeMembraneNoise Population: AllPopulation GaussMean=0 GaussSTD=0.02 EndEvent\n"
    "EventTime 100000 Population: P0 EndEvent\n";

struct Result {
  double StepsPerSecond;
  double NsPerNeuronStep;
  double RateHz;
};

Result Measure(const std::string& conf, int threads, double seconds) {
  NetSim_gp4 sim;
  sim.ModelFlags |= ModelFlag::UserSeed;
  sim.UserSeed = 7;
  std::ostringstream quiet;
  std::streambuf* saved = std::cout.rdbuf(quiet.rdbuf());
  ReadInputText(sim, conf, Pro, 0.1f);
  sim.SetPp(threads, 2);
  sim.RunInit(threads, 2);
  std::cout.rdbuf(saved);
  sim.RepeatInit();

  auto step = [&sim] {
    sim.CurTime = static_cast<float>(sim.StepCount) * 1e-4f;
    sim.DoEvt();
    sim.StepPhases();
    ++sim.StepCount;
  };
  sim.StepCount = 0;
  for (int i = 0; i < 30; ++i) step();  // warm-up
  uint64_t spikes = 0;
  int steps = 0;
  const auto start = std::chrono::steady_clock::now();
  double elapsed = 0.0;
  while (elapsed < seconds) {
    for (int i = 0; i < 10; ++i, ++steps) {
      step();
      for (const Neuron_gp4& p : sim.Pops)
        for (const NeuVar& n : p.Neus) spikes += n.Spike;
    }
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double neurons = sim.TotalNeurons;
  return {steps / elapsed, elapsed * 1e9 / steps / neurons, static_cast<double>(spikes) / neurons / (steps * 1e-4)};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 0.25;
  std::vector<int> threadCounts = {1, 2, 4, 8};
  if (const char* env = std::getenv("GP4_BENCH_THREADS")) {
    threadCounts.clear();
    std::istringstream in(env);
    for (int t; in >> t;) threadCounts.push_back(t);
  }
  // network.log goes to a scratch folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("gp4_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir);

  const std::pair<int, int> sizes[] = {{4, 250}, {16, 250}, {16, 1000}, {64, 1000}};
  std::printf("%-6s %-8s %-10s %-8s %7s %14s %14s %9s\n", "pops", "per pop", "variant", "neurons", "threads",
              "steps/s", "ns/neuron-step", "rate Hz");
  for (const auto& [pops, n] : sizes)
    for (Variant v : {Variant::Fast, Variant::Nmda, Variant::NmdaGap}) {
      const std::string conf = Conf(pops, n, v);
      for (int t : threadCounts) {
        const Result r = Measure(conf, t, seconds);
        std::printf("%-6d %-8d %-10s %-8d %7d %14.1f %14.2f %9.1f\n", pops, n, VariantName(v), pops * n, t,
                    r.StepsPerSecond, r.NsPerNeuronStep, r.RateHz);
        std::fflush(stdout);
      }
    }
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
  return 0;
}
