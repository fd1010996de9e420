#pragma once
#include <string>
#include <vector>

#include "core/Information.h"
#include "stimulus/NeuPar.h"
#include "stimulus/RepPar.h"
#include "stimulus/StiExt.h"

// One LIF_GP4 population: identical neurons sharing parameters, random stimulus and
// recurrent input. It holds its records as members; Information is its report.
class Neuron_gp4 : public Information {
public:
  std::vector<ConTab_gp2> Cons;   // one per distinct target population, first-appearance order
  RepPar1_gp2 AMPA;               // receptors of the population's own neurons
  RepPar1_gp2 GABA;
  RepPar2_gp2 NMDA;
  std::vector<RepVar1_gp> ExtAMPA;  // external gating, one per neuron
  std::vector<RepVar1_gp> ExtGABA;
  std::vector<RepVar1_gp> ExtNMDA;
  std::vector<NeuVar> Neus;       // one per neuron
  float AMPADrive = 0.0f;         // recurrent conductance from the last spike phase, S
  float GABADrive = 0.0f;
  float NMDADrive = 0.0f;
  NeuPar_gp Par;                  // shared by every neuron
  StiExt Stim;                    // engine, noise and external probabilities of every neuron

  Neuron_gp4() = default;
  explicit Neuron_gp4(SeedSource& seeds) : Stim(seeds) {}

  size_t Size() const { return Neus.size(); }
  // Clears every neuron's current.
  void BgInit();
  // Resets drives, neuron states and external gating for a new repeat.
  void VarInit();
  void TexInfo(std::string& text) override;
};
