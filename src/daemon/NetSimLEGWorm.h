#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/Information.h"
#include "daemon/ReqLink.h"
#include "models/lif/NetSimGnl2.h"

// The daemon: a TCP server for one client at a time that hosts classical LIF
// simulations ("worms"), applies protocols to them, steps them and sends back their
// potentials and spikes. It has no authentication, so it listens on 127.0.0.1 unless
// told otherwise; every file name a client sends must stay inside the working directory.
// No client can hold it: an idle or non-reading client is dropped after IdleSeconds.
class NetSimLEGWorm : public Information {
 public:
  std::vector<std::unique_ptr<NetSimGnl2>> Worms;  // slot index = worm identifier; empty slots stay
  int32_t WormStep = 0;                            // stepping iterations done by data requests
  int64_t ReqCount = 0;                            // requests read
  bool Literal = false;  // worms step the literal way (EqsOne), as -literal asks
  std::ostream* Con;                               // console log (standard output)
  std::string Bind = "127.0.0.1";  // address DaemonMode listens on
  double IdleSeconds = 30;         // a client silent (or not reading) this long is dropped

  NetSimLEGWorm();
  ~NetSimLEGWorm() override;
  void TexInfo(std::string& text) override { text.clear(); }

  // Builds a worm from a configuration file; returns its identifier, or -1 when the build
  // fails (a value error, too large to allocate, a stop), which the console explains and
  // which adds no slot.
  int32_t AddWorm(const std::string& name, int threads);
  void DelWorm(uint32_t id);
  // Replaces the worm's events and outputs by those of the protocol and applies every
  // event at once.
  void DoEvt(const std::string& name, uint32_t id);
  // n steps of every live worm; WormStep grows once when a worm is live.
  void RunWorm(int n);
  // One step of one worm.
  void StepWorm(NetSimGnl2& worm);

  // Listens on Bind:port and serves clients until SIGINT or SIGTERM; returns the exit
  // status: 1 when the address cannot be looked up or bound, 128 + signal after a stop.
  int DaemonMode(int port);
  // Serves clients on a listening socket until stop is set or a stop signal arrives
  // (each after the request in hand).
  void Serve(int listenFd, const std::atomic<bool>* stop);
  // A listening socket on 127.0.0.1 at a free port, which it stores in port (for Serve in
  // tests and benchmarks); -1 on failure.
  static int ListenLoopback(int& port);
  // A client connection to 127.0.0.1:port without send delay; -1 on failure.
  static int ConnectLoopback(int port);
  // Reads and answers one request: 0 to go on with this client, -1 to end the connection.
  int CltReq(ReqLink& link);

  // Whether a file name a client sent stays inside the working directory; why not otherwise.
  static bool NameAllowed(const std::string& name, std::string& why);

 private:
  // The name to open for a client's file name: "" (which never opens) when it is refused.
  std::string Confined(const std::string& name);
  int DataRead(ReqLink& link);
  void FileRead(ReqLink& link, const std::string& path);
  int FileWrite(ReqLink& link, size_t chunk, const char* endWord);
  void PotentialRecords(ReqLink& link, const char* format);
  void SpikeRecords(ReqLink& link);
  void ServeClient(int fd);
  // Writes the worm's network log to name without following a link planted there: into a
  // new file that replaces name only when it is whole. False when refused or cut.
  bool WriteWormLog(NetSimGnl2& worm, const std::string& name);
  int IdleMs() const;
  bool LiveWorms() const;
  // Says why a timed-out connection ends; -1.
  int EndConnection(const ReqLink& link);
};
