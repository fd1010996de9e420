// General conductance model benchmark: an 80/20 excitatory/inhibitory network of HH or
// GNL neurons with about 100 targets per neuron (AMPA and GABA synapse groups) and
// external AMPA drive, run on several thread counts. Prints wall seconds per simulated
// second, nanoseconds per neuron-step and the spike count (network.log and the spikes
// of each run go to a temporary folder).
//   gnl_bench [simulated ms] [neurons]     defaults: 200 ms, 10000
// GNL_BENCH_THREADS="1 8" limits the thread counts, GNL_BENCH_MODELS="HH" the models,
// GNL_BENCH_SOLVER=accurate (or moderate) replaces forward Euler.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "input/InputText.h"
#include "models/gnl/NetSimGnl.h"

namespace {

constexpr double Connectivity = 0.01;  // 81 excitatory and 21 inhibitory targets at 10 000 neurons

// Builds the configuration text of the two populations. The excitatory share is rounded down and
// the inhibitory one takes the rest, so the sizes always add up to n: 10000 gives 8000 and 2000.
std::string Conf(int n, bool hh) {
  const int ne = n * 4 / 5, ni = n - ne;
  std::ostringstream c;
  auto pop = [&](const char* name, int size, double cm, double taum, double extEff, double effE, double effI) {
    c << "NeuralPopulation: " << name << "\nN=" << size << "\nC=" << cm << "\nTaum=" << taum
      << "\nRestPot=-70\nResetPot=-55\nThreshold=" << (hh ? -20 : -50) << "\nRefactoryPeriod=" << (hh ? 3 : 2)
      << "\nReceptor: AMPA\nTau=2\nRevPot=0\nFreqExt=2400\nMeanExtEff=" << extEff << "\nMeanExtCon=1\nEndReceptor\n"
      << "Receptor: GABA\nTau=5\nRevPot=-80\nFreqExt=0\nEndReceptor\n";
    // The first letter of the name decides the synapse type for both targets, so a renamed
    // population must still start with E to project AMPA.
    const char* receptor = name[0] == 'E' ? "AMPA" : "GABA";
    c << "TargetPopulation: Exc\nTargetReceptor=" << receptor << "\nConnectivity=" << Connectivity
      << "\nMeanEff=" << effE << "\nEndTargetPopulation\n";
    c << "TargetPopulation: Inh\nTargetReceptor=" << receptor << "\nConnectivity=" << Connectivity
      << "\nMeanEff=" << effI << "\nEndTargetPopulation\nEndNeuralPopulation\n";
  };
  // One inhibitory synapse weighs six times an excitatory one (3 against 0.5), which offsets there
  // being four times as many excitatory neurons.
  pop("Exc", ne, hh ? 1 : 0.5, hh ? 10 : 20, hh ? 6 : 2.1, 0.5, 0.5);
  pop("Inh", ni, hh ? 1 : 0.2, 10, hh ? 6 : 1.62, 3, 3);
  return c.str();
}

// The event repeats the external rate that Conf already sets, so it leaves the drive as it was; it
// serves to put the time ms into the protocol. RunOne reads spikes.dat back under the same name.
std::string Pro(int ms) {
  std::ostringstream p;
  p << "EventTime " << ms << " Type=ChangeExtFreq Population: Exc Receptor: AMPA FreqExt=2400 EndEvent\n"
    << "OutControl\nFileName: spikes.dat\nType: Spike\npopulation: AllPopulation\nEndOutputFile\nEndOutControl\n";
  return p.str();
}

struct Result {
  double PerSimSecond = 0, NsPerNeuronStep = 0;
  uint64_t Spikes = 0;
};

// Builds, runs and measures one network. Only Run lies between the two clock readings, so parsing
// and building are not counted. The current folder must already be the scratch folder, because
// spikes.dat is opened by a relative name.
Result RunOne(int n, bool hh, int threads, int ms, int solver) {
  NetSimGnl sim;
  sim.ModelFlags = (hh ? ModelFlag::HHModel : ModelFlag::LifModel) | ModelFlag::UserSeed;
  sim.UserSeed = 4242;
  sim.NetSim::Dt = 0.1f;
  std::streambuf* saved = std::cout.rdbuf();
  std::ostringstream sink;
  // The sink must stay alive until std::cout gets its own buffer back after the run.
  std::cout.rdbuf(sink.rdbuf());
  ReadInputText(sim, Conf(n, hh), Pro(ms), 0.1f);
  sim.SetPp(threads, solver);
  sim.RunInit(threads, solver);
  const auto t0 = std::chrono::steady_clock::now();
  sim.Run();
  const auto t1 = std::chrono::steady_clock::now();
  std::cout.rdbuf(saved);
  Result r;
  const double wall = std::chrono::duration<double>(t1 - t0).count();
  // Scales to one simulated second: 0.5 s of wall time for 200 ms gives 2.5.
  r.PerSimSecond = wall * 1000.0 / ms;
  // Divides by the steps really taken: 0.5 s over 10000 neurons and 2000 steps gives 25 ns.
  r.NsPerNeuronStep = wall * 1e9 / (static_cast<double>(n) * static_cast<double>(sim.StepCount));
  std::ifstream spikes("spikes.dat");
  // The spike count is the number of lines in the file.
  for (std::string line; std::getline(spikes, line);) ++r.Spikes;
  return r;
}

// Splits the variable at white space, so "1 8" gives two entries. The fallback applies only when
// the variable is unset.
std::vector<std::string> Words(const char* env, std::vector<std::string> fallback) {
  const char* list = std::getenv(env);
  if (!list) return fallback;
  std::vector<std::string> out;
  std::istringstream in(list);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int ms = argc > 1 ? std::atoi(argv[1]) : 200;
  const int n = argc > 2 ? std::atoi(argv[2]) : 10000;
  const auto dir = std::filesystem::temp_directory_path() / "kelvra-gnl-bench";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir);
  const std::string solverWord = Words("GNL_BENCH_SOLVER", {"rough"})[0];
  // Any word other than the two tested selects 2, yet the heading prints the word as it was typed.
  const int solver = solverWord == "accurate" ? 0 : solverWord == "moderate" ? 1 : 2;
  std::printf("general model, %d neurons, dt 0.1 ms, solver %s, %d ms simulated per run\n", n, solverWord.c_str(), ms);
  std::printf("%6s %7s %14s %16s %8s\n", "model", "threads", "s per sim s", "ns/neuron-step", "spikes");
  for (const std::string& model : Words("GNL_BENCH_MODELS", {"HH", "GNL"}))
    for (const std::string& t : Words("GNL_BENCH_THREADS", {"1", "2", "4", "8"})) {
      // Only the exact word HH selects that model; every other word runs with LifModel.
      const Result r = RunOne(n, model == "HH", std::atoi(t.c_str()), ms, solver);
      std::printf("%6s %7s %14.2f %16.1f %8llu\n", model.c_str(), t.c_str(), r.PerSimSecond, r.NsPerNeuronStep,
                  static_cast<unsigned long long>(r.Spikes));
      // Shows each row as soon as its run ends, even when the output goes to a pipe.
      std::fflush(stdout);
    }
  std::filesystem::remove(dir / "network.log");
  std::filesystem::remove(dir / "spikes.dat");
  return 0;
}
