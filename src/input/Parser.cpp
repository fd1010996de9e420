#include "input/Parser.h"

#include <fstream>
#include <iostream>

#include "input/TokenReader.h"

bool Parser::OpenInput(const std::string& file, const char* openError, std::ifstream& in) {
  PassFile = file;
  in.open(file, std::ios::in | std::ios::binary);
  // A folder opens but cannot be read: peek finds that out before any token.
  if (in.is_open() && (in.peek(), !in.bad())) {
    in.clear();
    return true;
  }
  std::cout << openError << std::endl;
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

void Parser::WarnWord(const std::string& what) const {
  std::cerr << "kelvra: " << (PassFile.empty() ? std::string("input") : PassFile) << ": " << what << "\n";
}

void Parser::Tokenize() { TokenReader::Split(TextBuf, Tokens, Delims); }

int Parser::GetAct(unsigned char code) { return static_cast<int>(Receptors::Bit(code)); }

int32_t Parser::FindPopulation(const std::string& name) const {
  for (size_t i = 0; i < ConfSta.size(); ++i)
    if (ConfSta[i].Name == name) return static_cast<int32_t>(i);
  return -1;
}
