#pragma once
#include <string>
#include <vector>

#include "core/Information.h"
#include "stimulus/NeuPar.h"
#include "stimulus/RepPar.h"
#include "stimulus/StiExt.h"

// Receptor data of a population: its connections, receptor parameters and the gating of
// the external input of each neuron.
template <class FastPar, class FastVar, class SlowPar, class SlowVar, class Con>
struct NeuDatBase {
  std::vector<Con> Cons;          // one per distinct target population, first-appearance order
  FastPar AMPA;
  FastPar GABA;
  SlowPar NMDA;
  std::vector<FastVar> ExtAMPA;   // one per neuron
  std::vector<FastVar> ExtGABA;
  std::vector<SlowVar> ExtNMDA;
};

// Adds the neuron states and the recurrent drives.
template <class FastPar, class FastVar, class SlowPar, class SlowVar, class Con>
struct NeuGPBase : NeuDatBase<FastPar, FastVar, SlowPar, SlowVar, Con> {
  std::vector<NeuVar> Neus;  // one per neuron
  float AMPADrive = 0.0f;    // recurrent conductance from the last spike phase, S
  float GABADrive = 0.0f;
  float NMDADrive = 0.0f;
};

// One LIF_GP4 population: identical neurons sharing parameters, random stimulus and
// recurrent input.
class Neuron_gp4 : public NeuGPBase<RepPar1_gp2, RepVar1_gp, RepPar2_gp2, RepVar1_gp, ConTab_gp2>,
                   public Information,
                   public NeuPar_gp,
                   public StiExt {
public:
  Neuron_gp4() = default;
  explicit Neuron_gp4(SeedSource& seeds) : StiExt(seeds) {}
  Neuron_gp4(const Neuron_gp4&) = default;
  Neuron_gp4& operator=(const Neuron_gp4&) = default;
  ~Neuron_gp4() override = default;

  size_t Size() const { return Neus.size(); }
  // Clears every neuron's current.
  void BgInit();
  // Resets drives, neuron states and external gating for a new repeat.
  void VarInit();
  void TexInfo(std::string& text) override;
};
