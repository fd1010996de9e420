#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Information.h"

// Output type codes.
namespace OutType {
constexpr int32_t MemPot = 1, Spike = 2, FiringRate = 3, GatingVariable = 5, IsynSeparatedSum = 6,
                  SaveAllStates = 7, SynapticWeight = 9, DeltaMemPotLimit = 10;
}  // namespace OutType

// Flag bits of OutCtr::Flags.
namespace OutFlag {
constexpr int32_t Align = 1, SumAllPopulation = 2;
}

// One output file: what is written, for which populations.
class OutCtr : public Information {
public:
  int32_t Flags = 0;                 // OutFlag bits
  std::string TypeName = "Non";      // accepted type word
  int32_t TypeCode = 0;              // OutType
  std::string FileName = "Non";      // base file name (later repeats add "_k")
  std::vector<uint32_t> Populations; // population indices, in the order given
  int32_t RateWindow = 50;           // firing-rate window, ms
  int32_t PrintStep = 100;           // record interval, ms
  std::vector<uint32_t> RateBuf;     // firing-rate ring buffer, sized by SetOut
  // Bins per listed population in RateBuf: the window, or fewer while the run so far is
  // shorter than the window (the ring then never wraps, so the sums are the same).
  uint64_t RateSlots = 0;
  float EventTime = 0.0f;            // s

  OutCtr() = default;
  // Resets the settings; keeps Populations and RateBuf.
  void init();
  void TexInfo(std::string& text) override;
};
