// Daemon benchmark: 1 and 10 worms of 1000 classical LIF neurons (80/20 excitatory and
// inhibitory, 100 targets per neuron, external AMPA drive), served over loopback to a
// socket client in this process. Prints the time of one stepped iteration without the
// protocol, and the iterations and records per second that Membrane_Potential_Cont and
// Spikes_Cont deliver.
//   daemon_bench [iterations]     default 300
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/NetSimLEGWorm.h"

namespace {

std::string Conf() {
  std::ostringstream c;
  auto pop = [&](const char* name, int size, double cm, double taum, double extEff, const char* receptor, double effE,
                 double effI) {
    c << "NeuralPopulation: " << name << "\nN=" << size << "\nC=" << cm << "\nTaum=" << taum
      << "\nRestPot=-70\nResetPot=-55\nThreshold=-50\nRefactoryPeriod=2\n"
      << "Receptor: AMPA\nTau=2\nRevPot=0\nFreqExt=2400\nMeanExtEff=" << extEff << "\nMeanExtCon=1\nEndReceptor\n"
      << "Receptor: GABA\nTau=5\nRevPot=-70\nFreqExt=0\nEndReceptor\n"
      << "TargetPopulation: Exc\nTargetReceptor=" << receptor << "\nConnectivity=0.1\nMeanEff=" << effE
      << "\nEndTargetPopulation\nTargetPopulation: Inh\nTargetReceptor=" << receptor
      << "\nConnectivity=0.1\nMeanEff=" << effI << "\nEndTargetPopulation\nEndNeuralPopulation\n";
  };
  pop("Exc", 800, 0.5, 20, 2.1, "AMPA", 1.0, 1.0);
  pop("Inh", 200, 0.2, 10, 1.62, "GABA", 13.0, 10.0);
  return c.str();
}

double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

struct Client {
  int Fd;
  explicit Client(int port) {
    Fd = NetSimLEGWorm::ConnectLoopback(port);
    if (Fd < 0) std::exit(1);
    Recv(20);
  }
  ~Client() {
    Send({"END_CLIENT"});
    close(Fd);
  }
  void Send(std::initializer_list<std::string> msgs) {
    std::string out;
    for (const std::string& m : msgs) out += m + '\0';
    send(Fd, out.data(), out.size(), MSG_NOSIGNAL);
  }
  // Exactly n bytes, read in large pieces so that the client costs little per record.
  std::string Recv(size_t n) {
    while (In.size() - Pos < n) {
      if (Pos > 0) {
        In.erase(0, Pos);
        Pos = 0;
      }
      char buf[1 << 16];
      const ssize_t r = recv(Fd, buf, sizeof buf, 0);
      if (r <= 0) std::exit(1);
      In.append(buf, static_cast<size_t>(r));
    }
    Pos += n;
    return In.substr(Pos - n, n);
  }
  std::string In;
  size_t Pos = 0;
  // Records up to END_DATA_READ; their count.
  long Records() {
    const std::string end("END_DATA_READ\0", 14);
    long n = 0;
    for (std::string head = Recv(14); head != end; head = Recv(14)) {
      Recv(18);
      ++n;
    }
    return n;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kelvra-daemon-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  std::ofstream("bench.conf") << Conf();
  // Build progress lines and the console logs go to sinks (one per thread that writes).
  std::ostringstream sink, serverSink, localSink;
  std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());

  int port = 0;
  const int listener = NetSimLEGWorm::ListenLoopback(port);
  NetSimLEGWorm daemon;
  daemon.Con = &serverSink;
  std::atomic<bool> stop{false};
  std::thread server([&] { daemon.Serve(listener, &stop); });

  std::printf("%d iterations per measurement, worms of 1000 neurons\n", iterations);
  std::printf("%6s %14s %26s %26s %12s\n", "worms", "step ms/iter", "Membrane_Potential_Cont", "Spikes_Cont",
              "spikes/iter");
  std::printf("%6s %14s %13s %12s %13s %12s\n", "", "(no socket)", "iter/s", "records/s", "iter/s", "records/s");
  for (const int worms : {1, 10}) {
    Client c(port);
    std::vector<int> ids;
    for (int w = 0; w < worms; ++w) {
      c.Send({"ADD_WORM", "bench.conf"});
      ids.push_back(std::atoi(c.Recv(32).c_str() + 4));  // "WID=%d END_ADD_WORM"
    }
    // Let the external drive bring the worms to their working point first.
    c.Send({"DATA_READ", "Spikes_Cont", "500"});
    c.Records();

    // Stepping alone, on a worm set of the same size built here.
    NetSimLEGWorm local;
    local.Con = &localSink;
    for (int w = 0; w < worms; ++w) local.AddWorm("bench.conf", 1);
    local.RunWorm(1);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) local.RunWorm(1);
    const double stepMs = Seconds(t0) * 1e3 / iterations;

    t0 = std::chrono::steady_clock::now();
    c.Send({"DATA_READ", "Membrane_Potential_Cont", std::to_string(iterations)});
    const long potRecords = c.Records();
    const double potS = Seconds(t0);

    t0 = std::chrono::steady_clock::now();
    c.Send({"DATA_READ", "Spikes_Cont", std::to_string(iterations)});
    const long spkRecords = c.Records();
    const double spkS = Seconds(t0);

    std::printf("%6d %14.3f %13.0f %12.0f %13.0f %12.0f %12.1f\n", worms, stepMs, iterations / potS, potRecords / potS,
                iterations / spkS, spkRecords / spkS, static_cast<double>(spkRecords) / iterations);
    for (const int id : ids) {
      c.Send({"DEL_WORM", std::to_string(id)});
      c.Recv(32);
    }
  }
  stop = true;
  server.join();
  close(listener);
  std::cout.rdbuf(saved);
  fs::current_path(fs::temp_directory_path());
  fs::remove_all(dir);
  return 0;
}
