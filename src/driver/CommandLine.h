#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Settings read from the command line; every one has a default.
struct CommandLine {
  std::string ConfFile = "network.conf";
  std::string ProFile = "network.pro";
  std::string MemPotFile = "MemPot.dat";
  std::string SpikeFile = "Spikes.dat";
  std::string RateFile = "FRate.dat";
  bool MemPotOn = false;
  bool SpikeOn = false;
  bool RateOn = false;
  int32_t Repeats = 1;
  int32_t Threads = 1;
  int32_t Solver = 2;       // 0 accurate, 1 moderate, 2 rough
  int32_t Model = 12;       // model code
  bool DaemonOn = false;
  int32_t DaemonPort = 8889;
  std::string DaemonBind = "127.0.0.1";  // -bind: the daemon's listening address
  double DaemonIdle = 30;                // -idle: seconds before a silent client is dropped
  float Dt = 0.1f;          // ms
  std::string DtText = "0.1";     // -dt as given, for messages
  std::string ThreadsText = "1";  // -t as given, for messages
  bool UserSeedOn = false;
  int32_t UserSeed = 0;
  bool STP = false;
  bool LTP = false;
  bool LogSummary = false;  // network.log holds only its summary sections
  bool CheckOnly = false;   // read the inputs and stop before building the network
  bool Strict = false;      // a mistake in the input (a warning about it) stops the run
  bool HelpOn = false;  // -h or --help: the usage text, and nothing else
  std::string BadWord;  // the word that is not an option, when Read fails
  // When Read fails on a value out of its option's range: the option and the message.
  std::string BadOption;
  std::string BadValue;
  // "kelvra: -option value: what is wrong" for values read as the options define but
  // probably not as meant (text after a number, a word that names no model or solver).
  std::vector<std::string> Warnings;
  bool Literal = false;  // classical LIF: sum every synapse per step, one generator

  // Reads the options; false when a word is not an option (BadWord) or a number is out
  // of its option's range (BadOption, BadValue); the caller prints the usage.
  bool Read(int argc, const char* const* argv);
};

// The line of the usage text that shows this option (with its newline), or "".
std::string UsageLine(const std::string& option);

// Model codes.
namespace ModelCode {
constexpr int32_t LIF = 2, HH = 8, LIF_GP = 12, GNL = 14, GNL3 = 17;
}

extern const char* const UsageText;
// Every option word, for suggestions.
extern const std::vector<std::string_view> OptionWords;
