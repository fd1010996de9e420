#pragma once
#include <cstdint>
#include <string>

#include "core/Information.h"

// Event type codes.
namespace EventType {
constexpr int32_t ChangeExtFreq = 1;
constexpr int32_t CurrentInjec = 2;  // also ChangeMembraneNoise
}  // namespace EventType

// One timed protocol event.
class TmEvt : public Information {
public:
  float Time = 0.0f;        // event time, s (the file gives ms)
  bool NoLimit = false;     // the time was "NoLimit"; Time holds the largest float
  int32_t Type = 0;         // EventType
  uint32_t Target = 0;      // population index
  uint8_t Receptor = 0;     // receptor or subtype code
  float Variable1 = 0.0f;   // FreqExt or GaussMean
  float Variable2 = 0.0f;   // GaussSTD

  TmEvt() = default;
  void init() { *this = TmEvt(); }
  void TexInfo(std::string& text) override;
};
