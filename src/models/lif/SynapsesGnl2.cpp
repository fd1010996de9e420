// The synaptic stage of a step on the tables of the network: gating of the per-source and
// per-synapse tables, the sums into the targets' conductances, gap junctions and the
// weight changes of long-term plasticity. Each piece works on a range of items, so that
// the literal step and the event-driven step run the same code.
#include <algorithm>

#include "core/NetSim.h"
#include "models/lif/EqsGnl2.h"

namespace {

// A <- float(double(A) + double(v) * g): every synaptic sum adds in this precision.
inline float AddTerm(float a, double term) { return static_cast<float>(static_cast<double>(a) + term); }

// SumRuns takes this many runs at once and finishes the remainder singly: 19 runs go as two blocks
// of eight and then three alone.
constexpr int SumLanes = 8;

}  // namespace

// Updates share t of the per-source gates, fast kinds first and NMDA last, and leaves gate times
// weight in Prod. The target sums reach Prod through Slots, which may point at records of another
// share, so all shares have to finish here before ThdPSynapseByTarget starts.
template <bool UseStp>
void EqsGnl2::PGatVar(unsigned t) {
  // With UseStp a spike adds D * F of its source instead of 1: D 0.5 and F 0.4 add 0.2.
  auto increment = [this](uint32_t pre) { return UseStp ? StpVar.D[pre] * StpVar.F[pre] : 1.0f; };
  for (int k = 0; k < FastKind::Count; ++k) {
    PSynTable<SynFast2>& table = PSynFast[k];
    size_t begin, end;
    Share(table.Recs.size(), t, begin, end);
    const FloatArray& df = RcpPar.Df[k];
    for (size_t r = begin; r < end; ++r) {
      SynFast2& e = table.Recs[r];
      // A gate takes either the increment or the decay in a step, not both: with df 0.9, s = 2
      // becomes 3 on a spike and 1.8 without one.
      if (MemVar.Flags[e.PreID] & SpkBit::SpiFlag)
        e.s = e.s + increment(e.PreID);
      else
        e.s = e.s * df[e.PosID];
      // Formed once per record in double precision, so all slots that refer to this record add the
      // identical term.
      table.Prod[r] = static_cast<double>(e.s) * e.g;
    }
  }
  size_t begin, end;
  Share(PSynNMDA.Recs.size(), t, begin, end);
  PGatVarNMDA<UseStp>(begin, end);
}

template <bool UseStp>
void EqsGnl2::PGatVarNMDA(size_t begin, size_t end) {
  auto increment = [this](uint32_t pre) { return UseStp ? StpVar.D[pre] * StpVar.F[pre] : 1.0f; };
  for (size_t r = begin; r < end; ++r) {
    SynSlow2& e = PSynNMDA.Recs[r];
    const uint32_t n = e.PosID;
    if (MemVar.Flags[e.PreID] & SpkBit::SpiFlag)
      e.xt = e.xt + increment(e.PreID);
    else
      e.xt = e.xt * RcpPar.dfxt[n];
    // Reads the xt updated just above, so a spike already acts on st in this step. The factor 1 -
    // st weakens the gain as st nears 1: where efst * as * xt is 0.1, st 0.5 gains 0.05 and st 0.9
    // gains 0.01.
    e.st = e.st * RcpPar.dfst[n] + RcpPar.efst[n] * RcpPar.as[n] * e.xt * (1.0f - e.st);
    PSynNMDA.Prod[r] = static_cast<double>(e.st) * e.g;
  }
}

void EqsGnl2::ThdPGatVar(unsigned t) { PGatVar<false>(t); }
void EqsGnl2::ThdPGatVarSTP(unsigned t) { PGatVar<true>(t); }

namespace {

// Adds the products of every slot of the runs [begin, end) into the target's accumulator.
// Each sum is a chain of dependent roundings, so Lanes runs are summed side by side to
// keep the floating-point units busy; the order within every single sum is unchanged.
template <int Lanes, class Table>
void SumRuns(const Table& table, size_t begin, size_t end, FloatArray& gsyn) {
  const uint32_t* slots = table.Slots.data();
  const double* prod = table.Prod.data();
  size_t r = begin;
  for (; r + Lanes <= end; r += Lanes) {
    // The accumulators of a block are loaded before the sums and stored after them, so the runs of
    // one block must have different SlotPos; with two alike, the later store would discard the
    // other run's sum.
    const uint32_t* at[Lanes];
    uint32_t count[Lanes];
    float a[Lanes];
    uint32_t common = UINT32_MAX, longest = 0;
#pragma GCC unroll 16
    for (int l = 0; l < Lanes; ++l) {
      const NeuMap m = table.SlotRuns[r + l];
      at[l] = slots + m.first;
      // Both ends of a run are inclusive: first 4 and last 6 make three slots.
      count[l] = m.last - m.first + 1;
      a[l] = gsyn[table.SlotPos[r + l]];
      common = std::min(common, count[l]);
      longest = std::max(longest, count[l]);
    }
    // Up to the shortest run no lane needs a length test. With run lengths from 3 to 5, three
    // passes go here and two in the tested loop below.
    for (uint32_t j = 0; j < common; ++j) {
#pragma GCC unroll 16
      for (int l = 0; l < Lanes; ++l) a[l] = AddTerm(a[l], prod[at[l][j]]);
    }
    // The longer runs go on side by side as well.
    for (uint32_t j = common; j < longest; ++j) {
#pragma GCC unroll 16
      for (int l = 0; l < Lanes; ++l)
        if (j < count[l]) a[l] = AddTerm(a[l], prod[at[l][j]]);
    }
#pragma GCC unroll 16
    for (int l = 0; l < Lanes; ++l) gsyn[table.SlotPos[r + l]] = a[l];
  }
  for (; r < end; ++r) {
    const NeuMap m = table.SlotRuns[r];
    float a = gsyn[table.SlotPos[r]];
    for (uint32_t j = m.first; j <= m.last; ++j) a = AddTerm(a, prod[slots[j]]);
    gsyn[table.SlotPos[r]] = a;
  }
}

}  // namespace

void EqsGnl2::SumPSynNMDA(size_t begin, size_t end) {
  SumRuns<SumLanes>(PSynNMDA, begin, end, MemVar.Gsyn[RcpKind::NMDA]);
}

// Adds to Gsyn and Iin rather than setting them, so their starting values for the step must be in
// place beforehand. The work is divided by runs, which keeps the sum of a run, and its order of
// additions, within one worker.
void EqsGnl2::ThdPSynapseByTarget(unsigned t) {
  size_t begin, end;
  for (int k = 0; k < FastKind::Count; ++k) {
    Share(PSynFast[k].SlotRuns.size(), t, begin, end);
    SumRuns<SumLanes>(PSynFast[k], begin, end, MemVar.Gsyn[FastGsyn[k]]);
  }
  Share(PSynNMDA.SlotRuns.size(), t, begin, end);
  SumPSynNMDA(begin, end);

  Share(PSynCnd.SlotRuns.size(), t, begin, end);
  PSynGapByTarget(begin, end);
}

void EqsGnl2::PSynGapByTarget(size_t begin, size_t end) {
  for (size_t r = begin; r < end; ++r) {
    const uint32_t n = PSynCnd.SlotPos[r];
    const float v = MemVar.Vm[n];
    float current = MemVar.Iin[n];
    const NeuMap m = PSynCnd.SlotRuns[r];
    for (uint32_t j = m.first; j <= m.last; ++j) {
      const SynGap2& e = PSynCnd.Recs[PSynCnd.Slots[j]];
      // Current flows towards the lower potential: a source at -60 and a target at -65 with g 2
      // add 10 to the target.
      current = AddTerm(current, static_cast<double>(MemVar.Vm[e.PreID] - v) * e.g);
    }
    MemVar.Iin[n] = current;
  }
}

void EqsGnl2::ThdPSynapseBySource(unsigned t) {
  // Records are stored by increasing source, so a block of sources is a block of records
  // and every source's current is written by one share only.
  size_t first, last;
  Share(NeuNum, t, first, last);
  const auto& recs = PSynCnd.Recs;
  // Orders records by PreID alone, so lower_bound finds the first record of a source or of the
  // next one present. For PreIDs 0, 0, 2, 5 and the sources [1, 3), the block is the single record
  // at index 2.
  auto bySource = [](const SynGap2& e, size_t n) { return e.PreID < n; };
  const size_t begin = static_cast<size_t>(std::lower_bound(recs.begin(), recs.end(), first, bySource) - recs.begin());
  const size_t end = static_cast<size_t>(std::lower_bound(recs.begin(), recs.end(), last, bySource) - recs.begin());
  PSynGapBySource(begin, end);
}

void EqsGnl2::PSynGapBySource(size_t begin, size_t end) {
  const auto& recs = PSynCnd.Recs;
  for (size_t r = begin; r < end; ++r) {
    const SynGap2& e = recs[r];
    const uint32_t a = e.PreID;
    const float va = MemVar.Vm[a];
    // This side rounds g to float and sums in single precision, while PSynGapByTarget adds through
    // AddTerm. Using one form for both would change the rounding of the currents.
    const float gf = static_cast<float>(e.g);
    float current = MemVar.Iin[a];
    const NeuMap m = PSynCnd.PartnerRuns[r];
    for (uint32_t j = m.first; j <= m.last; ++j) current = current - (va - MemVar.Vm[PSynCnd.Partners[j]]) * gf;
    MemVar.Iin[a] = current;
  }
}

// Target side before source side: both add to Iin, and single-precision sums depend on that order.
// There is no barrier between the halves, so with several shares a neuron must not be a target in
// one and a source in another.
void EqsGnl2::ThdPSynapse(unsigned t) {
  ThdPSynapseByTarget(t);
  ThdPSynapseBySource(t);
}

// Here a synapse owns its gate, so gating and summing go in one pass and need no Prod table or
// barrier between them.
template <bool UseStp>
void EqsGnl2::Synapse(unsigned t) {
  size_t begin, end;
  for (int k = 0; k < FastKind::Count; ++k) {
    Share(FastIdx[k].PosRuns.size(), t, begin, end);
    SynapseRuns<UseStp>(k, begin, end);
  }
  Share(NMDAIdx.PosRuns.size(), t, begin, end);
  SynapseRuns<UseStp>(FastKind::Count, begin, end);
}

// Gating and sums of the runs [begin, end) of one per-synapse list: a fast segment k, or
// SynNMDA1 for k = FastKind::Count.
template <bool UseStp>
void EqsGnl2::SynapseRuns(int k, size_t begin, size_t end) {
  auto increment = [this](uint32_t pre) { return UseStp ? StpVar.D[pre] * StpVar.F[pre] : 1.0f; };
  if (k < FastKind::Count) {
    const SynListIdx& idx = FastIdx[k];
    const int kind = FastGsyn[k];
    for (size_t r = begin; r < end; ++r) {
      const NeuMap m = idx.PosRuns[r];
      // The synapses of a run share one target, so the first entry supplies the index for the
      // decay factor and the accumulator.
      const uint32_t n = SynFast1[m.first].PosID;
      const float df = RcpPar.Df[k][n];
      float a = MemVar.Gsyn[kind][n];
      for (uint32_t j = m.first; j <= m.last; ++j) {
        SynFast2& e = SynFast1[j];
        if (MemVar.Flags[e.PreID] & SpkBit::SpiFlag)
          e.s = e.s + increment(e.PreID);
        else
          e.s = e.s * df;
        a = AddTerm(a, static_cast<double>(e.s) * e.g);
      }
      MemVar.Gsyn[kind][n] = a;
    }
    return;
  }
  for (size_t r = begin; r < end; ++r) {
    const NeuMap m = NMDAIdx.PosRuns[r];
    const uint32_t n = SynNMDA1[m.first].PosID;
    const float dfxt = RcpPar.dfxt[n], dfst = RcpPar.dfst[n], efst = RcpPar.efst[n], as = RcpPar.as[n];
    float a = MemVar.Gsyn[RcpKind::NMDA][n];
    for (uint32_t j = m.first; j <= m.last; ++j) {
      SynSlow2& e = SynNMDA1[j];
      if (MemVar.Flags[e.PreID] & SpkBit::SpiFlag)
        e.xt = e.xt + increment(e.PreID);
      else
        e.xt = e.xt * dfxt;
      // Same expression and order of operations as in PGatVarNMDA; a change to one has to be made
      // in the other to keep their results equal.
      e.st = e.st * dfst + efst * as * e.xt * (1.0f - e.st);
      a = AddTerm(a, static_cast<double>(e.st) * e.g);
    }
    MemVar.Gsyn[RcpKind::NMDA][n] = a;
  }
}

void EqsGnl2::ThdSynapse(unsigned t) { Synapse<false>(t); }
void EqsGnl2::ThdSynapseSTP(unsigned t) { Synapse<true>(t); }

void EqsGnl2::ThdGapSynByTarget(unsigned t) {
  size_t begin, end;
  Share(CndIdx.PosRuns.size(), t, begin, end);
  GapByTarget(begin, end);
}

void EqsGnl2::GapByTarget(size_t begin, size_t end) {
  for (size_t r = begin; r < end; ++r) {
    const NeuMap m = CndIdx.PosRuns[r];
    const uint32_t n = SynCnd1[m.first].PosID;
    const float v = MemVar.Vm[n];
    float current = MemVar.Iin[n];
    for (uint32_t j = m.first; j <= m.last; ++j) {
      const SynGap2& e = SynCnd1[j];
      current = AddTerm(current, static_cast<double>(MemVar.Vm[e.PreID] - v) * e.g);
    }
    MemVar.Iin[n] = current;
  }
}

void EqsGnl2::ThdGapSynBySource(unsigned t) {
  size_t begin, end;
  Share(CndIdx.PreRuns.size(), t, begin, end);
  GapBySource(begin, end);
}

void EqsGnl2::GapBySource(size_t begin, size_t end) {
  for (size_t r = begin; r < end; ++r) {
    const NeuMap m = CndIdx.PreRuns[r];
    // PosRuns index SynCnd1 directly, whereas PreRuns index PreOrder, which in turn holds
    // positions in SynCnd1.
    const uint32_t a = SynCnd1[CndIdx.PreOrder[m.first]].PreID;
    const float va = MemVar.Vm[a];
    float current = MemVar.Iin[a];
    for (uint32_t j = m.first; j <= m.last; ++j) {
      const SynGap2& e = SynCnd1[CndIdx.PreOrder[j]];
      // The exact negative of the term GapByTarget adds for the same synapse, as long as Vm does
      // not change between the two passes.
      current = AddTerm(current, -(static_cast<double>(va - MemVar.Vm[e.PosID]) * e.g));
    }
    MemVar.Iin[a] = current;
  }
}

void EqsGnl2::ThdGapSyn(unsigned t) {
  ThdGapSynByTarget(t);
  ThdGapSynBySource(t);
}

namespace {

// One plasticity change of weight g: additive for a positive coefficient, multiplicative otherwise.
inline void ChangeWeight(double& g, float coefficient, float trace) {
  // With trace 0.5 and g 2, a coefficient of 0.1 gives 2.05 and one of -0.1 gives 1.9; a
  // coefficient of 0 leaves g as it is.
  const double d = static_cast<double>(trace * coefficient);
  if (coefficient > 0.0f)
    g = g + d;
  else
    g = g * (1.0 + d);
}

// Both coefficients are looked up by the source neuron, but the trace is that of the partner of
// the neuron that spiked. If both ends spike in one step, both changes apply, the source's first;
// the order matters when one is additive and the other multiplicative.
template <class Rec>
void LtpEntries(std::vector<Rec>& table, size_t begin, size_t end, const std::vector<uint32_t>& spk,
                const LtpParGnl2& par, const LtpVarGnl2& var) {
  for (size_t j = begin; j < end; ++j) {
    Rec& e = table[j];
    if (spk[e.PreID] & SpkBit::SpiFlag) ChangeWeight(e.g, par.NegISI[e.PreID], var.LPtrace[e.PosID]);
    if (spk[e.PosID] & SpkBit::SpiFlag) ChangeWeight(e.g, par.PosISI[e.PreID], var.LPtrace[e.PreID]);
  }
}

}  // namespace

void EqsGnl2::LtpFast(size_t begin, size_t end) { LtpEntries(SynFast1, begin, end, MemVar.Flags, LtpPar, LtpVar); }
void EqsGnl2::LtpNmda(size_t begin, size_t end) { LtpEntries(SynNMDA1, begin, end, MemVar.Flags, LtpPar, LtpVar); }

// Flags and traces are only read and a weight belongs to one share, so the shares need no order
// among themselves.
void EqsGnl2::LTP(unsigned t) {
  size_t begin, end;
  Share(SynFast1.size(), t, begin, end);
  LtpFast(begin, end);
  Share(SynNMDA1.size(), t, begin, end);
  LtpNmda(begin, end);
}

// The bodies are in this source file, so these instantiations let other source files link to the
// range versions.
template void EqsGnl2::PGatVarNMDA<true>(size_t, size_t);
template void EqsGnl2::PGatVarNMDA<false>(size_t, size_t);
template void EqsGnl2::SynapseRuns<true>(int, size_t, size_t);
template void EqsGnl2::SynapseRuns<false>(int, size_t, size_t);
