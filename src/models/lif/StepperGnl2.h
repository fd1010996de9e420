#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/PhaseRunner.h"
#include "models/lif/EqsGnl2.h"

// How a step of the classical LIF network is computed: a stepper works on the network's
// one state (EqsGnl2) and gives the phase runner the phases of a step. The simulator picks
// one stepper per run (the event-driven one unless -literal asks for the literal one).
class StepperGnl2 {
public:
  explicit StepperGnl2(EqsGnl2& state) : State(state) {}
  virtual ~StepperGnl2() = default;
  StepperGnl2(const StepperGnl2&) = delete;
  StepperGnl2& operator=(const StepperGnl2&) = delete;

  // Once after the build: constants and work shares for the runner's workers, and the
  // phases of a step (flags: ModelFlags; step: the simulator's step counter).
  virtual void Prepare(PhaseRunner& runner, uint32_t flags, const uint64_t& step) = 0;
  // Start of a repeat, after VarInit, with the repeat's seed.
  virtual void RepeatInit(uint32_t seed) = 0;
  // An event changed external rates or the noise.
  virtual void InputsChanged() = 0;
  // Appends the neurons that emit a spike in this step, ascending.
  virtual void Spikes(std::vector<uint32_t>& out) const { ScanSpikes(State, out); }
  // The same from the neurons' spike flags.
  static void ScanSpikes(const EqsGnl2& state, std::vector<uint32_t>& out);
  // Whether the step keeps the synaptic currents Isyn (only an output reads them).
  virtual void KeepCurrents(bool) {}
  // Spread over several processes: whether a process asked to stop before this step's
  // exchange, the same answer on every process.
  virtual bool StopAgreed() const { return false; }

protected:
  EqsGnl2& State;
};

// The literal step: EqsOne on one worker; on more, seven phases that keep EqsOne's order
// of operations for every variable, the external draw serial on worker 0 (one generator
// fixes the draw order).
class LiteralStepGnl2 : public StepperGnl2 {
public:
  using StepperGnl2::StepperGnl2;
  void Prepare(PhaseRunner& runner, uint32_t flags, const uint64_t& step) override;
  void RepeatInit(uint32_t) override {}
  void InputsChanged() override {}
};

std::unique_ptr<StepperGnl2> MakeEventStepGnl2(EqsGnl2& state);
