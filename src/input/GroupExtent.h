#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A named list of populations, defined in the protocol's macro block.
struct GroupExtent {
  std::string Name;
  std::vector<uint32_t> Members;  // population indices, file order, duplicates kept
};
