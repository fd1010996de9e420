#pragma once
#include <cstdint>
#include <deque>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "core/ConfRecords.h"
#include "core/OutCtr.h"
#include "core/TmEvt.h"
#include "input/GroupExtent.h"
#include "input/ValueRules.h"

// The four reading passes and the configuration record they fill (population records,
// targets and protocol seeds; the simulator takes it over with TakeConfig). Each pass
// reading a file has a twin reading a stream (a null stream stands for a file that could
// not be opened), so tests need no files.
class Parser : public NetConfig {
public:
  std::string MemPotFile = "Non";
  std::string SpikeFile = "Non";
  std::string RateFile = "Non";
  std::vector<GroupExtent> Groups;   // protocol groups; emptied by the protocol pass
  bool MemPotOn = false;
  bool SpikeOn = false;
  bool RateOn = false;
  int32_t ParseState = 0;            // state of the pass in progress, 0 between blocks
  std::string TextBuf;
  std::vector<std::string> Tokens;
  std::string Delims = " :;,'=\t\r\n";
  // Input files that could not be opened, in the order the passes met them.
  std::vector<std::string> UnreadFiles;
  // The file the running pass reads, for its warnings ("" for a stream).
  std::string PassFile;
  // Line of the token the running pass is at, for its warnings.
  uint32_t CurLine = 0;
  // Every warning of the input passes, "file:line: what is wrong", in the order given.
  std::vector<std::string> Warnings;
  // Values no run can mean anything with, "file:line: Keyword=value: why"; the driver
  // refuses to build a network from input with any of them.
  std::vector<std::string> Errors;
  // Events fall due at their time (the daemon applies them at once and sets this false).
  bool EventsInTime = true;
  // The model and switches of the run: a time constant is judged by what they do with it.
  // Its step is also that of the external input draw (one draw per step; the classical LIF
  // model steps at -dt, LIF_GP4 always at 0.1 ms), for the note about its probability.
  ValueRules::Run Reading;
  // Warnings among Warnings that only say how the model behaves with a value inside its
  // meaning (the external-input note): not mistakes of the files.
  size_t Notes = 0;
  // Structural mistakes already said by the statistics pass, by the line of the block
  // that was not closed (the configuration pass does not say them again).
  std::vector<uint32_t> UnclosedLines;
  // Populations lost to a block that was not closed (their names match nothing).
  std::vector<std::string> LostPopulations;
  // Warnings also go to standard error (tests turn this off and read Warnings).
  bool WarnToStderr = true;

  Parser() = default;
  // Starts from a configuration read before (a protocol pass needs its population names).
  explicit Parser(const NetConfig& config) : NetConfig(config) {}
  virtual ~Parser() = default;

  // Hands the configuration record over and leaves this one empty.
  NetConfig TakeConfig() { return std::move(static_cast<NetConfig&>(*this)); }

  // Configuration statistics pass (finds populations, creates records with defaults).
  void CSta(const std::string& confFile, float dt);
  void CStaStream(std::istream* in, float dt);
  // Configuration pass (fills the records).
  void parse(const std::string& confFile, float dt);
  void ParseConfStream(std::istream* in, float dt);
  // Protocol macro pass (groups and seeds).
  void DefMacro(const std::string& proFile);
  void DefMacroStream(std::istream* in);
  // Command-line output controls.
  void Comm(std::vector<OutCtr>& outputs);
  // Protocol pass (events and output controls).
  void parse(const std::string& proFile, std::vector<TmEvt>& events, std::vector<OutCtr>& outputs);
  void ParseProStream(std::istream* in, std::vector<TmEvt>& events, std::vector<OutCtr>& outputs);
  // Configuration report.
  void ConfsInfo(const std::string& fileName);
  void ConfsInfoText(std::ostream& out);

  // Warns on standard error about a word that reads as something the user may not have
  // meant ("file:line: what"); the pass goes on as the file format defines.
  void Warn(uint32_t line, const std::string& what);
  void WarnWord(const std::string& what) { Warn(CurLine, what); }
  // A warning that says how the model behaves, not a mistake of the file.
  void Note(uint32_t line, const std::string& what) {
    Warn(line, what);
    ++Notes;
  }
  // Warnings that are mistakes of the files (what cannot be read as written, a value
  // outside its meaning).
  size_t Mistakes() const { return Warnings.size() - Notes; }
  // Refuses a value or a structure the run cannot go on with: "file:line: what" in Errors.
  void Refuse(uint32_t line, const std::string& what);
  // Warns when a value token does not read whole as the number its keyword takes.
  void CheckInt(const std::string& keyword, const std::string& token);
  void CheckReal(const std::string& keyword, const std::string& token);
  // Checks a numeric value against the meaning of its keyword (ValueRules): a warning
  // with what is used, or an error in Errors. The value becomes what is used.
  // Returns whether it said something (the value then needs no other message).
  // `code` is the receptor code of a Receptor block's value (its time constants depend on it).
  bool CheckValue(ValueRules::Block where, const std::string& keyword, const std::string& token, float& value,
                  uint8_t code = 0);
  bool CheckValue(ValueRules::Block where, const std::string& keyword, const std::string& token, int32_t& value);
  // Warns when an external input rate gives a draw probability per step of 0.1 or more.
  void CheckExtProbability(uint32_t line, const std::string& population, const std::string& receptor, float freqExt);
  // Says at once, before any pass runs, which input files cannot be opened.
  void ProbeInputs(const std::string& confFile, const std::string& proFile);
  // Frees the texts of the input files once every pass has read them.
  void DropInputTexts() { InputFiles.clear(); }

  void Tokenize();
  static int GetAct(unsigned char code);
  // Name of a receptor that takes external input (AMPA, GABA, NMDA, Ach, GluCl), or null.
  static const char* ExternalReceptorName(uint8_t code);

  // Index of the first population with this name, or -1.
  int32_t FindPopulation(const std::string& name) const;

private:
  // The text of an input file, read once: every pass parses from memory, so a named pipe
  // or a process substitution (read only once by nature) works as well as a file.
  struct InputFile {
    std::string Name;
    bool Readable = false;
    std::string Text;
    std::string Why;  // what is wrong with a file that opens but is not read, or empty
  };
  const InputFile& ReadInput(const std::string& file);
  std::deque<InputFile> InputFiles;  // references stay valid as files are added
  // Starts a pass over a file: null, after the open error is said and the file recorded,
  // when it cannot be read.
  const std::string* OpenInput(const std::string& file, const char* openError);
  // Reports a file that cannot be opened on standard error, once per file.
  void ReportUnopened(const std::string& file, const char* kind);
  std::vector<std::string> ReportedFiles;
  // Population, receptor and rate of each external-input note given, so each is given once.
  std::vector<std::string> ExtNoted;
  // The configuration could not be read: names in the protocol match nothing, and saying
  // so for each of them would only hide the one message that matters.
  bool ConfUnread = false;

 public:
  bool NamesKnown() const { return !ConfUnread; }
};
