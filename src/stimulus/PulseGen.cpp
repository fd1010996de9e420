/*
 * Computes a pulse current that is either Amp or 0 at a given time. SetPar turns the phase into
 * Shift, which Irep adds to the time, so SetPar has to be called again whenever phase or frequency
 * changes.
 */
#include "stimulus/PulseGen.h"

#include <cmath>
#include <sstream>

void PulseGen::SetPar(float amplitude, float frequency, float duty, float phase) {
  Amp = amplitude;
  Freq = frequency;
  Duty = duty;
  Phase = phase;
  constexpr float twoPiF = 6.2831855f;
  constexpr double twoPi = 6.283185307179586;
  const float rest = std::fmod(phase, twoPiF);
  const float lead = static_cast<float>(twoPi - rest);
  const float period = static_cast<float>(twoPi * frequency);
  // Phase pi at 10 Hz gives 0.05 s; phase 0 gives a whole period, 0.1 s.
  Shift = lead / period;
}

float PulseGen::Irep(float t) const {
  const float u = t + Shift;
  const float a = std::fmod(u, 1.0f / Freq);
  const float b = std::fmod(u, Duty / Freq);
  return b >= a ? Amp : 0.0f;
}

void PulseGen::TexInfo(std::string& text) {
  std::ostringstream out;
  out << "amplitude(A) = " << Amp << " frequency(Hz) = " << Freq << " duty(0~1) = " << Duty
      << " phase(0~2*PI) = " << Phase << "\n";
  text = out.str();
}
