/*
 * Sets up, drives and prints one neuron of the conductance model. ParInit writes the parameter
 * defaults and empties the synapse tables, and VarInit puts the changing state at its start for a
 * repeat. In a step, BgInit draws external events from the neuron's engine, advances their gates,
 * and adds the conductances to input slot 0 and the noise to Iin, so both hold running sums.
 * TexInfo writes the same fields as text, with ActCtr choosing the optional sections.
 */
#include "models/gnl/NeuronGnl.h"

#include <sstream>

#include "core/NetSim.h"

// Event rates, noise settings, ActCtr and the changing state are left alone. dt must be above zero
// because two defaults divide by it.
void NeuronGnl::ParInit(float dt) {
  // A fresh base object restores its member defaults, so this has to come before the explicit
  // values that follow.
  static_cast<ParBase&>(*this) = ParBase{};
  Vth = -50;
  El = -70;
  g = 2.5f;
  Cm = 1.0f;
  Vreset = -78;
  // Both limits scale with the step: dt = 0.5 gives dVmax = 80 and RfPed = 3 steps. The cast drops
  // the fraction, so dt = 0.4 gives 3.5 and also 3 steps.
  dVmax = 40.0f / dt;
  RfPed = static_cast<int32_t>(1.0f / dt + 1.0f);
  SpiDy = 0;
  static_cast<ParHH&>(*this) = ParHH{};
  static_cast<ParStp&>(*this) = ParStp{};
  static_cast<ParLP&>(*this) = ParLP{};
  static_cast<NeuRepPar<float, float>&>(*this) = NeuRepPar<float, float>{};
  // Receptor codes are matched to synapse entries by index, so tables and codes are emptied
  // together.
  SynFst1.clear();
  SynSlo1.clear();
  SynGlu1.clear();
  SynCnd1.clear();
  TypFst1.clear();
  TypSlo1.clear();
  TypGlu1.clear();
  SynFst.clear();
  SynSlo.clear();
  SynGlu.clear();
  SynCnd.clear();
  TypFst.clear();
  TypSlo.clear();
  TypGlu.clear();
}

namespace {

// One external input of a step: an event adds 1, otherwise the variable decays by one
// explicit step.
inline void ExtStep(std::mt19937& rng, std::uniform_real_distribution<float>& uni, float rate, float& v, float tau,
                    float dt) {
  // The draw comes before the test, so each call takes one value whatever the rate. Since u is at
  // least 0, a rate of 0 yields no event. Without an event, v = 1, tau = 2 and dt = 0.1 give 0.95;
  // an event step has no decay.
  const float u = uni(rng);
  if (rate > u)
    v = v + 1.0f;
  else
    v = v - (v / tau) * dt;
}

}  // namespace

// Receptors take their draws from one engine in a fixed order, and a disabled one draws nothing.
// Reordering the blocks or changing ActCtr therefore changes the random numbers the later ones
// get.
void NeuronGnl::BgInit(float dt) {
  float* slot0 = Slots;
  if (ActCtr & ModelFlag::AMPA) {
    ExtStep(*Rng, Uni, ExtRate[GnlExt::AMPA], ExtSyn[GnlExtSyn::AMPA].s, tstAMPA, dt);
    // The gate is advanced first, so an event already counts in the step in which it occurs.
    slot0[GnlCol::AMPA] += ExtSyn[GnlExtSyn::AMPA].g * ExtSyn[GnlExtSyn::AMPA].s;
  }
  if (ActCtr & ModelFlag::GABA) {
    ExtStep(*Rng, Uni, ExtRate[GnlExt::GABA], ExtSyn[GnlExtSyn::GABA].s, tstGABA, dt);
    slot0[GnlCol::GABA] += ExtSyn[GnlExtSyn::GABA].g * ExtSyn[GnlExtSyn::GABA].s;
  }
  if (ActCtr & ModelFlag::NMDA) {
    ExtStep(*Rng, Uni, ExtRate[GnlExt::NMDA], xExtNMDA, txt, dt);
    // NMDA takes two stages: an event raises xExtNMDA, which feeds the gate, and the factor 1 -
    // sExtNMDA slows the rise as the gate nears 1. With x = 1, s = 0, as = 0.6332 and dt = 0.1 the
    // gate becomes 0.06332.
    sExtNMDA = sExtNMDA + dt * (as * xExtNMDA * (1.0f - sExtNMDA) - sExtNMDA / tstNMDA);
    slot0[GnlCol::NMDA] += gExtNMDA * sExtNMDA;
  }
  if (ActCtr & ModelFlag::Ach) {
    ExtStep(*Rng, Uni, ExtRate[GnlExt::ACH], ExtSyn[GnlExtSyn::ACH].s, tstACH, dt);
    slot0[GnlCol::ACH] += ExtSyn[GnlExtSyn::ACH].g * ExtSyn[GnlExtSyn::ACH].s;
  }
  if (ActCtr & ModelFlag::GluCl) {
    ExtStep(*Rng, Uni, ExtRate[GnlExt::GCL], ExtSyn[GnlExtSyn::GCL].s, tstGCL, dt);
    slot0[GnlCol::GCL] += ExtSyn[GnlExtSyn::GCL].g * ExtSyn[GnlExtSyn::GCL].s;
  }
  if (NoiseOn) {
    // The standard normal variate, scaled here, keeps the cached second value of a pair.
    const std::normal_distribution<float>::param_type standard(0.0f, 1.0f);
    // Passing the parameters to the call leaves the mean and deviation stored in Noise unchanged,
    // ready to be applied by hand: z = -1 with mean 0.5 and deviation 0.2 adds 0.3 to Iin.
    const float z = Noise(*Rng, standard);
    Iin += z * Noise.stddev() + Noise.mean();
  }
}

// Weights, parameters and the random engine keep their values. Vm starts at -70 even where El has
// been set to something else.
void NeuronGnl::VarInit(unsigned nslots) {
  Iin = 0;
  Vm = -70;
  RfCnt = 0;
  InRf = false;
  SpiFlag = false;
  n = 0.32039255f;
  m = 0.053498849f;
  h = 0.59612077f;
  D = 1;
  F = 1;
  Cap = 0;
  Car = 2e-5f;
  LPtrace = 0;
  LPPend = false;
  LPBack = false;
  LPCnt = 0;
  // With null Slots the clearing is skipped. Otherwise nslots must not exceed the number of slots
  // in the storage.
  for (unsigned k = 0; k < nslots && Slots; ++k)
    for (int c = 0; c < GnlCol::Count; ++c) Slot(k)[c] = 0;
  // Only gates and rise variables go to zero; the conductance tables hold no such state and need
  // no loop.
  for (FstEntry& e : SynFst1) e.s = 0;
  for (SloEntry& e : SynSlo1) e.x = e.s = 0;
  for (GluEntry& e : SynGlu1) e.sFast = e.x = e.s = 0;
  for (FstGroup& e : SynFst) e.s = 0;
  for (SloGroup& e : SynSlo) e.x = e.s = 0;
  for (GluGroup& e : SynGlu) e.sFast = e.x = e.s = 0;
  for (float& v : Isyn) v = 0;
  for (int k = 0; k < GnlExtSyn::Count; ++k) ExtSyn[k].s = 0;
  sExtNMDA = xExtNMDA = 0;
  Recounts = 0;
  AboveSinceCrossing = false;
}

namespace {

double Dbl(float v) { return static_cast<double>(v); }

// Targets of a group: each weight with its target under LTP, else the weight once.
void GroupTargets(std::ostream& out, bool ltp, const std::vector<uint32_t>& pos, const std::vector<float>& g) {
  // Targets 4 and 9 with weights 1.5 and 2 give ",1.5,4,2,9" under LTP and ",1.5,4,9" otherwise.
  if (ltp) {
    for (size_t k = 0; k < pos.size(); ++k) out << "," << Dbl(k < g.size() ? g[k] : 0.0f) << "," << pos[k];
  } else {
    out << "," << Dbl(g.empty() ? 0.0f : g[0]);
    for (uint32_t p : pos) out << "," << p;
  }
}

// Adds up PosNum, not the length of PosID, so the printed total matches the listed targets only
// while the two agree.
template <class Group>
uint32_t TotalTargets(const std::vector<Group>& groups) {
  uint32_t total = 0;
  for (const Group& gr : groups) total += gr.PosNum;
  return total;
}

}  // namespace

void NeuronGnl::TexInfo(std::string& text) {
  std::ostringstream out;
  const bool ltp = (ActCtr & ModelFlag::LTP) != 0;
  out << "ActCtr=" << ActCtr << " Vth=" << Dbl(Vth) << "mv"
      << " El=" << Dbl(El) << "mv"
      << " g=" << Dbl(g) << "uS"
      << " Cm=" << Dbl(Cm) << "nF"
      << " Vreset=" << Dbl(Vreset) << "mv"
      << " dVmax=" << Dbl(dVmax) << "mv\n";
  out << "AMPA tst=" << Dbl(tstAMPA) << "ms"
      << " Vrev=" << Dbl(VrevAMPA) << "mV"
      << " GABA tst=" << Dbl(tstGABA) << "ms"
      << " Vrev=" << Dbl(VrevGABA) << "mV\n";
  out << "NMDA tst=" << Dbl(tstNMDA) << "ms"
      << " Vrev=" << Dbl(VrevNMDA) << "mV"
      << " txt=" << Dbl(txt) << "ms"
      << " as=" << Dbl(as) << " mg=" << Dbl(mg) << "\n";
  out << "ACH tst=" << Dbl(tstACH) << "ms"
      << " Vrev=" << Dbl(VrevACH) << "mV"
      << " GCL tst=" << Dbl(tstGCL) << "ms"
      << " Vrev=" << Dbl(VrevGCL) << "mV\n";
  if (ActCtr & ModelFlag::LIF)
    out << "LIF:"
        << " RfPed=" << RfPed << " SpiDy=" << SpiDy << "\n";
  if (ActCtr & ModelFlag::STP)
    out << "STP:"
        << " pv=" << Dbl(pv) << " tD=" << Dbl(tD) << " aF=" << Dbl(aF) << " tF=" << Dbl(tF) << " aCap=" << Dbl(aCap)
        << " tCap=" << Dbl(tCap) << " aCar=" << Dbl(aCar) << " tCar=" << Dbl(tCar) << "\n";
  if (ActCtr & ModelFlag::HH)
    out << "HH:"
        << " Ek=" << Dbl(Ek) << " gk=" << Dbl(gk) << " Ena=" << Dbl(Ena) << " gna=" << Dbl(gna) << "\n";
  if (ActCtr & ModelFlag::LTP)
    out << "LTP:"
        << " tLP=" << Dbl(tLP) << " SpiLPDy=" << SpiLPDy << " PosISI=" << Dbl(PosISI) << " NegISI=" << Dbl(NegISI)
        << "\n";

  if (!SynFst1.empty()) {
    out << "SynFst1=TotalNum;Type,g,PosID;Type,g,PosID;...\n"
        << "SynFst1=" << SynFst1.size();
    for (size_t k = 0; k < SynFst1.size(); ++k)
      out << ";" << static_cast<int>(TypFst1[k]) << "," << Dbl(SynFst1[k].g) << "," << SynFst1[k].PosID;
    out << "\n";
  }
  if (!SynSlo1.empty()) {
    out << "SynSlo1=TotalNum;Type,g,PosID;Type,g,PosID;...\n"
        << "SynSlo1=" << SynSlo1.size();
    for (const SloEntry& e : SynSlo1) out << ";" << Dbl(e.g) << "," << e.PosID;
    out << "\n";
  }
  if (!SynGlu1.empty()) {
    out << "SynGlu1=TotalNum;Type,gFast,gSlow,PosID;Type,gFast,gSlow,PosID;...\n"
        << "SynGlu1=" << SynGlu1.size();
    // Codes come in pairs per glutamate entry, and the first of each pair is printed: entry 3
    // reads TypGlu1[6].
    for (size_t k = 0; k < SynGlu1.size(); ++k)
      out << ";" << static_cast<int>(TypGlu1[2 * k]) << "," << Dbl(SynGlu1[k].gFast) << "," << Dbl(SynGlu1[k].gSlow)
          << "," << SynGlu1[k].PosID;
    out << "\n";
  }
  if (!SynCnd1.empty()) {
    out << "SynCnd1=TotalNum;g,PosID;g,PosID;...\n"
        << "SynCnd1=" << SynCnd1.size();
    for (const CndEntry& e : SynCnd1) out << ";" << Dbl(e.g) << "," << e.PosID;
    out << "\n";
  }
  if (!SynFst.empty()) {
    out << (ltp ? "SynFst=SynNum,TotalNum;Type,PosNum,g,PosID,...,g,PosID;Type,PosNum,g,PosID,...,g,PosID;...\n"
                : "SynFst=SynNum,TotalNum;Type,PosNum,g,PosID,...PosID;Type,PosNum,g,PosID,...PosID;...\n");
    out << "SynFst=" << SynFst.size() << "," << TotalTargets(SynFst);
    for (size_t k = 0; k < SynFst.size(); ++k) {
      out << ";" << static_cast<int>(TypFst[k]) << "," << SynFst[k].PosNum;
      GroupTargets(out, ltp, SynFst[k].PosID, SynFst[k].g);
    }
    out << "\n";
  }
  if (!SynSlo.empty()) {
    out << (ltp ? "SynSlo=SynNum,TotalNum;PosNum,g,PosID,...,g,PosID;PosNum,g,PosID,...,g,PosID;...\n"
                : "SynSlo=SynNum,TotalNum;PosNum,g,PosID,...PosID;PosNum,g,PosID,...PosID;...\n");
    out << "SynSlo=" << SynSlo.size() << "," << TotalTargets(SynSlo);
    for (const SloGroup& gr : SynSlo) {
      out << ";" << gr.PosNum;
      GroupTargets(out, ltp, gr.PosID, gr.g);
    }
    out << "\n";
  }
  if (!SynGlu.empty()) {
    out << (ltp ? "SynGlu=SynNum,TotalNum;Type,PosNum,gFast,gSlow,PosID,...,gFast,gSlow,PosID;Type,PosNum,gFast,gSlow,"
                  "PosID,...,gFast,gSlow,PosID;...\n"
                : "SynGlu=SynNum,TotalNum;Type,PosNum,gFast,gSlow,PosID,...,PosID;Type,PosNum,gFast,gSlow,PosID,...,"
                  "PosID;...\n");
    out << "SynGlu=" << SynGlu.size() << "," << TotalTargets(SynGlu);
    for (size_t k = 0; k < SynGlu.size(); ++k) {
      const GluGroup& gr = SynGlu[k];
      out << ";" << static_cast<int>(TypGlu[2 * k]) << "," << gr.PosNum;
      // Under LTP both weight vectors are read at the target's index, so they must be at least as
      // long as PosID. Otherwise one pair serves the whole group, and an empty vector prints as 0.
      if (ltp) {
        for (size_t m = 0; m < gr.PosID.size(); ++m)
          out << "," << Dbl(gr.gFast[m]) << "," << Dbl(gr.gSlow[m]) << "," << gr.PosID[m];
      } else {
        out << "," << Dbl(gr.gFast.empty() ? 0.0f : gr.gFast[0]) << "," << Dbl(gr.gSlow.empty() ? 0.0f : gr.gSlow[0]);
        for (uint32_t p : gr.PosID) out << "," << p;
      }
    }
    out << "\n";
  }
  if (!SynCnd.empty()) {
    out << (ltp ? "SynCnd=SynNum,TotalNum;PosNum,g,PosID,...,g,PosID;PosNum,g,PosID,...,g,PosID;...\n"
                : "SynCnd=SynNum,TotalNum;PosNum,g,PosID,...PosID;PosNum,g,PosID,...PosID;...\n");
    out << "SynCnd=" << SynCnd.size() << "," << TotalTargets(SynCnd);
    for (const CndGroup& gr : SynCnd) {
      out << ";" << gr.PosNum;
      GroupTargets(out, ltp, gr.PosID, gr.g);
    }
    out << "\n";
  }
  // Noise and event rates are printed whatever NoiseOn and ActCtr say, so a nonzero rate here does
  // not mean that its receptor is enabled.
  out << "noise parameters:"
      << "\n"
      << "Injection current:"
      << "mean=" << Dbl(Noise.mean()) << " stddev=" << Dbl(Noise.stddev()) << "\n";
  out << "StiExt AMPA:" << Dbl(ExtRate[GnlExt::AMPA]) << "\n"
      << "StiExt GABA:" << Dbl(ExtRate[GnlExt::GABA]) << "\n"
      << "StiExt NMDA:" << Dbl(ExtRate[GnlExt::NMDA]) << "\n"
      << "StiExt Ach:" << Dbl(ExtRate[GnlExt::ACH]) << "\n"
      << "StiExt GluCl:" << Dbl(ExtRate[GnlExt::GCL]) << "\n";
  text = out.str();
}
