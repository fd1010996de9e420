#pragma once
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "input/OutCtr.h"
#include "input/Parser.h"
#include "input/TmEvt.h"

// Bits of NetSim::ModelFlags.
namespace ModelFlag {
constexpr uint32_t AMPA = 0x1, GABA = 0x2, NMDA = 0x4, GAP = 0x8, Ach = 0x20, GluCl = 0x40;
constexpr uint32_t LIF = 0x80;    // leaky integrate-and-fire membrane
constexpr uint32_t HH = 0x100;    // Hodgkin-Huxley channels
constexpr uint32_t LTP = 0x800;   // long-term plasticity
constexpr uint32_t STP = 0x1000;  // short-term plasticity
constexpr uint32_t UserSeed = 0x4000;  // seed from the command line
}  // namespace ModelFlag

// The abstract simulator: owns the parsed input, the events, the output controls
// and one output stream per output control.
class NetSim : public Parser {
public:
  std::vector<TmEvt> Events;           // sorted by time after the protocol pass
  std::vector<OutCtr> Outputs;         // command-line outputs first
  float CurTime = 0.0f;                // time of the current step (unit chosen by the model)
  std::vector<std::ofstream> OutStreams;  // one per output control, same index
  int32_t Repeat = 1;                  // current repeat, from 1
  int32_t Repeats = 1;                 // number of repeats
  uint32_t EvtIdx = 0;                 // where DoEvt starts looking
  uint32_t ModelFlags = 0;             // ModelFlag bits
  float Dt = 0.1f;                     // time step, ms
  int32_t UserSeed = 0;                // seed from "-udfsed"
  // Output files (with their repeat suffix) that could not be opened or written completely.
  std::vector<std::string> FailedOutputs;

  NetSim() = default;
  ~NetSim() override = default;
  NetSim(const NetSim&) = delete;
  NetSim& operator=(const NetSim&) = delete;

  virtual void DoEvt() = 0;
  virtual void SetPp(int threads, int solver) = 0;
  virtual void RunInit(int threads, int solver) = 0;
  virtual void Run() = 0;
  virtual void FileOut() = 0;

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
};
