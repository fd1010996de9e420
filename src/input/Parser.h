#pragma once
#include <cstdint>
#include <istream>
#include <string>
#include <utility>
#include <vector>

#include "core/ConfRecords.h"
#include "input/GroupExtent.h"
#include "core/OutCtr.h"
#include "core/TmEvt.h"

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
  // meant; the pass goes on as the file format defines.
  void WarnWord(const std::string& what) const;

  void Tokenize();
  static int GetAct(unsigned char code);

  // Index of the first population with this name, or -1.
  int32_t FindPopulation(const std::string& name) const;

private:
  // Opens a pass's file; prints the open error and records the file when it fails.
  bool OpenInput(const std::string& file, const char* openError, std::ifstream& in);
};
