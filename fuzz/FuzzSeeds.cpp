// Writes the fuzzers' seed corpora: fuzz_seeds SOURCE_DIR OUT_DIR fills OUT_DIR/<target>/.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "FuzzTargets.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: fuzz_seeds SOURCE_DIR OUT_DIR\n";
    return 1;
  }
  namespace fs = std::filesystem;
  for (const Fuzz::Seed& seed : Fuzz::Seeds(argv[1])) {
    const fs::path folder = fs::path(argv[2]) / seed.Target;
    fs::create_directories(folder);
    // Binary mode matters because run seeds begin with two raw bytes; truncation lets a second run
    // replace older seeds.
    std::ofstream out(folder / seed.Name, std::ios::binary | std::ios::trunc);
    out.write(seed.Data.data(), static_cast<std::streamsize>(seed.Data.size()));
    // Flushing here brings out a write error that the destructor would swallow.
    if (!out.flush()) {
      std::cerr << "fuzz_seeds: cannot write " << (folder / seed.Name).string() << "\n";
      return 1;
    }
  }
  return 0;
}
