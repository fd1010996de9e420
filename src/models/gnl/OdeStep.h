#pragma once

// One step of an explicit scheme for dy/dt = f(y), with everything f reads besides y
// held fixed over the step. Each scheme is a type with a static Step, so a phase can
// pick its scheme once as a template argument instead of branching per neuron.
namespace Ode {

// Forward Euler: y + dt f(y).
struct Euler {
  template <class F>
  static float Step(float y, float dt, F&& f) {
    return y + dt * f(y);
  }
};

// Heun predictor-corrector: k1 = f(y), k2 = f(y + dt k1), y + dt (k1 + k2) / 2.
struct Heun {
  template <class F>
  static float Step(float y, float dt, F&& f) {
    const float k1 = f(y);
    const float k2 = f(y + dt * k1);
    return y + dt * (k1 + k2) / 2.0f;
  }
};

// Classic fourth-order Runge-Kutta.
struct RK4 {
  template <class F>
  static float Step(float y, float dt, F&& f) {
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
