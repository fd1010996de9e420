#include "core/Information.h"

#include <iostream>

void Information::Info() {
  std::string text;
  TexInfo(text);
  std::cout << text;
}

void WarnIfUnwritten(const std::ostream& out, const std::string& file) {
  if (!out) std::cerr << "kelvra: cannot write '" << file << "'; the run goes on without it\n";
}
