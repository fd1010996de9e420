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

void Parser::WarnIfUnwritten(const std::ostream& out, const std::string& file) {
  if (!out) std::cerr << "kelvra: cannot write '" << file << "'; the run goes on without it\n";
}

void Parser::Tokenize() { TokenReader::Split(TextBuf, Tokens, Delims); }

int Parser::GetAct(unsigned char code) {
  switch (code) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 4;
    case 3: return 8;
    case 4: return 16;
    case 11: return 32;
    case 12: return 64;
    default: return 0;
  }
}

int32_t Parser::FindPopulation(const std::string& name) const {
  for (size_t i = 0; i < ConfSta.size(); ++i)
    if (ConfSta[i].Name == name) return static_cast<int32_t>(i);
  return -1;
}
