#pragma once
#include <string>

#include "core/Information.h"

// A sine current: amplitude (A), frequency (Hz), phase (radians, 0 to 2*pi).
class SinGen : public Information {
public:
  float Amp = 0.0f;    // A
  float Freq = 0.0f;   // Hz
  float Phase = 0.0f;  // radians

  void SetPar(float amplitude, float frequency, float phase) {
    Amp = amplitude;
    Freq = frequency;
    Phase = phase;
  }
  void GetPar(float* amplitude, float* frequency, float* phase) const {
    *amplitude = Amp;
    *frequency = Freq;
    *phase = Phase;
  }
  // Value at time t (s).
  float Irep(float t) const;
  void TexInfo(std::string& text) override;
};
