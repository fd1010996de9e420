/*
 * Turns the program's arguments into the settings of a CommandLine object and holds the usage
 * text. Read walks the arguments once from left to right: flags take one word, other options take
 * the next word as their value, and a later option overwrites what an earlier one set. Odd values
 * that can still be used become entries in Warnings, whereas an unknown word or a number out of
 * range makes Read return false, with BadWord, or BadOption and BadValue, saying why. Settings
 * stored before such a failure stay in the object, so the result of Read has to be checked before
 * they are used.
 */
#include "driver/CommandLine.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "input/NumberText.h"
#include "input/Suggest.h"

// UsageLine searches this text, so an option's entry must begin its line with the option word
// followed by a space.
const char* const UsageText =
    "version 0.7.21\n"
    "Kelvra: a simulator of spiking neural networks and networks of neural populations.\n"
    "\n"
    "kelvra -option parameter\n"
    "\n"
    "examples:\n"
    "-pro my_network.pro   # read protocal file: default=network.pro\n"
    "-conf my_network.conf # read configuration file: default=network.conf\n"
    "-om my_membrane.dat   # output membrane potential file\n"
    "-os my_spike.dat      # output spikes file\n"
    "-or my_rate.dat       # output firing rate: default rate window=50ms, print out=100ms\n"
    "-rp 1                 # set repeat times: default=1\n"
    "-t 4                  # set multithreading: default=1\n"
    "-s accurate           # resolution of solver: accurate, moderate, rough(default)\n"
    "-daemon port          # Kelvra as daemon: port number\n"
    "-bind 127.0.0.1       # daemon: listening address (default 127.0.0.1; 0.0.0.0 = every address)\n"
    "-idle 30              # daemon: seconds a client may stay silent or not read (default 30)\n"
    "-dt 0.1               # time step(default=0.1ms)\n"
    "-udfsed 1             # user define random seed:0~2^32-1\n"
    "-STP                  # use short term plsticity synapse\n"
    "-LTP                  # use long term plsticity synapse\n"
    "-literal              # LIF, HH, GNL: sum every synapse each step, one random generator\n"
    "-nmodel LIF           # neuron model:\n"
    "                      # LIF: classical leaky integrate and fire model\n"
    "                      # LIF_GP4(default): leaky integrate and fire with group and reduced NMDA model\n"
    "                      # HH: Hodgkin-Huxley model\n"
    "-logsummary           # network.log without its lists of every neuron and synapse\n"
    "-check                # read the input files, report their mistakes, write ConfsInfo.log and stop\n"
    "-strict               # any warning about the input stops the run before the build (status 1)\n";

// Read does not consult this list: a new option must also be added to the comparisons there.
const std::vector<std::string_view> OptionWords = {"-pro",    "-conf",   "-om", "-os",     "-or",  "-rp",  "-t", "-s",
                                                   "-nmodel", "-daemon", "-dt", "-udfsed", "-STP", "-LTP", "-h",
                                                   "-logsummary", "-check", "-literal", "-strict", "-bind", "-idle"};

namespace {

// Unknown words share code 2 with "rough", so the caller must compare the word itself to tell them
// apart.
int32_t SolverCode(const std::string& word) {
  if (word == "accurate") return 0;
  if (word == "moderate") return 1;
  return 2;
}

// "LIF_GP4" has no test of its own and reaches LIF_GP through the last return, as does any unknown
// word; Read warns about the latter.
int32_t ModelWord(const std::string& word) {
  if (word == "LIF") return ModelCode::LIF;
  if (word == "LIF_GP") return ModelCode::LIF_GP;
  if (word == "HH") return ModelCode::HH;
  if (word == "GNL") return ModelCode::GNL;
  if (word == "GNL3") return ModelCode::GNL3;
  return ModelCode::LIF_GP;
}

// The integer an option's value reads as (strtol, base 10), without the wrap to 32 bits.
int64_t WideInt(const std::string& value, bool& overflow) {
  // strtoll sets errno on overflow but never clears it, so an ERANGE left by an earlier call would
  // make a good number look too large.
  errno = 0;
  const long long v = std::strtoll(value.c_str(), nullptr, 10);
  overflow = errno == ERANGE;
  return v;
}

}  // namespace

// Returns the first usage line that starts with the option, its line break included, or "" when
// there is none, as for "-h". The space added to the option keeps "-s" from matching the "-strict"
// line. Indented lines that continue an entry, such as the model names under -nmodel, are not
// returned.
std::string UsageLine(const std::string& option) {
  const std::string text = UsageText, start = option + " ";
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(at, start.size(), start) == 0) return text.substr(at, end - at);
    at = end;
  }
  return "";
}

bool CommandLine::Read(int argc, const char* const* argv) {
  // Collected rather than judged at once, because -daemon may still follow.
  std::vector<std::string> daemonOnly;  // options that only the daemon reads
  for (int i = 1; i < argc;) {
    const std::string option = argv[i];
    if (option == "-STP" || option == "-LTP" || option == "-literal") {
      (option == "-STP" ? STP : option == "-LTP" ? LTP : Literal) = true;
      ++i;
      continue;
    }
    if (option == "-logsummary" || option == "-check" || option == "-strict") {
      (option == "-check" ? CheckOnly : option == "-strict" ? Strict : LogSummary) = true;
      ++i;
      continue;
    }
    if (option == "-h" || option == "--help") {
      // Words after the help option are not looked at, but a mistake before it has already made
      // Read return false.
      HelpOn = true;
      return true;
    }
    // Each word here needs a branch in the chain below; without one, its value would be skipped
    // silently.
    static const char* const withValue[] = {"-pro", "-conf", "-om", "-os", "-or", "-rp", "-t",
                                            "-s", "-nmodel", "-daemon", "-dt", "-udfsed", "-bind", "-idle"};
    bool known = false;
    for (const char* w : withValue) known = known || option == w;
    if (!known) {
      BadWord = option;
      return false;
    }
    // An option with its value missing ends the command line without effect.
    if (i + 1 >= argc) return true;
    // The next word is taken whatever it looks like: "-om -STP" names the output file "-STP" and
    // leaves STP unset.
    const std::string value = argv[i + 1];
    auto warn = [&](const std::string& what) { Warnings.push_back("kelvra: " + option + " " + value + ": " + what); };
    // A number beyond the option's range would wrap to another one; it is refused.
    bool inRange = true;
    // The range is tested on the 64-bit reading, before the value is narrowed. Text without digits
    // reads as 0, so "-t abc" is refused for being below 1, while for -rp 0 is within range and
    // the text can only cause a warning. The 0 returned on refusal is a placeholder that still
    // gets stored; the inRange test after the chain then ends Read.
    auto wholeInt = [&](int64_t lo, int64_t hi, const char* what) {
      bool overflow = false;
      const int64_t wide = WideInt(value, overflow);
      if (overflow || wide < lo || wide > hi) {
        inRange = false;
        BadOption = option;
        BadValue = "kelvra: " + option + " " + value + ": out of range; " + what + " is a whole number from " +
                   std::to_string(lo) + " to " + std::to_string(hi);
        return int32_t{0};
      }
      if (!NumberText::IsWholeInt(value))
        warn("not a whole number; it reads as " + std::to_string(NumberText::Int(value)));
      return NumberText::Int(value);
    };
    constexpr int64_t intMin = std::numeric_limits<int32_t>::min(), intMax = std::numeric_limits<int32_t>::max();
    if (option == "-pro") {
      ProFile = value;
    } else if (option == "-conf") {
      ConfFile = value;
    } else if (option == "-om") {
      MemPotFile = value;
      MemPotOn = true;
    } else if (option == "-os") {
      SpikeFile = value;
      SpikeOn = true;
    } else if (option == "-or") {
      RateFile = value;
      RateOn = true;
    } else if (option == "-rp") {
      Repeats = wholeInt(intMin, intMax, "the number of repeats");
    } else if (option == "-t") {
      Threads = wholeInt(1, intMax, "the number of threads");
      ThreadsText = value;
    } else if (option == "-s") {
      Solver = SolverCode(value);
      // Code 2 alone does not show a mistake, since "rough" gives it too.
      if (Solver == 2 && value != "rough")
        warn("not a solver; rough is used" + Suggest::DidYouMean(value, {"accurate", "moderate", "rough"}));
    } else if (option == "-nmodel") {
      Model = ModelWord(value);
      // LIF_GP4, the name the usage text gives, is the default model; other words run it too.
      if (Model == ModelCode::LIF_GP && value != "LIF_GP" && value != "LIF_GP4")
        warn("not a model name; the default model LIF_GP4 runs" +
             Suggest::DidYouMean(value, {"LIF", "LIF_GP4", "HH", "GNL"}));
      if (Model == ModelCode::GNL3) warn("not a model of this program; the default model LIF_GP4 runs");
    } else if (option == "-daemon") {
      DaemonPort = wholeInt(1, 65535, "the port");
      DaemonOn = true;
    } else if (option == "-bind") {
      DaemonBind = value;
      daemonOnly.push_back(option);
    } else if (option == "-idle") {
      DaemonIdle = std::strtod(value.c_str(), nullptr);
      daemonOnly.push_back(option);
      // Written as !(x > 0) so that NaN is refused as well; x <= 0 would be false for it.
      if (!NumberText::IsWholeReal(value) || !(DaemonIdle > 0)) {
        inRange = false;
        BadOption = option;
        BadValue = "kelvra: -idle " + value + ": out of range; the idle time is a number of seconds above 0";
      }
    } else if (option == "-dt") {
      // strtod reads the leading number, so "0.1ms" gives 0.1 and "abc" gives 0; the result is
      // kept, with at most a warning.
      Dt = static_cast<float>(std::strtod(value.c_str(), nullptr));
      if (!NumberText::IsWholeReal(value)) warn("not a number (no units: the time step is in ms)");
      DtText = value;
    } else if (option == "-udfsed") {
      // Seeds are 32-bit: a negative one stands for its unsigned twin, as before.
      UserSeed = wholeInt(intMin, std::numeric_limits<uint32_t>::max(), "the seed");
      UserSeedOn = true;
    }
    // Tested once after the chain, because the lambda can only record a refusal, not return from
    // Read.
    if (!inRange) return false;
    i += 2;
  }
  // Only now is it known whether -daemon was given: "-idle 5 -daemon 9000" passes without this
  // warning, and "-idle 5" alone gets it.
  if (!DaemonOn)
    for (const std::string& option : daemonOnly) Warnings.push_back("kelvra: " + option + ": only -daemon reads it");
  return true;
}
