#include "input/Parser.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "input/NumberText.h"
#include "input/TokenReader.h"

namespace {
// A folder opens but cannot be read: peek finds that out before any token.
bool OpenReadable(const std::string& file, std::ifstream& in) {
  in.open(file, std::ios::in | std::ios::binary);
  if (in.is_open() && (in.peek(), !in.bad())) {
    in.clear();
    return true;
  }
  return false;
}
}  // namespace

void Parser::ReportUnopened(const std::string& file, const char* kind) {
  for (const std::string& f : ReportedFiles)
    if (f == file) return;
  ReportedFiles.push_back(file);
  std::cerr << "kelvra: cannot open the " << kind << " file '" << file << "'" << std::endl;
}

void Parser::ProbeInputs(const std::string& confFile, const std::string& proFile) {
  std::ifstream conf, pro;
  if (!OpenReadable(confFile, conf)) ReportUnopened(confFile, "configuration");
  if (!OpenReadable(proFile, pro)) ReportUnopened(proFile, "protocol");
}

bool Parser::OpenInput(const std::string& file, const char* openError, std::ifstream& in) {
  PassFile = file;
  CurLine = 0;
  if (OpenReadable(file, in)) return true;
  const bool conf = openError[1] == 'c';
  if (conf) ConfUnread = true;
  // Both passes over a file open it; the fixed text is said once.
  bool seen = false;
  for (const std::string& f : UnreadFiles) seen = seen || f == file;
  if (!seen) std::cout << openError << std::endl;
  ReportUnopened(file, conf ? "configuration" : "protocol");
  UnreadFiles.push_back(file);
  return false;
}

void Parser::CSta(const std::string& confFile, float dt) {
  std::ifstream in;
  const bool ok = OpenInput(confFile, ".conf open file error!", in);
  CStaStream(ok ? &in : nullptr, dt);
}

void Parser::parse(const std::string& confFile, float dt) {
  std::ifstream in;
  const bool ok = OpenInput(confFile, ".conf open file error!", in);
  ParseConfStream(ok ? &in : nullptr, dt);
}

void Parser::DefMacro(const std::string& proFile) {
  std::ifstream in;
  const bool ok = OpenInput(proFile, ".pro open file error!", in);
  DefMacroStream(ok ? &in : nullptr);
}

void Parser::parse(const std::string& proFile, std::vector<TmEvt>& events, std::vector<OutCtr>& outputs) {
  std::ifstream in;
  const bool ok = OpenInput(proFile, ".pro open file error!", in);
  ParseProStream(ok ? &in : nullptr, events, outputs);
}

void Parser::Warn(uint32_t line, const std::string& what) {
  std::string text = (PassFile.empty() ? std::string("input") : PassFile) + ":" + std::to_string(line) + ": " + what;
  if (WarnToStderr) std::cerr << text << "\n";
  Warnings.push_back(std::move(text));
}

void Parser::CheckInt(const std::string& keyword, const std::string& token) {
  if (NumberText::IsWholeInt(token)) return;
  // "2.0" reads as 2, which is what it says; "2.5" and "1e3" do not.
  if (NumberText::IsWholeReal(token) && std::strtod(token.c_str(), nullptr) == static_cast<double>(NumberText::Int(token)))
    return;
  std::string what =
      keyword + " '" + token + "' is not a whole number; it reads as " + std::to_string(NumberText::Int(token));
  if (NumberText::IsWholeReal(token)) what += " (only the integer part counts)";
  WarnWord(what);
}

void Parser::CheckReal(const std::string& keyword, const std::string& token) {
  if (NumberText::IsWholeReal(token)) return;
  std::ostringstream value;
  value << NumberText::Float(token);
  WarnWord(keyword + " '" + token + "' is not a number" +
           (std::isdigit(static_cast<unsigned char>(token[0])) || token[0] == '-' || token[0] == '.' || token[0] == '+'
                ? " (no units or text after the digits)"
                : "") +
           "; it reads as " + value.str());
}

namespace {
bool Report(Parser& parser, const ValueRules::Verdict& verdict, const std::string& keyword, const std::string& token) {
  if (verdict.Is == ValueRules::Level::Ok) return false;
  const std::string what = keyword + "=" + token + ": " + verdict.Why;
  if (verdict.Is == ValueRules::Level::Warning) {
    parser.WarnWord(what);
    return true;
  }
  std::string text = (parser.PassFile.empty() ? std::string("input") : parser.PassFile) + ":" +
                     std::to_string(parser.CurLine) + ": " + what;
  if (parser.WarnToStderr) std::cerr << text << "\n";
  parser.Errors.push_back(std::move(text));
  return true;
}
}  // namespace

bool Parser::CheckValue(ValueRules::Block where, const std::string& keyword, const std::string& token, float& value) {
  const ValueRules::Rule* rule = ValueRules::Find(where, keyword);
  return rule && Report(*this, ValueRules::CheckReal(*rule, value), keyword, token);
}

bool Parser::CheckValue(ValueRules::Block where, const std::string& keyword, const std::string& token, int32_t& value) {
  const ValueRules::Rule* rule = ValueRules::Find(where, keyword);
  return rule && Report(*this, ValueRules::CheckInt(*rule, token, std::strtoll(token.c_str(), nullptr, 10), value),
                        keyword, token);
}

void Parser::CheckExtProbability(uint32_t line, const std::string& population, const std::string& receptor,
                                 float freqExt) {
  const double p = static_cast<double>(freqExt) * static_cast<double>(ExtStepMs) / 1000.0;
  // A rate that is not finite is an error of its own.
  if (!(p >= 0.1) || !std::isfinite(p)) return;
  // An event that sets the rate the configuration already gave says nothing new.
  std::string key = population + "\n" + receptor + "\n" + std::to_string(freqExt);
  for (const std::string& k : ExtNoted)
    if (k == key) return;
  ExtNoted.push_back(std::move(key));
  std::ostringstream what;
  what << "external " << receptor << " input of population '" << population << "': FreqExt " << freqExt;
  what.precision(3);
  what << " Hz is p = " << p << " external spikes per " << ExtStepMs << " ms step; ";
  if (p >= 1.0)
    what << "every step has an external spike, so the input no longer grows with FreqExt";
  else
    what << "an external spike adds to the gating variable without that step's decay, so the mean external "
            "conductance grows by 1/(1 - p) = "
         << 1.0 / (1.0 - p) << " (a smaller time step or a lower FreqExt keeps p below 0.1)";
  Warn(line, what.str());
}

void Parser::Tokenize() { TokenReader::Split(TextBuf, Tokens, Delims); }

int Parser::GetAct(unsigned char code) { return static_cast<int>(Receptors::Bit(code)); }

const char* Parser::ExternalReceptorName(uint8_t code) {
  const ReceptorKind* k = Receptors::Find(code);
  return k && k->Ext >= 0 ? k->ReportName : nullptr;
}

int32_t Parser::FindPopulation(const std::string& name) const {
  for (size_t i = 0; i < ConfSta.size(); ++i)
    if (ConfSta[i].Name == name) return static_cast<int32_t>(i);
  return -1;
}
