#pragma once
#include <cstdint>

// Membrane parameters (LIF_GP4 units after setup).
struct ParBase {
  float Vth = 0.0f;     // firing threshold, V
  float El = 0.0f;      // leak reversal potential, V
  float g = 0.0f;       // leak conductance, S
  float Cm = 0.0f;      // membrane capacitance, F
  float Vreset = 0.0f;  // reset potential, mV (scaled by 0.001 where used)
  float dVmax = 0.0f;   // used by the general model only
};

// Refractory parameters, in time steps.
struct ParLIF {
  int32_t RfPed = 0;  // refractory period
  int32_t SpiDy = 0;  // spike delay after the threshold crossing
};

struct NeuPar : ParBase, ParLIF {
  NeuPar() {
    Vth = -0.05f;
    El = -0.07f;
    g = 2.5e-9f;
    Cm = 1e-9f;
    Vreset = -78.0f;
    RfPed = 19;
    SpiDy = 0;
  }
};

struct NeuPar_gp : NeuPar {
  bool SelfSti = false;  // the population projects onto itself: a neuron drops its own spike
};

// State of one neuron.
struct NeuVar {
  float I = 0.0f;           // input current of the current step, A
  float V = -0.07f;         // membrane potential, V
  int32_t RfCnt = 0;        // steps since the threshold crossing, while refractory
  bool Refractory = false;  // inside the refractory period
  bool Spike = false;       // emits its spike in this step
};
static_assert(sizeof(NeuVar) == 16);
