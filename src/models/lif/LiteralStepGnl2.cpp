// The literal step of the classical LIF network and what both steppers share.
#include "core/NetSim.h"
#include "models/lif/StepperGnl2.h"

// Walks the neurons in index order, so the numbers come out ascending. They are appended to
// whatever `out` already holds.
void StepperGnl2::ScanSpikes(const EqsGnl2& state, std::vector<uint32_t>& out) {
  for (uint32_t i = 0; i < state.NeuNum; ++i)
    if (state.MemVar.Flags[i] & SpkBit::SpiFlag) out.push_back(i);
}

// Registers the phases in the order one step runs them. The lambdas copy the flags but refer to
// the state, so a later change of flags needs a new Prepare, while changed state values are seen
// at the next step.
void LiteralStepGnl2::Prepare(PhaseRunner& r, uint32_t flags, const uint64_t&) {
  EqsGnl2& s = State;
  // With a single worker the whole step stays one serial call of EqsOne, and no phases are split.
  if (r.Workers() <= 1) {
    r.Serial("step", [&s, flags](int) { s.EqsOne(flags); });
    return;
  }
  const bool stp = (flags & ModelFlag::STP) != 0, ltp = (flags & ModelFlag::LTP) != 0;
  // The phases keep, for every variable, the order of operations of EqsOne.
  r.Serial("external input", [&s](int) {
    for (uint32_t i = 0; i < s.NeuNum; ++i) s.BgInit(i);
  });
  r.Parallel("membrane", [&s](int t) {
    size_t begin, end;
    // Share hands worker t a half-open range, begin included and end excluded, so each worker
    // updates its own neurons.
    s.Share(s.NeuNum, static_cast<unsigned>(t), begin, end);
    for (size_t i = begin; i < end; ++i) s.VmEul(static_cast<uint32_t>(i));
  });
  r.Parallel("per-source gating", [&s, stp](int t) {
    if (stp)
      s.ThdPGatVarSTP(static_cast<unsigned>(t));
    else
      s.ThdPGatVar(static_cast<unsigned>(t));
  });
  r.Parallel("per-source sums", [&s](int t) { s.ThdPSynapseByTarget(static_cast<unsigned>(t)); });
  r.Parallel("per-synapse gating", [&s, stp](int t) {
    s.ThdPSynapseBySource(static_cast<unsigned>(t));
    if (stp)
      s.ThdSynapseSTP(static_cast<unsigned>(t));
    else
      s.ThdSynapse(static_cast<unsigned>(t));
  });
  r.Parallel("gap junctions by target, plasticity", [&s, stp, ltp](int t) {
    s.ThdGapSynByTarget(static_cast<unsigned>(t));
    if (stp) s.STP(static_cast<unsigned>(t));
    if (ltp) s.LTP(static_cast<unsigned>(t));
  });
  r.Parallel("gap junctions by source", [&s](int t) { s.ThdGapSynBySource(static_cast<unsigned>(t)); });
}
