/*
 * Evaluates a sine current directly from its stored parameters and reports them as one line that
 * replaces the caller's text.
 */
#include "stimulus/SinGen.h"

#include <cmath>
#include <sstream>

namespace {
constexpr float TwoPi = 6.2831855f;
}

float SinGen::Irep(float t) const { return Amp * std::sin(t * (TwoPi * Freq) + Phase); }

void SinGen::TexInfo(std::string& text) {
  std::ostringstream out;
  out << "amplitude(A) = " << Amp << " frequency(Hz) = " << Freq << " phase(0~2*PI) = " << Phase << "\n";
  text = out.str();
}
