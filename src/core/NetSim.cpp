#include "core/NetSim.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "core/Interrupt.h"
#include "core/RateRing.h"

namespace {

// A stream that drops what it is given.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::ostream& NullStream() {
  static NullBuffer buffer;
  static std::ostream stream(&buffer);
  return stream;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void NetSim::SetOut() {
  OutStreams.clear();
  OutStreams.resize(Outputs.size());
  for (OutCtr& o : Outputs) {
    if (o.TypeCode != OutType::FiringRate) continue;
    // A window below 1 is refused before the build; it gets no buffer here. A long window
    // starts with the bins of its first minute and grows with the run (BeginRepeat,
    // RateRecord), so its memory follows the simulated time, not the window.
    o.RateBuf.clear();
    o.RateSlots = 0;
    if (o.RateWindow >= 1) RateRing::Reserve(o, InitialRateSlots);
  }
}

void NetSim::SetMsSteps(float dt) {
  StepsPerMs = static_cast<uint64_t>(std::max(1, static_cast<int>(1.0f / dt)));
  // A step that does not divide 1 ms puts the millisecond boundaries between steps.
  const double k = static_cast<double>(StepsPerMs) * static_cast<double>(dt);
  MsPerStep = std::fabs(k - 1.0) <= 1e-5 ? 0.0 : static_cast<double>(dt);
}

uint64_t NetSim::MsAt(uint64_t step) const {
  if (MsPerStep == 0.0) return step / StepsPerMs;
  // The step in single precision is a little off the decimal step the user wrote: a step
  // that reaches a millisecond in decimals reaches it here too.
  return static_cast<uint64_t>(std::floor(static_cast<double>(step) * MsPerStep * (1.0 + 1e-7)));
}

bool NetSim::MsBoundary(uint64_t& ms) const {
  ms = MsAt(StepCount);
  if (MsPerStep == 0.0) return StepCount % StepsPerMs == 0;
  return StepCount == 0 || ms != MsAt(StepCount - 1);
}

bool NetSim::PrintStepDue(const OutCtr& o) const {
  uint64_t ms = 0;
  return MsBoundary(ms) && ms % static_cast<uint64_t>(o.PrintStep > 0 ? o.PrintStep : 1) == 0;
}

void NetSim::NumberNeurons() {
  const std::vector<NetConfSta>& pops = Config.ConfSta;
  FirstNeuron.assign(pops.size(), 0);
  PopNeurons.assign(pops.size(), 0);
  uint64_t sum = 0;
  for (size_t p = 0; p < pops.size(); ++p) {
    PopNeurons[p] = pops[p].N > 0 ? static_cast<uint32_t>(pops[p].N) : 0u;
    FirstNeuron[p] = static_cast<uint32_t>(sum);
    sum += PopNeurons[p];
  }
  // Neuron numbers are 32-bit.
  if (sum > UINT32_MAX)
    throw std::runtime_error("the populations of the configuration hold " + std::to_string(sum) +
                             " neurons in all; at most 4294967295 fit in one network");
  TotalNeurons = static_cast<uint32_t>(sum);
}

std::string NetSim::RepeatFileName(const std::string& base, int32_t repeat) {
  return repeat <= 1 ? base : base + "_" + std::to_string(repeat);
}

void NetSim::SetNumberFormat(std::ostream& out) {
  out.precision(7);
  out.unsetf(std::ios::floatfield);
  out.unsetf(std::ios::showpoint);
}

namespace {

// The file a name reaches now, or {0, 0} when it reaches none.
std::pair<uint64_t, uint64_t> FileId(const std::string& name) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) return {0, 0};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace

bool NetSim::StopNow() const { return Interrupt::Requested(); }

void NetSim::FileOpen() {
  const int32_t repeat = Repeat;
  OpenedFiles.assign(OutStreams.size(), {0, 0});
  if (!Writes) return;
  OutBuffers.resize(OutStreams.size());
  for (size_t i = 0; i < OutStreams.size(); ++i) {
    const std::string name = RepeatFileName(Outputs[i].FileName, repeat);
    if (!OutBuffers[i]) OutBuffers[i] = std::make_unique<char[]>(OutBufferBytes);
    OutStreams[i].rdbuf()->pubsetbuf(OutBuffers[i].get(), static_cast<std::streamsize>(OutBufferBytes));
    OutStreams[i].open(name, std::ios::out | std::ios::trunc);
    if (OutStreams[i].is_open()) OpenedFiles[i] = FileId(name);
  }
  for (std::ofstream& s : OutStreams) SetNumberFormat(s);
  LastFlush = std::chrono::steady_clock::now();
}

void NetSim::FileClose() {
  if (!Writes) return;
  for (size_t i = 0; i < OutStreams.size(); ++i) {
    std::ofstream& s = OutStreams[i];
    const std::string name = RepeatFileName(Outputs[i].FileName, Repeat);
    // A stream that never opened, or whose writes or final flush failed, ends failed; so
    // does one whose file is no longer there under its name (its folder was removed, or
    // the file was): its records went nowhere anyone can read.
    const bool gone = s.is_open() && i < OpenedFiles.size() && FileId(name) != OpenedFiles[i];
    s.close();
    if (s.fail() || gone) FailedOutputs.push_back(name);
    s.clear();
  }
}

std::ostream& NetSim::Log() {
  if (Reporter.Quiet) return NullStream();
  return Reporter.Out ? *Reporter.Out : std::cout;
}

void NetSim::RunInit(int threads, int solver) {
  PrepareRun(threads, solver);
  std::string summary;
  SInfo(summary);
  std::ostream& log = Log();
  log << summary << "thread nember:" << threads << "\n" << MemoryLine(Memory);
  // A stop requested during the build leaves the network report unwritten.
  Interrupt::ThrowIfRequested();
  if (Reporter.NetworkLog) {
    log << "write log information to " << Reporter.NetworkLogName << " , please wait!\n" << std::flush;
    try {
      WriteNetworkLog(Reporter.NetworkLogName);
    } catch (...) {
      // A report cut by a failure is not left behind as if it were whole.
      std::error_code ec;
      if (std::filesystem::symlink_status(Reporter.NetworkLogName, ec).type() == std::filesystem::file_type::regular)
        std::filesystem::remove(Reporter.NetworkLogName, ec);
      throw;
    }
  }
  log << "start processing" << std::string(52, '-') << "\n" << std::flush;
}

void NetSim::BeginRepeat() {
  RunLength = RepeatSteps(Endless);
  // A finite run gets every bin it needs before its first step; a run too long for that
  // to be cheap grows its bins as it goes, like an endless one.
  if (!Endless && RunLength > 0 && MsAt(RunLength - 1) < MaxReservedRateSlots)
    for (OutCtr& o : Outputs)
      if (o.TypeCode == OutType::FiringRate && o.RateWindow >= 1) RateRing::Reserve(o, MsAt(RunLength - 1) + 1);
  RepeatInit();
  if (Repeat > 1) {
    for (OutCtr& o : Outputs) std::fill(o.RateBuf.begin(), o.RateBuf.end(), 0u);
    EvtIdx = 0;
  }
  Log() << "Iteration:" << Repeat << "\n" << std::flush;
  FileOpen();
  BeginRecords();
  PopSpikes.assign(FirstNeuron.size(), 0);
  StepCount = 0;
  CurTime = 0.0f;
  Stopped = false;
  Ahead = 0;
  // The scan for a batch's end costs every step of a model that computes one step at a time.
  SpikeRecordsOnly = ComputesAhead();
  for (const OutCtr& o : Outputs)
    if (o.TypeCode != OutType::Spike && o.TypeCode != OutType::FiringRate) SpikeRecordsOnly = false;
  RepeatStart = LastProgress = std::chrono::steady_clock::now();
}

bool NetSim::Step() {
  if (Stopped || (!Endless && StepCount >= RunLength)) return false;
  CurTime = static_cast<float>(StepCount) * StepLength;
  DoEvt();
  // One reading of the clock per step serves the progress line and the records' flush.
  const auto now = std::chrono::steady_clock::now();
  if (StepCount == 0 || Seconds(now - LastProgress) >= Reporter.ProgressSeconds) Progress(false);
  if (Ahead > 0) {
    --Ahead;
    NextComputed();
  } else {
    Ahead = StepModels(FreeSteps()) - 1;
  }
  GatherRecords();
  FileOut(now);
  ++StepCount;
  // A stop request ends the repeat after a whole step, records included (after the
  // steps the model has computed ahead, which are recorded first).
  if (Ahead == 0 && StopNow()) Stopped = true;
  return true;
}

uint32_t NetSim::FreeSteps() const {
  // A caller stepping the network itself may look at its state after every step.
  if (!InRun || !SpikeRecordsOnly) return 1;
  uint32_t n = 1;
  for (; n < MaxAhead; ++n)
    if ((!Endless && StepCount + n >= RunLength) || EventDue(StepCount + n)) break;
  return n;
}

// Whether DoEvt applies an event in step `step` (no event applied since the current one).
bool NetSim::EventDue(uint64_t step) const {
  const float start = static_cast<float>(step) * StepLength;
  for (size_t k = EvtIdx; k < Events.size(); ++k) {
    const float b = Events[k].Time * EventTimeScale;
    if (InStep(b, start, StepLength)) return true;
    if (EventScanStops && b >= start + StepLength) break;
  }
  return false;
}

void NetSim::EndRepeat() {
  Progress(true);
  FileClose();
  RepeatDone();
}

void NetSim::Run() {
  BeginRepeat();
  InRun = true;
  try {
    while (Step()) {
    }
  } catch (...) {
    InRun = false;
    FileClose();
    throw;
  }
  InRun = false;
  EndRepeat();
}

void NetSim::DoEvt() {
  const float start = CurTime;
  for (size_t k = EvtIdx; k < Events.size(); ++k) {
    const float b = Events[k].Time * EventTimeScale;
    if (InStep(b, start, StepLength)) {
      EvtIdx = static_cast<uint32_t>(k);
      ApplyEvent(Events[k]);
    } else if (EventScanStops && b >= start + StepLength) {
      break;
    }
  }
}

void NetSim::Progress(bool last) {
  if (Reporter.Quiet) return;
  const auto now = std::chrono::steady_clock::now();
  LastProgress = now;
  const double wall = Seconds(now - RepeatStart);
  std::ostringstream line;
  line << "Expertment time=" << std::setprecision(6) << TimeScale * static_cast<double>(CurTime)
       << "s real time=" << std::fixed << std::setprecision(1) << wall << "s ";
  if (last) {
    line << "total steps:" << StepCount << "              \n"
         << "Expertment End!\n";
    // One summary line: what ran, how long it took, what each population did.
    const double simulated = static_cast<double>(StepCount) * static_cast<double>(StepLength) * TimeScale;
    line << "run summary: " << StepCount << " steps, " << std::setprecision(3) << wall << " s wall";
    for (size_t p = 0; p < PopSpikes.size(); ++p) {
      const double neurons = static_cast<double>(PopSize(p));
      const double rate = neurons > 0 && simulated > 0 ? static_cast<double>(PopSpikes[p]) / neurons / simulated : 0.0;
      line << "; " << (p < Config.ConfSta.size() ? Config.ConfSta[p].Name : std::to_string(p)) << ": " << PopSpikes[p]
           << " spikes, " << std::setprecision(2) << rate << " Hz";
    }
    line << "\n\n";
  } else if (Endless) {
    line << ":infinity End time             \r";
  } else {
    const double done = RunLength > 0 ? static_cast<double>(StepCount) / static_cast<double>(RunLength) : 1.0;
    line << std::setprecision(1) << 100.0 * done << "%";
    if (StepCount > 0) line << ", about " << std::setprecision(0) << wall * (1.0 - done) / done << " s left";
    line << "             \r";
  }
  Log() << line.str() << std::flush;
}

uint32_t NetSim::SpikesIn(uint32_t p) const {
  if (p >= FirstNeuron.size()) return 0;
  const auto begin = std::lower_bound(StepSpikes.begin(), StepSpikes.end(), FirstNeuron[p]);
  const auto end = std::lower_bound(begin, StepSpikes.end(), FirstNeuron[p] + PopNeurons[p]);
  return static_cast<uint32_t>(end - begin);
}

void NetSim::FileOut(std::chrono::steady_clock::time_point now) {
  StepSpikes.clear();
  CollectSpikes(StepSpikes);
  for (size_t p = 0; p < PopSpikes.size(); ++p) PopSpikes[p] += SpikesIn(static_cast<uint32_t>(p));
  if (!Writes) return;
  for (size_t k = 0; k < Outputs.size(); ++k) {
    OutCtr& o = Outputs[k];
    std::ofstream& out = OutStreams[k];
    switch (o.TypeCode) {
      case OutType::MemPot:
        WriteTime(OutBuf);
        for (uint32_t p : o.Populations) {
          // An empty population has no potentials to point at.
          if (p >= FirstNeuron.size() || PopNeurons[p] == 0) continue;
          const FloatView v = Potentials(p);
          for (uint32_t n = 0; n < PopNeurons[p]; ++n) OutBuf << ' ' << v.Scale * static_cast<double>(v.At(n));
        }
        OutBuf << '\n';
        OutBuf.WriteTo(out);
        break;
      case OutType::Spike: {
        const bool align = AlignFlag && (o.Flags & OutFlag::Align) != 0;
        uint32_t pos = 0;  // listed neurons before this population
        for (uint32_t p : o.Populations) {
          if (p >= FirstNeuron.size()) continue;
          const uint32_t first = FirstNeuron[p];
          auto s = std::lower_bound(StepSpikes.begin(), StepSpikes.end(), first);
          for (; s != StepSpikes.end() && *s < first + PopNeurons[p]; ++s) {
            WriteTime(OutBuf);
            OutBuf << ' ' << (align ? pos + (*s - first) : *s) << '\n';
          }
          pos += PopNeurons[p];
        }
        if (!OutBuf.Empty()) OutBuf.WriteTo(out);
        break;
      }
      case OutType::FiringRate:
        RateRecord(o, out);
        break;
      default:
        ModelRecord(o, out);
        break;
    }
  }
  if (now - LastFlush >= FlushEvery) {
    for (std::ofstream& s : OutStreams)
      if (s.is_open()) s.flush();
    LastFlush = now;
  }
}

void NetSim::RateRecord(OutCtr& o, std::ofstream& out) {
  if (o.RateBuf.empty() || o.RateWindow < 1) return;
  uint64_t m = 0;
  const bool boundary = MsBoundary(m);
  // An endless run reaches a millisecond without a bin only while the window is longer
  // than the run so far.
  if (boundary && m >= o.RateSlots) RateRing::Reserve(o, std::max(2 * o.RateSlots, m + 1));
  RateRing ring(o);
  for (size_t i = 0; i < o.Populations.size(); ++i) {
    const uint32_t p = o.Populations[i];
    if (p < FirstNeuron.size()) ring.Count(i, SpikesIn(p));
  }
  if (!boundary) return;
  if (o.PrintStep >= 1 && m % static_cast<uint64_t>(o.PrintStep) == 0) {
    WriteTime(OutBuf);
    if (SumAllFlag && (o.Flags & OutFlag::SumAllPopulation)) {
      uint32_t sum = 0, size = 0;
      for (size_t i = 0; i < o.Populations.size(); ++i) {
        sum += ring.WindowSum(i);
        size += PopSize(o.Populations[i]);
      }
      OutBuf << ' ' << RateRing::Rate(sum, o.RateWindow, size);
    } else {
      for (size_t i = 0; i < o.Populations.size(); ++i) OutBuf << ' ' << ring.Rate(i, PopSize(o.Populations[i]));
    }
    OutBuf << '\n';
    OutBuf.WriteTo(out);
  }
  ring.Advance(m);
}
