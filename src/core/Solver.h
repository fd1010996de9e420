#pragma once
#include <cstdint>

// The three solvers of every model, by their command-line codes; any other code
// integrates as Heun. A model picks the solver once per phase (a template argument), not
// per neuron.
namespace Solver {
constexpr int32_t RK4 = 0, Heun = 1, Euler = 2;
inline int32_t Kind(int32_t code) { return code == RK4 || code == Euler ? code : Heun; }
// Report name of a solver code.
inline const char* Name(int32_t code) {
  switch (Kind(code)) {
    case RK4: return "accurate";
    case Euler: return "rough";
    default: return "moderate";
  }
}

// One step of size h of dy/dt = f(y) with solver S.
template <int S, class F>
inline float Step(float y, float h, F f) {
  if constexpr (S == RK4) {
    const float k1 = f(y);
    const float k2 = f(y + k1 * h * 0.5f);
    const float k3 = f(y + k2 * h * 0.5f);
    const float k4 = f(y + k3 * h);
    return y + (k1 + 2.0f * k2 + 2.0f * k3 + k4) * h / 6.0f;
  } else if constexpr (S == Euler) {
    return y + h * f(y);
  } else {
    const float k1 = f(y);
    const float k2 = f(y + h * k1);
    return y + (k1 + k2) * h * 0.5f;
  }
}
}  // namespace Solver
