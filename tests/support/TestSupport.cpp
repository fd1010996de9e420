/*
 * Gives tests a scratch directory, a temporary change of working directory and whole-file reads
 * and writes. TempDir and ChangeDir undo their effect on destruction, so a ChangeDir into a
 * TempDir belongs after it, to leave the directory before its removal.
 */
#include "support/TestSupport.h"

#include <fstream>
#include <random>
#include <sstream>

namespace testsupport {

TempDir::TempDir() {
  std::random_device rd;
  Dir = std::filesystem::temp_directory_path() / ("kelvra-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(Dir);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(Dir, ec);
}

void TempDir::Write(const std::string& name, const std::string& text) const {
  std::ofstream out(Dir / name, std::ios::binary);
  out << text;
}

std::string TempDir::Read(const std::string& name) const { return ReadFile(File(name)); }

ChangeDir::ChangeDir(const std::filesystem::path& dir) : Previous(std::filesystem::current_path()) {
  std::filesystem::current_path(dir);
}

ChangeDir::~ChangeDir() { std::filesystem::current_path(Previous); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testsupport
