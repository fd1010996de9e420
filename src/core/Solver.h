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
    case RK4:
      return "accurate";
    case Euler:
      return "rough";
    default:
      return "moderate";
  }
}

// One step of size h of dy/dt = f(y) with solver S, in LIF_GP4's form; everything f reads
// besides y is held fixed over the step. y is a float or a vector of floats (each lane
// stepped alike).
template <int S, class T, class F>
inline T Step(T y, float h, F f) {
  if constexpr (S == RK4) {
    const T k1 = f(y);
    const T k2 = f(y + k1 * h * 0.5f);
    const T k3 = f(y + k2 * h * 0.5f);
    const T k4 = f(y + k3 * h);
    return y + (k1 + 2.0f * k2 + 2.0f * k3 + k4) * h / 6.0f;
  } else if constexpr (S == Euler) {
    return y + h * f(y);
  } else {
    const T k1 = f(y);
    const T k2 = f(y + h * k1);
    return y + (k1 + k2) * h * 0.5f;
  }
}
}  // namespace Solver

// The general model's form of the same three schemes (its rounding differs from the one
// above: dt is applied before the stage weights). Each scheme is a type with a static
// Step, so a phase can pick its scheme once as a template argument.
namespace Ode {

// Forward Euler: y + dt f(y).
struct Euler {
  template <class F>
  [[gnu::always_inline]] static float Step(float y, float dt, F&& f) {
    return y + dt * f(y);
  }
};

// Heun predictor-corrector: k1 = f(y), k2 = f(y + dt k1), y + dt (k1 + k2) / 2.
struct Heun {
  template <class F>
  [[gnu::always_inline]] static float Step(float y, float dt, F&& f) {
    const float k1 = f(y);
    const float k2 = f(y + dt * k1);
    return y + dt * (k1 + k2) / 2.0f;
  }
};

// Classic fourth-order Runge-Kutta.
struct RK4 {
  template <class F>
  [[gnu::always_inline]] static float Step(float y, float dt, F&& f) {
    const float k1 = f(y);
    const float k2 = f(y + dt * k1 / 2.0f);
    const float k3 = f(y + dt * k2 / 2.0f);
    const float k4 = f(y + dt * k3);
    return y + dt * (k1 + 2.0f * k2 + 2.0f * k3 + k4) / 6.0f;
  }
};

// Solver codes of the command line: 0 accurate (RK4), 2 rough (Euler), anything else
// moderate (Heun). Calls fn with a value of the scheme's type.
template <class Fn>
decltype(auto) WithScheme(int solver, Fn&& fn) {
  if (solver == 0) return fn(RK4{});
  if (solver == 2) return fn(Euler{});
  return fn(Heun{});
}

}  // namespace Ode
