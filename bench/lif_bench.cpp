// Classical LIF network benchmark: a balanced 80/20 excitatory/inhibitory network with
// AMPA and GABA synapses and external AMPA drive, built and run at several sizes and
// thread counts. Prints build time, wall time per simulated second, peak memory
// (ru_maxrss) and the bytes the synapse tables take per synapse.
//   lif_bench [simulated ms] [sizes...]     defaults: 50 ms, 10000 50000 100000
// LIF_BENCH_THREADS="1 8" limits the thread counts; LIF_BENCH_CONNECTIVITY=0.1 sets the
// connection probability (default 0.01); LIF_BENCH_LITERAL=1 runs the step that sums every
// synapse per step (-literal) instead of the event-driven one; LIF_BENCH_SEED=N sets the
// seed (default 4242). The last two columns are the mean rates of the two populations.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "input/InputText.h"
#include "models/lif/NetSimGnl2.h"

namespace {

// Targets per neuron grow with the network: 1000 at 100 000 neurons by default.
double Connectivity = 0.01;
bool Literal = false;
unsigned long Seed = 4242;

std::string Conf(int n) {
  const int ne = n * 4 / 5, ni = n - ne;
  std::ostringstream c;
  auto pop = [&](const char* name, int size, double cm, double taum, double extEff, double effE, double effI) {
    c << "NeuralPopulation: " << name << "\nN=" << size << "\nC=" << cm << "\nTaum=" << taum
      << "\nRestPot=-70\nResetPot=-55\nThreshold=-50\nRefactoryPeriod=2\n"
      << "Receptor: AMPA\nTau=2\nRevPot=0\nFreqExt=2400\nMeanExtEff=" << extEff << "\nMeanExtCon=1\nEndReceptor\n"
      << "Receptor: GABA\nTau=5\nRevPot=-70\nFreqExt=0\nEndReceptor\n";
    const char* receptor = name[0] == 'E' ? "AMPA" : "GABA";
    c << "TargetPopulation: Exc\nTargetReceptor=" << receptor << "\nConnectivity=" << Connectivity
      << "\nMeanEff=" << effE << "\nEndTargetPopulation\n";
    c << "TargetPopulation: Inh\nTargetReceptor=" << receptor << "\nConnectivity=" << Connectivity
      << "\nMeanEff=" << effI << "\nEndTargetPopulation\nEndNeuralPopulation\n";
  };
  // Recurrent efficacies shrink with the number of inputs so that every size stays balanced.
  const double k = 1000.0 / (n * Connectivity);
  pop("Exc", ne, 0.5, 20, 2.1, 0.1 * k, 0.1 * k);
  pop("Inh", ni, 0.2, 10, 1.62, 1.3 * k, 1.0 * k);
  return c.str();
}

std::string Pro(int ms) {
  std::ostringstream p;
  p << "DefineMacro\nRandomSeeds " << Seed << " EndRandomSeeds\nEndDefineMacro\n"
    << "EventTime " << ms << " Type=ChangeExtFreq Population: Exc Receptor: AMPA FreqExt=2400 EndEvent\n"
    << "OutControl\nFileName: /dev/null\nType: FiringRate\nFiringRateWindow 50\nPrintStep 50\n"
    << "population: AllPopulation\nEndOutputFile\nEndOutControl\n";
  return p.str();
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

long PeakRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

template <class V>
size_t Bytes(const V& v) {
  return v.capacity() * sizeof(typename V::value_type);
}

size_t TableBytes(const NetSimGnl2& s) {
  size_t b = Bytes(s.SynFast1) + Bytes(s.SynNMDA1) + Bytes(s.SynCnd1);
  auto per = [&](const auto& t) {
    b += Bytes(t.Recs) + Bytes(t.Slots) + Bytes(t.SlotRuns) + Bytes(t.SlotPos) + Bytes(t.Prod);
  };
  for (const auto& t : s.PSynFast) {
    per(t);
    b += Bytes(t.RowTargets) + Bytes(t.RowStart) + Bytes(t.SourceStart) + Bytes(t.LastSpike) + Bytes(t.Lift);
  }
  per(s.PSynNMDA);
  per(s.PSynCnd);
  b += Bytes(s.PSynCnd.Partners) + Bytes(s.PSynCnd.PartnerRuns);
  for (const auto& i : s.FastIdx) b += Bytes(i.PosRuns);
  return b + Bytes(s.NMDAIdx.PosRuns) + Bytes(s.CndIdx.PosRuns);
}

struct Result {
  double Build = 0, PerSimSecond = 0, BytesPerSynapse = 0;
  long PeakMb = 0;
  uint64_t Synapses = 0;
  double RateE = 0, RateI = 0;  // mean rate per neuron, Hz
};

Result RunOne(int n, int threads, int ms) {
  Result r;
  NetSimGnl2 sim;
  sim.ModelFlags = ModelFlag::LifModel;
  sim.Dt = 0.1f;
  sim.Literal = Literal;
  std::streambuf* saved = std::cout.rdbuf();
  std::ostringstream sink;
  std::cout.rdbuf(sink.rdbuf());
  ReadInputText(sim, Conf(n), Pro(ms), sim.Dt);
  const auto t0 = std::chrono::steady_clock::now();
  sim.SetPp(threads, 2);
  const auto t1 = std::chrono::steady_clock::now();
  sim.Run();
  const auto t2 = std::chrono::steady_clock::now();
  std::cout.rdbuf(saved);
  r.Build = Seconds(t0, t1);
  r.PerSimSecond = Seconds(t1, t2) * 1000.0 / ms;
  r.Synapses = sim.TotSynapses;
  r.BytesPerSynapse = static_cast<double>(TableBytes(sim)) / static_cast<double>(sim.TotSynapses);
  r.PeakMb = PeakRssKb() / 1024;
  const double seconds = ms * 0.001;
  r.RateE = static_cast<double>(sim.PopSpikes[0]) / (sim.PopSize(0) * seconds);
  r.RateI = static_cast<double>(sim.PopSpikes[1]) / (sim.PopSize(1) * seconds);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int ms = argc > 1 ? std::atoi(argv[1]) : 50;
  if (const char* c = std::getenv("LIF_BENCH_CONNECTIVITY")) Connectivity = std::atof(c);
  if (const char* l = std::getenv("LIF_BENCH_LITERAL")) Literal = std::atoi(l) != 0;
  if (const char* seed = std::getenv("LIF_BENCH_SEED")) Seed = std::strtoul(seed, nullptr, 10);
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {10000, 50000, 100000};
  std::printf("classical LIF%s, dt 0.1 ms, %d ms simulated per run, connectivity %.4f\n", Literal ? " -literal" : "",
              ms, Connectivity);
  std::printf("%9s %12s %7s %9s %14s %12s %10s %9s %9s\n", "neurons", "synapses", "threads", "build s", "s per sim s",
              "peak RSS MB", "B/synapse", "E Hz", "I Hz");
  std::vector<int> threadCounts = {1, 2, 4, 8};
  if (const char* list = std::getenv("LIF_BENCH_THREADS")) {
    threadCounts.clear();
    std::istringstream in(list);
    for (int t; in >> t;) threadCounts.push_back(t);
  }
  for (int n : sizes)
    for (int threads : threadCounts) {
      const Result r = RunOne(n, threads, ms);
      std::printf("%9d %12llu %7d %9.2f %14.2f %12ld %10.2f %9.3f %9.3f\n", n,
                  static_cast<unsigned long long>(r.Synapses), threads, r.Build, r.PerSimSecond, r.PeakMb,
                  r.BytesPerSynapse, r.RateE, r.RateI);
      std::fflush(stdout);
    }
  return 0;
}
