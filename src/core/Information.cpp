#include "core/Information.h"

#include <filesystem>
#include <iostream>

#include "core/Interrupt.h"

void Information::Info() {
  std::string text;
  TexInfo(text);
  std::cout << text;
}

namespace {
std::vector<std::string> Unwritten;
}

void WarnIfUnwritten(const std::ostream& out, const std::string& file) {
  if (out) return;
  // Only a plain file is ours to remove: never a folder or a link in its place.
  std::error_code ec;
  if (std::filesystem::symlink_status(file, ec).type() == std::filesystem::file_type::regular)
    std::filesystem::remove(file, ec);
  if (Interrupt::Requested()) return;
  std::cerr << "kelvra: cannot write '" << file << "'; the run goes on without it\n";
  Unwritten.push_back(file);
}

const std::vector<std::string>& UnwrittenReports() { return Unwritten; }
