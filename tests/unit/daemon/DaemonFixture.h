#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>

#include "daemon/NetSimLEGWorm.h"
#include "support/TestSupport.h"
#include "unit/lif/LifFixture.h"

namespace daemontest {

using namespace std::string_literals;

// A reply text in its zeroed block of `size` bytes.
inline std::string Blk(const std::string& text, size_t size = 32) {
  return text + std::string(size - text.size(), '\0');
}

// Zero-terminated messages, as a client writes them.
inline std::string Msg(std::initializer_list<std::string> texts) {
  std::string out;
  for (const std::string& t : texts) out += t + '\0';
  return out;
}

// A socket client with a receive timeout, so that a missing reply fails instead of hanging.
class TestClient {
 public:
  explicit TestClient(int port) {
    Fd = NetSimLEGWorm::ConnectLoopback(port);
    Connected = Fd >= 0;
    timeval tv{5, 0};
    setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~TestClient() { Close(); }
  void Close() {
    if (Fd >= 0) close(Fd);
    Fd = -1;
  }
  void Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t r = send(Fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (r <= 0) return;
      done += static_cast<size_t>(r);
    }
  }
  // Exactly n bytes, or fewer when the server closed or did not answer in time.
  std::string Recv(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) {
      const ssize_t r = recv(Fd, out.data() + got, n - got, 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
  }
  // Whatever arrives within the wait (for replies that must be absent).
  std::string RecvFor(int ms) {
    std::string out;
    pollfd p{Fd, POLLIN, 0};
    char buf[4096];
    while (poll(&p, 1, ms) > 0) {
      const ssize_t r = recv(Fd, buf, sizeof buf, 0);
      if (r <= 0) break;
      out.append(buf, static_cast<size_t>(r));
    }
    return out;
  }
  // True when the server closed the connection (recv returns 0, or a reset).
  bool ClosedByServer() {
    char c;
    const ssize_t r = recv(Fd, &c, 1, 0);
    return r == 0 || (r < 0 && errno == ECONNRESET);
  }
  int Fd = -1;
  bool Connected = false;
};

// The daemon's console, written on the server's thread while a test reads it: every
// character goes through one lock (the buffer keeps no put area of its own).
class ConsoleStream : public std::ostream {
 public:
  ConsoleStream() : std::ostream(nullptr) { rdbuf(&Buf); }
  std::string str() const { return Buf.Text(); }

 private:
  class LockedBuf : public std::streambuf {
   public:
    std::string Text() const {
      std::lock_guard<std::mutex> lock(M);
      return Chars;
    }

   protected:
    int_type overflow(int_type c) override {
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      std::lock_guard<std::mutex> lock(M);
      Chars.push_back(traits_type::to_char_type(c));
      return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard<std::mutex> lock(M);
      Chars.append(s, static_cast<size_t>(n));
      return n;
    }

   private:
    mutable std::mutex M;
    std::string Chars;
  };
  LockedBuf Buf;
};

// A daemon serving on 127.0.0.1 on a free port from its own thread, inside a temporary
// working directory (a folder "work" below the temporary root, so that the root is outside).
// setup adjusts the daemon before it starts serving.
class DaemonThread {
 public:
  explicit DaemonThread(const std::function<void(NetSimLEGWorm&)>& setup = {}) : Work(Root.Path() / "work") {
    std::filesystem::create_directories(Work);
    Cwd = std::make_unique<testsupport::ChangeDir>(Work);
    Listener = NetSimLEGWorm::ListenLoopback(Port);
    Daemon.Con = &Console;
    if (setup) setup(Daemon);
    Server = std::thread([this] { Daemon.Serve(Listener, &StopFlag); });
  }
  ~DaemonThread() { Stop(); }
  // Stops the server after its current client; the console and worms may be read afterwards.
  void Stop() {
    if (Server.joinable()) {
      StopFlag = true;
      Server.join();
    }
    if (Listener >= 0) close(Listener);
    Listener = -1;
  }
  // A connected client that has read and checked the acknowledgement.
  std::unique_ptr<TestClient> Connect() {
    auto c = std::make_unique<TestClient>(Port);
    Ack = c->Recv(20);
    return c;
  }
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream out(Work / name, std::ios::binary);
    out << text;
  }

  liftest::QuietCout Quiet;  // the worms' build progress lines
  testsupport::TempDir Root;
  std::filesystem::path Work;
  std::unique_ptr<testsupport::ChangeDir> Cwd;
  NetSimLEGWorm Daemon;
  ConsoleStream Console;
  std::string Ack;
  int Listener = -1;
  int Port = 0;
  std::atomic<bool> StopFlag{false};
  std::thread Server;
};

// Two neurons without noise or external input: A driven by 0.6 nA, A -> B through AMPA.
inline const char* TwoNeuronConf =
    "NeuralPopulation: A\nN=1\nC=0.5\nTaum=20\nRestPot=-70\nResetPot=-60\nThreshold=-50\nRefactoryPeriod=2\n"
    "Receptor: AMPA\nTau=2\nRevPot=0\nFreqExt=0\nEndReceptor\n"
    "TargetPopulation: B\nTargetReceptor=AMPA\nConnectivity=1\nMeanEff=5\nweight=1\nEndTargetPopulation\n"
    "EndNeuralPopulation\n"
    "NeuralPopulation: B\nN=1\nC=0.5\nTaum=20\nRestPot=-70\nResetPot=-60\nThreshold=-50\nRefactoryPeriod=2\n"
    "Receptor: AMPA\nTau=2\nRevPot=0\nFreqExt=0\nEndReceptor\nEndNeuralPopulation\n";

// The current into A, at a time far in the future (applied at once all the same).
inline const char* TwoNeuronPro =
    "EventTime 5000\nType=CurrentInjec\nPopulation: A\nGaussMean=0.6\nGaussSTD=0\nEndEvent\n";

}  // namespace daemontest
