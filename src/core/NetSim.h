#pragma once
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/ConfRecords.h"
#include "core/Information.h"
#include "core/MemoryEstimate.h"
#include "core/OutCtr.h"
#include "core/OutText.h"
#include "core/Receptor.h"
#include "core/TmEvt.h"

// Where a simulator's progress and report lines go. The command-line tool writes them to
// standard output and "network.log" in the working folder; a host of many simulators
// (the daemon) points them elsewhere or turns them off.
struct RunReporter {
  std::ostream* Out = nullptr;  // progress and run lines; null: standard output
  bool Quiet = false;           // no progress or run lines at all
  bool NetworkLog = true;       // RunInit writes the network report
  std::string NetworkLogName = "network.log";
  bool NetworkLogSummary = false;  // the report leaves out its per-neuron and per-synapse lists
  double ProgressSeconds = 2.0;    // wall seconds between progress lines
};

// The abstract simulator. It owns the parsed configuration, the events, the output
// controls with one stream each, and the run loop: run length, per-repeat reset, output
// files, the event scan, progress, the interrupt check and the records every model writes.
// A model supplies its network, its equations (StepModel) and its own records.
class NetSim {
 public:
  NetConfig Config;                       // the configuration as read
  std::vector<TmEvt> Events;              // sorted by time after the protocol pass
  std::vector<OutCtr> Outputs;            // command-line outputs first
  float CurTime = 0.0f;                   // time of the current step (unit: StepLength's)
  std::vector<std::ofstream> OutStreams;  // one per output control, same index
  int32_t Repeat = 1;                     // current repeat, from 1
  int32_t Repeats = 1;                    // number of repeats
  uint32_t EvtIdx = 0;                    // where DoEvt starts looking
  uint32_t ModelFlags = 0;                // ModelFlag bits
  float Dt = 0.1f;                        // time step, ms
  int32_t UserSeed = 0;                   // seed from "-udfsed"
  // Output files (with their repeat suffix) that could not be opened or written completely.
  std::vector<std::string> FailedOutputs;
  RunReporter Reporter;
  // What the network was expected to take, said after the summary (set before the build).
  MemoryEstimate Memory;
  // Whether this process writes the output files (of the processes of one run, only the
  // first does; the others take part in the gathers of the records and write nothing).
  bool Writes = true;

  // The population index every model fills in SetPp.
  std::vector<uint32_t> FirstNeuron;  // global number of each population's first neuron
  std::vector<uint32_t> PopNeurons;   // neurons of each population
  uint32_t TotalNeurons = 0;

  uint64_t StepCount = 0;            // current step of the repeat, from 0
  uint64_t RunLength = 0;            // steps of the repeat
  bool Endless = false;              // the last event has no time limit
  std::vector<uint32_t> StepSpikes;  // neurons that emit a spike in this step, ascending
  std::vector<uint64_t> PopSpikes;   // spikes of each population in this repeat

  NetSim() = default;
  virtual ~NetSim() = default;
  NetSim(const NetSim&) = delete;
  NetSim& operator=(const NetSim&) = delete;

  // Builds the network from Config.
  virtual void SetPp(int threads, int solver) = 0;
  // Prepares the workers, then writes the summary and, if the reporter asks, the network report.
  void RunInit(int threads, int solver);
  // One repeat: BeginRepeat, Step until the run is over, EndRepeat.
  void Run();
  void BeginRepeat();
  // One step: events, the model's phases, the records. False (and nothing done) once the
  // repeat has run its length or a stop was requested.
  bool Step();
  void EndRepeat();
  // Applies the events due in the current step.
  void DoEvt();
  // Appends the step's records to every output, and flushes the files when FlushEvery
  // has passed since their last flush (now: the step's reading of the clock).
  void FileOut(std::chrono::steady_clock::time_point now);

  // Creates one unopened stream per output control and sizes the firing-rate buffers.
  void SetOut();
  // Opens every output under this repeat's name and sets the number format.
  void FileOpen();
  // Closes every output so that the next repeat can open it again.
  void FileClose();

  // File name of output control i in repeat `repeat`: the name, then "_k" from the second repeat.
  static std::string RepeatFileName(const std::string& base, int32_t repeat);
  // The number format of every output stream: 7 significant digits, no forced point.
  static void SetNumberFormat(std::ostream& out);
  // Whether time t falls in the step [start, start + step).
  static bool InStep(float t, float start, float step) { return start <= t && t < start + step; }
  // The latest event, or null when the protocol has none.
  const TmEvt* LastEvent() const { return Events.empty() ? nullptr : &Events.back(); }
  // Fills FirstNeuron, PopNeurons and TotalNeurons from the configuration (a negative size
  // counts as empty); throws when the neurons do not fit 32-bit numbers.
  void NumberNeurons();
  // Size of population p, 0 beyond the last one.
  uint32_t PopSize(size_t p) const { return p < PopNeurons.size() ? PopNeurons[p] : 0u; }
  // The stream of progress and run lines (a stream that discards them when quiet).
  std::ostream& Log();

  // Calls fn(position, neuron, population) for every neuron of an output's listed
  // populations, in list order; position counts the listed neurons from 0.
  template <class Fn>
  void ForListed(const OutCtr& o, Fn&& fn) const {
    uint32_t pos = 0;
    for (uint32_t p : o.Populations) {
      if (p >= FirstNeuron.size()) continue;
      const uint32_t first = FirstNeuron[p], last = first + PopNeurons[p];
      for (uint32_t n = first; n < last; ++n) fn(pos++, n, p);
    }
  }
  // Writes the record time: CurTime in seconds with the model's digits.
  void WriteTime(OutText& out) const { out.Num(TimeScale * static_cast<double>(CurTime), TimeDigits); }

 protected:
  // --- what a model supplies ---
  // Steps of a repeat; sets `endless` for a run without end.
  virtual uint64_t RepeatSteps(bool& endless) = 0;
  // Resets the dynamic state for a new repeat and restores the configured inputs.
  virtual void RepeatInit() = 0;
  // Applies one event that is due in this step.
  virtual void ApplyEvent(const TmEvt& e) = 0;
  // The equations of one step: every neuron and synapse advanced.
  virtual void StepModel() = 0;
  // The equations of this step and of up to most - 1 steps after it at once, for a model
  // that keeps every step's spikes apart; returns the steps computed (at least 1). The
  // records then read them step by step, NextComputed moving to the next. most is above 1
  // only where nothing runs between those steps but records that read spikes.
  virtual uint32_t StepModels(uint32_t most) {
    (void)most;
    StepModel();
    return 1;
  }
  virtual void NextComputed() {}
  // Whether StepModels may compute more than one step (asked at a repeat's start).
  virtual bool ComputesAhead() const { return false; }
  // Appends the neurons that spike in this step, in ascending order, to `spikes`.
  virtual void CollectSpikes(std::vector<uint32_t>& spikes) const = 0;
  // Membrane potentials of population p for the MemPot record: the first neuron's value,
  // the distance between two neurons' values in bytes, and the factor to volts.
  struct FloatView {
    const char* First = nullptr;
    size_t Stride = 0;
    double Scale = 1.0;
    // With Lane above 0, neuron Offset + n sits in blocks of Lane, Pitch apart, from First.
    uint32_t Lane = 0, Pitch = 0, Offset = 0;
    float At(uint32_t n) const {
      size_t i = n;
      if (Lane > 0) i = (Offset + i) / Lane * Pitch + (Offset + i) % Lane;
      return *reinterpret_cast<const float*>(First + Stride * i);
    }
  };
  virtual FloatView Potentials(uint32_t p) const = 0;
  // Writes a record this model has of its own (every type but MemPot, Spike, FiringRate).
  virtual void ModelRecord(OutCtr& o, std::ofstream& out) = 0;
  // Start of a repeat's records, after the files are opened (headers, record orders).
  virtual void BeginRecords() {}
  // Before the step's records: what the writer needs of the other processes' neurons.
  virtual void GatherRecords() {}
  // Whether the run stops after this step (a model spread over processes answers the same
  // on every process).
  virtual bool StopNow() const;
  // End of a repeat, after its files are closed (notes on what the run showed).
  virtual void RepeatDone() {}
  // Workers and integrators, once before the first repeat.
  virtual void PrepareRun(int threads, int solver) = 0;
  // The one-line summary and the network report.
  virtual void SInfo(std::string& text) = 0;
  virtual void WriteNetworkLog(const std::string& fileName) = 0;

  // --- how a model's time and records read ---
  float StepLength = 0.1f;         // CurTime advance per step
  float EventTimeScale = 1000.0f;  // event time (s) to CurTime's unit
  bool EventScanStops = true;      // the scan ends at the first event beyond the step
  double TimeScale = 0.001;        // CurTime to seconds in the records
  int TimeDigits = 6;              // significant digits of the record time
  uint64_t StepsPerMs = 10;        // steps of one firing-rate bin
  // ms per step when the step does not divide 1 ms (0 when StepsPerMs steps make 1 ms).
  double MsPerStep = 0.0;
  // Sets StepsPerMs and MsPerStep for a time step of dt ms.
  void SetMsSteps(float dt);
  // Whole milliseconds reached at the start of step `step`.
  uint64_t MsAt(uint64_t step) const;
  // Whether the current step is the first of a new millisecond (sets `ms` to it). Records
  // of a PrintStep land at the first step at or after each multiple of it in ms.
  bool MsBoundary(uint64_t& ms) const;
  // Whether a record of o's PrintStep (every ms when it is not above 0) falls due in the
  // current step.
  bool PrintStepDue(const OutCtr& o) const;
  // Bins a firing-rate ring starts with before it knows the run's length.
  static constexpr uint64_t InitialRateSlots = 1000;
  // Bins a finite run reserves at most before its first step (about 4.7 hours of ms).
  static constexpr uint64_t MaxReservedRateSlots = uint64_t{1} << 24;
  bool AlignFlag = true;           // an output's Align flag has its effect
  bool SumAllFlag = true;          // an output's SumAllPopulation flag has its effect
  OutText OutBuf;                  // staging buffer of the records

 private:
  void Progress(bool last);
  void RateRecord(OutCtr& o, std::ofstream& out);
  uint32_t SpikesIn(uint32_t p) const;

  std::chrono::steady_clock::time_point RepeatStart, LastProgress, LastFlush;
  // The record files' buffers, one per output; each file is flushed at the end of a step
  // at least every FlushEvery, so that it ends with a whole step whatever stops the run,
  // and one who watches it sees it grow.
  static constexpr size_t OutBufferBytes = size_t{1} << 20;
  static constexpr std::chrono::milliseconds FlushEvery{100};
  std::vector<std::unique_ptr<char[]>> OutBuffers;
  std::vector<std::pair<uint64_t, uint64_t>> OpenedFiles;  // device and inode of each open output
  bool Stopped = false;  // a stop was requested during this repeat
  // Steps the model may compute at once, from the current one on: up to MaxAhead, none
  // past the repeat's end or into a step with an event; 1 when a record reads more than
  // spikes.
  uint32_t FreeSteps() const;
  bool EventDue(uint64_t step) const;
  static constexpr uint32_t MaxAhead = 32;
  bool SpikeRecordsOnly = false;  // every record of the repeat reads spikes only (and the model computes ahead)
  uint32_t Ahead = 0;             // steps the model has computed beyond the current one
  bool InRun = false;             // Run drives the steps
};
