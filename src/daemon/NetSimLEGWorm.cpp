#include "daemon/NetSimLEGWorm.h"
#include "input/Parser.h"

#include "core/Information.h"
#include "core/Interrupt.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <stdexcept>
#include <thread>

namespace {

// One 32-byte reply block printed from a format.
template <class... Args>
void Put(ReqLink& link, const char* format, Args... args) {
  char block[32] = {};
  std::snprintf(block, sizeof block, format, args...);
  link.Raw(block, sizeof block);
}

// A worm identifier: the whole text is a decimal number.
bool ParseId(const std::string& text, int32_t& id) {
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, id);
  return r.ec == std::errc() && r.ptr == end && !text.empty();
}

// A repeat count: the leading decimal number, 0 when there is none; negatives run nothing.
int32_t ParseCount(const std::string& text) {
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<int32_t>(std::clamp<long long>(v, 0, INT32_MAX));
}

// Where rel below the resolved folder dir leads, following every symbolic link, also one
// whose target does not exist yet (a file created through it would land there).
bool Resolve(const std::filesystem::path& dir, const std::filesystem::path& rel, std::filesystem::path& out,
             int& hops) {
  namespace fs = std::filesystem;
  fs::path cur = dir;
  for (const fs::path& part : rel) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      cur = cur.parent_path();
      continue;
    }
    const fs::path next = cur / part;
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(next, ec))) {
      cur = next;
      continue;
    }
    if (++hops > 40) return false;  // a loop
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) return false;
    if (!Resolve(target.is_absolute() ? target.root_path() : cur, target.relative_path(), cur, hops)) return false;
  }
  out = cur;
  return true;
}

bool Resolve(const std::filesystem::path& dir, const std::filesystem::path& rel, std::filesystem::path& out) {
  int hops = 0;
  return Resolve(dir, rel, out, hops);
}

}  // namespace

NetSimLEGWorm::NetSimLEGWorm() : Con(&std::cout) {}

NetSimLEGWorm::~NetSimLEGWorm() = default;

int32_t NetSimLEGWorm::AddWorm(const std::string& name, int threads) {
  const auto k = static_cast<uint32_t>(Worms.size());
  std::string failure;
  try {
    auto worm = std::make_unique<NetSimGnl2>();
    worm->ModelFlags = ModelFlag::LifModel;
    worm->Dt = 0.1f;
    worm->Literal = Literal;
    worm->Reporter.NetworkLog = false;
    Parser input;
    input.Reading.Is = ValueRules::Model::Lif;  // a worm is a classical LIF network without plasticity
    input.Reading.Dt = worm->Dt;
    input.CSta(name, 0.1f);
    input.parse(name, worm->Dt);
    // A value no network can mean anything with (stderr has every one of them).
    if (!input.Errors.empty()) throw std::runtime_error(input.Errors.front());
    worm->Config = input.TakeConfig();
    worm->SetPp(threads, 0);
    // A log refused for its name leaves a usable worm; a log cut by a stop does not.
    if (!WriteWormLog(*worm, "WormID" + std::to_string(k) + ".log")) Interrupt::ThrowIfRequested();
    // The event-driven step also seeds its per-neuron streams here; the literal one only
    // resets the state and keeps drawing from the engine that built the network.
    if (Literal)
      worm->VarInit();
    else
      worm->RepeatInit();
    Worms.push_back(std::move(worm));
    return static_cast<int32_t>(k);
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  } catch (const std::length_error& e) {
    failure = std::string("too large (") + e.what() + ")";
  } catch (const Interrupt::Stopped&) {
    failure = std::string("stopped by ") + Interrupt::SignalName(Interrupt::Signal());
  } catch (const std::exception& e) {
    failure = e.what();
  }
  *Con << "ADD_WORM: the worm of '" << name << "' could not be built: " << failure << "; no worm was added"
       << std::endl;
  return -1;
}

bool NetSimLEGWorm::WriteWormLog(NetSimGnl2& worm, const std::string& name) {
  struct stat st {};
  if (lstat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    *Con << "refused file name:" << name << ": " << (S_ISLNK(st.st_mode) ? "a symbolic link" : "not a plain file")
         << " stands there; the worm's log is not written" << std::endl;
    return false;
  }
  // A new file of our own (mkstemp neither follows links nor opens what exists), written
  // through its descriptor, then renamed over the name: a link or a hard link planted
  // there is replaced, never written through, and a cut log never carries the name.
  std::string temp = "." + name + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    *Con << "cannot create the worm's log " << name << ": " << std::strerror(errno) << std::endl;
    return false;
  }
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  const std::string viaFd = "/proc/self/fd/" + std::to_string(fd);
  const size_t failedBefore = UnwrittenReports().size();
  worm.WriteNetworkLog(access(viaFd.c_str(), W_OK) == 0 ? viaFd : temp);
  close(fd);
  const bool whole = !Interrupt::Requested() && UnwrittenReports().size() == failedBefore;
  if (!whole || std::rename(temp.c_str(), name.c_str()) != 0) {
    if (whole) *Con << "cannot write the worm's log " << name << ": " << std::strerror(errno) << std::endl;
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

void NetSimLEGWorm::DelWorm(uint32_t id) {
  if (id < Worms.size()) Worms[id].reset();
}

void NetSimLEGWorm::DoEvt(const std::string& name, uint32_t id) {
  if (id >= Worms.size() || !Worms[id]) return;
  NetSimGnl2& worm = *Worms[id];
  worm.Outputs.clear();
  worm.Events.clear();
  // The protocol pass needs the worm's population names.
  Parser input(worm.Config);
  input.EventsInTime = false;
  input.DefMacro(name);
  input.parse(name, worm.Events, worm.Outputs);
  if (!input.Errors.empty()) {
    *Con << "DO_EVT: the protocol '" << name << "' is not applied: " << input.Errors.front() << std::endl;
    worm.Events.clear();
    return;
  }
  for (const TmEvt& e : worm.Events) worm.ApplyEvent(e);
}

// The equations of one step, as a classical LIF run on one thread steps them; a worm has
// no events in time and no output files.
void NetSimLEGWorm::StepWorm(NetSimGnl2& worm) {
  worm.StepModel();
  // The event-driven step keys its random streams by the step number.
  ++worm.StepCount;
}

bool NetSimLEGWorm::LiveWorms() const {
  return std::any_of(Worms.begin(), Worms.end(), [](const auto& w) { return w != nullptr; });
}

void NetSimLEGWorm::RunWorm(int n) {
  bool live = false;
  for (auto& worm : Worms) {
    if (!worm) continue;
    live = true;
    for (int s = 0; s < n; ++s) StepWorm(*worm);
  }
  if (live) WormStep = static_cast<int32_t>(static_cast<uint32_t>(WormStep) + 1u);
}

bool NetSimLEGWorm::NameAllowed(const std::string& name, std::string& why) {
  namespace fs = std::filesystem;
  if (name.empty()) return true;  // opens nothing
  const fs::path p(name);
  if (p.is_absolute() || p.has_root_directory() || p.has_root_name()) {
    why = "an absolute name";
    return false;
  }
  for (const fs::path& part : p)
    if (part == "..") {
      why = "a \"..\" component";
      return false;
    }
  std::error_code ec;
  const fs::path base = fs::canonical(fs::current_path(ec), ec);
  if (ec) {
    why = "the working directory cannot be resolved";
    return false;
  }
  fs::path full;
  if (!Resolve(base, p, full)) {
    why = "it cannot be resolved";
    return false;
  }
  const auto [b, f] = std::mismatch(base.begin(), base.end(), full.begin(), full.end());
  if (b != base.end()) {
    why = "a symbolic link leads outside the working directory";
    return false;
  }
  return true;
}

std::string NetSimLEGWorm::Confined(const std::string& name) {
  std::string why;
  if (NameAllowed(name, why)) return name;
  *Con << "refused file name:" << name << ": " << why << " (only files inside the working directory)" << std::endl;
  return "";
}

void NetSimLEGWorm::PotentialRecords(ReqLink& link, const char* format) {
  for (size_t w = 0; w < Worms.size(); ++w) {
    if (!Worms[w]) continue;
    const NetSimGnl2& worm = *Worms[w];
    for (uint32_t i = 0; i < worm.NeuNum; ++i)
      Put(link, format, static_cast<int>(w), static_cast<int>(i), 0.001 * static_cast<double>(worm.MemVar.Vm[i]));
    link.FlushIfLarge();
  }
}

void NetSimLEGWorm::SpikeRecords(ReqLink& link) {
  for (size_t w = 0; w < Worms.size(); ++w) {
    if (!Worms[w]) continue;
    const NetSimGnl2& worm = *Worms[w];
    for (uint32_t i = 0; i < worm.NeuNum; ++i)
      if (worm.MemVar.Flags[i] & SpkBit::SpiFlag)
        Put(link, "%d %d %d ", WormStep, static_cast<int>(w), static_cast<int>(i));
    link.FlushIfLarge();
  }
}

int NetSimLEGWorm::DataRead(ReqLink& link) {
  std::string word;
  const long r = link.Read(word, 32);
  if (r <= 0 || link.Closed) return -1;
  *Con << "Data type:" << word << ", rev=" << r << std::endl;
  const bool potCont = word == "Membrane_Potential_Cont", spkCont = word == "Spikes_Cont";
  if (word == "Membrane_Potential_Header") {
    link.Block("TotalSteps:0 ");
    int c = 1;
    for (size_t w = 0; w < Worms.size(); ++w) {
      if (!Worms[w]) continue;
      for (uint32_t i = 0; i < Worms[w]->NeuNum; ++i, c += 3) {
        Put(link, "WormID %d:%d ", static_cast<int>(w), c);
        Put(link, "NeuronID %d:%d ", static_cast<int>(i), c + 1);
        Put(link, "Vm:%d ", c + 2);
      }
      link.FlushIfLarge();
    }
    link.Block("END_DATA_HEADER", 16);
  } else if (word == "Membrane_Potential") {
    Put(link, "%d ", WormStep);
    PotentialRecords(link, "%d %d %6f ");
    link.Block("END_DATA_READ", 14);
  } else if (word == "Spikes_Header") {
    Put(link, "TotalSteps:%d ", 0);
    Put(link, "WormID:%d ", 1);
    Put(link, "NeuronID:%d ", 2);
    link.Block("END_DATA_HEADER", 16);
  } else if (word == "Spikes") {
    SpikeRecords(link);
    link.Block("END_DATA_READ", 14);
  } else if (potCont || spkCont) {
    std::string count;
    const long rc = link.Read(count, 32);
    if (rc <= 0 || link.Closed) return -1;
    *Con << "repeat times:" << count << ", rev=" << rc << std::endl;
    int32_t k = ParseCount(count);
    // The step counter is 32-bit: a request ends where it would wrap.
    if (const int32_t room = INT32_MAX - WormStep; LiveWorms() && k > room) {
      *Con << "repeat times cut to " << room << ": the step counter ends at " << INT32_MAX << std::endl;
      k = room;
    }
    // The client is asked between steps whether it is still there: a request whose
    // records are rare (spikes of a quiet network) sends nothing that could fail.
    auto lastCheck = std::chrono::steady_clock::now();
    int32_t it = 0;
    for (; it < k && !link.Failed && !Interrupt::Requested(); ++it) {
      if (potCont) {
        Put(link, "%d ", WormStep);
        PotentialRecords(link, "%d %d %f ");
      } else {
        SpikeRecords(link);
      }
      RunWorm(1);
      link.FlushIfLarge();
      if (const auto now = std::chrono::steady_clock::now(); now - lastCheck > std::chrono::milliseconds(20)) {
        lastCheck = now;
        if (link.Gone()) break;
      }
    }
    if (it < k) *Con << "stepping ended after " << it << " of " << k << " iterations" << std::endl;
    if (link.Closed) return -1;
    link.Block("END_DATA_READ", 14);
  } else {
    return 0;
  }
  link.Flush();
  return 0;
}

void NetSimLEGWorm::FileRead(ReqLink& link, const std::string& path) {
  std::ifstream in;
  if (!path.empty()) in.open(path, std::ios::in | std::ios::binary);
  // A folder opens but cannot be read.
  if (!in.is_open() || (in.peek(), in.bad())) {
    *Con << ".conf open file error!" << std::endl;
    return;
  }
  in.clear();
  // Pieces of at most 14 bytes; the buffer keeps what longer pieces left behind it.
  char piece[16] = {};
  do {
    in.get(piece, 15, '\xff');
    link.Raw(piece, sizeof piece);
    if (!link.FlushIfLarge()) return;
  } while (in.good());
  link.Block("END_FILE_READ", 14);
  link.Flush();
  *Con << "file read\n";
}

int NetSimLEGWorm::FileWrite(ReqLink& link, size_t chunk, const char* endWord) {
  std::string name;
  const long r = link.Read(name, 32);
  if (r <= 0 || link.Closed) return -1;
  *Con << "write file name:" << name << ", rev=" << r << std::endl;
  const std::string path = Confined(name);
  std::ofstream out;
  if (!path.empty()) out.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  std::string text;
  for (;;) {
    const long got = link.Read(text, chunk);
    if (got <= 0 || text == endWord) break;
    // What arrived before a client vanished is kept.
    if (out.is_open()) out << text;
    if (link.Closed) break;
  }
  out.close();
  *Con << "file write\n";
  return link.Closed ? -1 : 0;
}

int NetSimLEGWorm::IdleMs() const { return static_cast<int>(std::clamp(IdleSeconds * 1000.0, 1.0, 2.0e9)); }

void NetSimLEGWorm::ServeClient(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ReqLink link(fd, IdleMs());
  link.Block("Kelvra acknowledge!", 20);
  // A stop signal ends the connection after the request in hand.
  if (link.Flush())
    while (!Interrupt::Requested() && CltReq(link) >= 0) {
    }
  close(fd);
}

void NetSimLEGWorm::Serve(int listenFd, const std::atomic<bool>* stop) {
  // A connection that is gone by the time it is accepted must not block the accept.
  fcntl(listenFd, F_SETFL, fcntl(listenFd, F_GETFL) | O_NONBLOCK);
  while (!Interrupt::Requested() && !(stop && stop->load())) {
    // The wait is bounded, so a stop that comes just before it is seen soon after.
    pollfd p{listenFd, POLLIN, 0};
    const int r = poll(&p, 1, 100);
    if (r < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (r <= 0) continue;
    const int fd = accept(listenFd, nullptr, nullptr);
    if (fd < 0) {
      // A socket that cannot accept at all would otherwise spin a processor.
      if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN && errno != EWOULDBLOCK)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    ServeClient(fd);
  }
}

int NetSimLEGWorm::ListenLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 20) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

int NetSimLEGWorm::ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

int NetSimLEGWorm::DaemonMode(int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = getaddrinfo(Bind.empty() ? nullptr : Bind.c_str(), service.c_str(), &hints, &res); rc != 0) {
    std::fprintf(stderr, "getaddrinfo error: %s\n", gai_strerror(rc));
    return 1;
  }
  char host[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr, host, sizeof host);
  const std::string where = std::string(host) + " port " + service;
  std::signal(SIGPIPE, SIG_IGN);
  // Before the start line, so that a signal sent once it shows is a stop.
  Interrupt::Install(true);
  const int fd = socket(res->ai_family, res->ai_socktype, res->ai_protocol);
  const int one = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const bool bound = fd >= 0 && bind(fd, res->ai_addr, res->ai_addrlen) == 0 && listen(fd, 20) == 0;
  const int error = errno;
  freeaddrinfo(res);
  if (!bound) {
    std::cerr << "kelvra: -daemon " << port << ": cannot listen on " << where << ": " << std::strerror(error) << "\n";
    if (fd >= 0) close(fd);
    return 1;
  }
  std::cout << "kelvra daemon listening on " << where
            << "; no authentication: whoever can connect can build worms and read and write files in this folder"
            << std::endl;
  Serve(fd, nullptr);
  close(fd);
  const int signal = Interrupt::Signal();
  std::cerr << "kelvra: daemon stopped by " << Interrupt::SignalName(signal) << "\n";
  return 128 + signal;
}

int NetSimLEGWorm::CltReq(ReqLink& link) {
  link.Last = 0;
  std::string cmd;
  const long n = link.Read(cmd, 32);
  // Waiting for a request is not one: a stop or a silent client ends the wait alone.
  if (n < 0 && (link.Stopped || link.TimedOut)) return EndConnection(link);
  *Con << "command " << ReqCount << ":" << cmd << ", rev=" << n << std::endl;
  ++ReqCount;
  int result = 0;
  try {
    if (n <= 0 || link.Closed) {
      result = -1;  // the client closed the connection
    } else if (cmd == "ADD_WORM") {
      std::string name;
      const long r = link.Read(name, 32);
      if (r <= 0 || link.Closed) {
        result = -1;
      } else {
        *Con << "conf file name:" << name << ", rev=" << r << ", worms:" << Worms.size() << std::endl;
        Put(link, "WID=%d END_ADD_WORM", AddWorm(Confined(name), 1));
        link.Flush();
      }
    } else if (cmd == "DEL_WORM") {
      std::string text;
      const long r = link.Read(text, 32);
      if (r <= 0 || link.Closed) {
        result = -1;
      } else {
        *Con << "DelWorm WID:" << text << ", rev=" << r << std::endl;
        int32_t id = -1;
        if (!ParseId(text, id)) {
          *Con << "DEL_WORM: '" << text << "' is not a worm identifier; no worm deleted" << std::endl;
          id = -1;
        } else if (id >= 0) {
          DelWorm(static_cast<uint32_t>(id));
        }
        Put(link, "WID=%d END_DEL_WORM", id);
        link.Flush();
      }
    } else if (cmd == "DO_EVENTS") {
      std::string name, text;
      long r = link.Read(name, 32);
      if (r > 0 && !link.Closed) {
        *Con << "pro file name:" << name << ", rev=" << r << std::endl;
        r = link.Read(text, 32);
      }
      if (r <= 0 || link.Closed) {
        result = -1;
      } else {
        *Con << "Do events WID:" << text << ", rev=" << r << std::endl;
        int32_t id = -1;
        if (!ParseId(text, id))
          *Con << "DO_EVENTS: '" << text << "' is not a worm identifier; no events applied" << std::endl;
        else if (id >= 0)
          DoEvt(Confined(name), static_cast<uint32_t>(id));
        link.Block("END_DO_EVENTS", 14);
        link.Flush();
      }
    } else if (cmd == "DATA_READ") {
      result = DataRead(link);
    } else if (cmd == "FILE_READ") {
      std::string name;
      const long r = link.Read(name, 32);
      if (r <= 0 || link.Closed) {
        result = -1;
      } else {
        *Con << "read file name:" << name << ", rev=" << r << std::endl;
        FileRead(link, Confined(name));
      }
    } else if (cmd == "FILE_SEND") {
      result = FileWrite(link, 32, "END_FILE_SEND");
    } else if (cmd == "FILE_WRITE") {
      result = FileWrite(link, 16, "END_FILE_WRITE");
    } else if (cmd == "END_CLIENT") {
      result = -1;
    }
  } catch (const std::exception& e) {
    // A request that cannot be carried out ends alone; the server goes on.
    *Con << "command " << cmd << " failed: " << e.what() << std::endl;
  }
  *Con << "\n" << std::flush;
  if (link.Stopped || link.TimedOut) return EndConnection(link);
  if (link.Last < 0) {
    *Con << "client has some errors!" << std::endl;
    return -1;
  }
  return result;
}

int NetSimLEGWorm::EndConnection(const ReqLink& link) {
  if (link.TimedOut)
    *Con << "client " << (link.Failed ? "read no reply" : "sent nothing") << " for " << IdleSeconds
         << " s: connection closed" << std::endl;
  return -1;
}
