#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/PhaseRunner.h"

class NetSimGnl;

// How a step of the general model is computed: a stepper works on the network's one state
// (StateGnl) and gives the phase runner the phases of a step. The simulator picks one stepper per run
// (the event-driven one unless -literal asks for the literal one).
class StepperGnl {
 public:
  explicit StepperGnl(NetSimGnl& sim) : Sim(sim) {}
  virtual ~StepperGnl() = default;
  StepperGnl(const StepperGnl&) = delete;
  StepperGnl& operator=(const StepperGnl&) = delete;

  // Once before the first repeat, after the workers, ranges and slots are set.
  virtual void Prepare(PhaseRunner& runner) = 0;
  // Start of a repeat, after the state's VarInit and the configured rates.
  virtual void RepeatInit() = 0;
  // Appends the neurons that spiked in this step, ascending, and returns true when the
  // stepper keeps them in a list; false leaves the caller to scan the spike flags.
  virtual bool Spikes(std::vector<uint32_t>&) const { return false; }
  // How many steps the next RunStep computes, at most `most` (at least 1); Spikes() then
  // reports the first of them, and each NextComputed the next.
  virtual uint32_t Batch(uint32_t most) {
    (void)most;
    return 1;
  }
  virtual void NextComputed() {}
  virtual bool ComputesAhead() const { return false; }

 protected:
  NetSimGnl& Sim;
};

// The literal step: the external drive serial on the calling thread from the one engine,
// then every neuron's activation and every synapse's gate and delivery in every step.
class LiteralStepGnl : public StepperGnl {
 public:
  using StepperGnl::StepperGnl;
  void Prepare(PhaseRunner& runner) override;
  void RepeatInit() override {}
};

// The event-driven step (see EventStepGnl.cpp).
std::unique_ptr<StepperGnl> MakeEventStepGnl(NetSimGnl& sim);
