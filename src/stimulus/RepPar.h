#pragma once
#include <cstdint>
#include <vector>

// A fast receptor (AMPA or GABA) of a population.
struct RepPar1_gp2 {
  float Tau = 0.002f;    // time constant, s
  float RevPot = 0.0f;   // reversal potential, V
  float g = 0.0f;        // external conductance, S
  float MeanG = 0.0f;    // conductance of one recurrent spike onto the population itself, S
};

// The NMDA receptor of a population.
struct RepPar2_gp2 {
  float TauS = 0.1f;     // decay time constant, s
  float RevPot = 0.0f;   // reversal potential, V
  float AlphaS = 0.6332f;  // saturation factor of an external spike
  float TauX = 0.002f;   // rise time constant, s (reported only)
  float Mg = 1.0f;       // magnesium concentration
  float g = 0.0f;        // external conductance, S
  float MeanG = 0.0f;    // self conductance, S
};

// One gating variable of the external input of one neuron.
struct RepVar1_gp {
  float S = 0.0f;
};

// Gating variables of one presynaptic neuron on one connection.
struct Nlink {
  float AMPA = 0.0f;
  float GABA = 0.0f;
  float NMDAx = 0.0f;  // NMDA auxiliary variable, stays 0
  float NMDA = 0.0f;
};

// One connection from a population to one target population.
struct ConTab_gp2 {
  uint32_t Target = 0;       // target population index
  float AMPA_MeanG = 0.0f;   // S per unit of summed gating
  float GABA_MeanG = 0.0f;
  float NMDA_MeanG = 0.0f;
  bool AMPA = false;         // acts on the target's AMPA receptor
  bool GABA = false;
  bool NMDA = false;
  std::vector<Nlink> Links;  // one per source neuron
  float AMPA_tst = 0.002f;   // AMPA gating decay, s
  float GABA_tst = 0.005f;   // GABA gating decay, s
  float NMDA_txt = 0.002f;   // NMDA rise, s (reported only)
  float NMDA_tst = 0.1f;     // NMDA gating decay, s
  float NMDA_as = 0.6332f;   // NMDA saturation factor per presynaptic spike
  float GAP_MeanG = 0.0f;    // gap conductance between every source and target neuron, S
  bool GAP = false;          // the connection is a gap junction
};
