#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Bodies of the fuzz targets. The fuzzers in this folder call them from
// LLVMFuzzerTestOneInput; the normal build compiles them too, so that the unit tests replay
// the seed corpora and every kept regression input under the ordinary sanitizer builds.
// Each returns 0 for an input it ran and -1 for one it refuses (libFuzzer keeps refused
// inputs out of its corpus). None writes to the working folder or prints anything.

// The configuration text through both configuration passes and the configuration report.
int FuzzConf(const uint8_t* data, size_t size);
// The protocol text through the macro pass and the protocol pass, against
// Fuzz::ProtocolConf.
int FuzzPro(const uint8_t* data, size_t size);
// A configuration and a protocol through the network build and a few steps of one model.
// The first two bytes choose the run (Fuzz::RunChoice); the rest is the configuration, a
// line "%%", then the protocol. A network over Fuzz::RunCap is refused before the build.
int FuzzRun(const uint8_t* data, size_t size);

namespace Fuzz {

// The configuration the protocol target reads protocols against: it names the populations
// of the example and test protocols.
extern const char* const ProtocolConf;

// What the first two bytes of a run input choose, as the command line would.
struct RunChoice {
  int Model = 0;            // a model code (ModelCode)
  int Solver = 0;           // 0 to 3
  bool STP = false;         // -STP
  bool LTP = false;         // -LTP
  bool Literal = false;     // -literal
  int Threads = 1;          // 1 or 2
  float Dt = 0.1f;          // ms
  int Repeats = 1;          // 1 or 2
  int Seed = 0;             // -udfsed, 0 to 7
  bool LogSummary = false;  // -logsummary: the network log without its per-neuron lists

  static RunChoice FromBytes(uint8_t first, uint8_t second);
  // The two bytes that choose this run (the inverse of FromBytes, for seeds and tests).
  void ToBytes(uint8_t& first, uint8_t& second) const;
};

// The line between the configuration and the protocol of a run input.
inline constexpr const char* RunSeparator = "%%";

// A run input from its parts.
std::string RunInput(const RunChoice& choice, const std::string& conf, const std::string& pro);

// One seed input of a target: its target ("conf", "pro" or "run"), a file name, the bytes.
struct Seed {
  std::string Target;
  std::string Name;
  std::string Data;
};
// The seed corpora, made from the input files under sourceDir's tests/ and examples/: every
// configuration and every protocol as it is, and every configuration with its protocols in
// the run form, once per model. The run seeds have their populations cut to at most
// SeedNeurons neurons, so that they are built and stepped instead of refused.
std::vector<Seed> Seeds(const std::string& sourceDir);
constexpr int32_t SeedNeurons = 8;

// Caps that keep one run input to a fraction of a second under the sanitizers.
namespace RunCap {
constexpr size_t Populations = 32;
constexpr uint64_t Neurons = 256;
constexpr uint64_t TargetBlocks = 256;
constexpr uint64_t ReceptorBlocks = 256;
// Source-target neuron pairs of all target blocks together, whatever their connectivity.
constexpr uint64_t NeuronPairs = 16384;
constexpr size_t Events = 4096;
constexpr size_t Outputs = 16;
constexpr size_t OutputPopulations = 256;  // listed populations of one output
constexpr int32_t RateWindow = 1000;       // ms
constexpr uint64_t Steps = 40;             // steps run of each repeat
}  // namespace RunCap

}  // namespace Fuzz
