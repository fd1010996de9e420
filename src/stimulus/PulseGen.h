#pragma once
#include <string>

#include "core/Information.h"

// A pulse current: amplitude (A), frequency (Hz), duty (0 to 1), phase (radians), and the
// time shift (s) derived from the phase.
class PulseGen : public Information {
public:
  float Amp = 0.0f;    // A
  float Freq = 0.0f;   // Hz
  float Duty = 0.0f;   // fraction of a period
  float Phase = 0.0f;  // radians
  float Shift = 0.0f;  // s

  void SetPar(float amplitude, float frequency, float duty, float phase);
  void GetPar(float* amplitude, float* frequency, float* duty, float* phase) const {
    *amplitude = Amp;
    *frequency = Freq;
    *duty = Duty;
    *phase = Phase;
  }
  // Value at time t (s): the amplitude in the on part of each period, 0 otherwise.
  float Irep(float t) const;
  void TexInfo(std::string& text) override;
};
