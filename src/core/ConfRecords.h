#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/Receptor.h"

// One "Receptor" block of a population: external input through that receptor.
struct RepConf {
  uint8_t Code = 0;          // receptor code
  float Tau = 5.0f;          // decay time constant, ms
  float TauXT = 2.0f;        // NMDA rise time constant, ms
  float RevPot = 0.0f;       // reversal potential, mV
  float FreqExt = 0.0f;      // external spike rate, Hz
  float MeanExtEff = 2.1f;   // external efficacy, nS
  float MeanExtCon = 1.0f;   // number of external connections
};

// One "TargetPopulation" block: a projection of the population.
struct TarConf {
  int32_t Target = 0;        // target population index
  uint8_t Receptor = 0;      // receptor code at the target
  float Connectivity = 1.0f; // connection probability, at most 1
  float MeanEff = 0.0f;      // efficacy, nS
  float weight = 1.0f;       // weight factor
};

// Population keywords whose absence a model may want to point out (NeuPar_stp::Given).
namespace GivenKey {
constexpr uint32_t Threshold = 0x1, RestPot = 0x2, C = 0x4, Taum = 0x8;
}

// Per-population parameters as read from the configuration file (ms, mV, nS, nF).
struct NeuPar_stp {
  float Vth = -50.0f;        // threshold, mV
  float El = -70.0f;         // leak reversal (resting) potential, mV
  float g = 2.5e-9f;         // leak conductance
  float Cm = 1.0f;           // membrane capacitance, nF
  float Reserved1 = 0.0f;    // not set by the configuration passes
  float Reserved2 = 0.0f;    // not set by the configuration passes
  float Vreset = -78.0f;     // reset potential, mV
  float dVmax = 0.0f;        // not set by the configuration passes
  int32_t RfPed = 19;        // refractory period, steps
  int32_t SpiDy = 0;         // spike delay, steps
  float pv = 0.6f;           // STP release probability
  float tD = 300.0f;         // STP depression time constant, ms
  float aF = 0.0035f;        // STP facilitation increment
  float tF = 7000.0f;        // STP facilitation time constant, ms
  float aCap = 250.0f;       // STP capacity increment
  float tCap = 2.0f;         // STP capacity time constant, ms
  float aCar = 0.1f;         // STP carrier increment
  float tCar = 2000.0f;      // STP carrier time constant, ms
  float tLP = 50.0f;         // LTP trace time constant, ms
  int32_t SpiLPDy = 0;       // LTP spike delay, steps
  float PosISI = 1e-5f;      // LTP potentiation amplitude
  float NegISI = 1e-5f;      // LTP depression amplitude
  float Taum = 2.0f;         // membrane time constant, ms
  float Vrsting_ca = 0.0f;   // calcium resting level
  float Alpha_ca = 0.0f;     // calcium increment
  float Tau_ca = 0.0f;       // calcium time constant, ms
  float Eff_ca = 0.0f;       // calcium efficacy
  float STDeP = 0.0f;        // short-term depression factor
  float STDeTau = 0.0f;      // short-term depression time constant, ms
  int32_t Reserved3 = 0;     // not set
  std::vector<TarConf> Tars; // target blocks, in file order
  uint32_t Given = 0;        // GivenKey bits of the keywords the file gives
};

// One population as found by the statistics pass.
struct NetConfSta {
  std::string Name;
  int32_t N = 0;              // number of neurons
  int32_t RepNum = 0;         // number of receptor blocks
  int32_t TarNum = 0;         // number of target blocks
  bool SelfConnection = false;
  std::vector<RepConf> Reps;  // receptor blocks, in file order
};

// The configuration as the passes read it: what a simulator builds its network from.
struct NetConfig {
  std::vector<NetConfSta> ConfSta;  // one per population, file order
  std::vector<NeuPar_stp> NeuPars;  // same index as ConfSta
  std::vector<uint32_t> Seeds;      // protocol seeds, file order
};
