/*
 * Holds the general model for a whole population, with a separate array per parameter or variable
 * and one element per neuron, while the synapse tables stay grouped by neuron in Syn. Allocate
 * sizes the arrays, writes the defaults and ends in VarInit, which puts the changing state at its
 * start. Once the tables are filled, NumberGates must give the fast synapses their indices into
 * the shared FastGate vector. TexInfo gathers one neuron's values back from the arrays and prints
 * them.
 */
#include "models/gnl/StateGnl.h"

#include <algorithm>
#include <sstream>

#include "core/NetSim.h"

void StateGnl::Allocate(uint32_t n, float dt) {
  NeuNum = n;
  // Every array sized, at 0 (which is most defaults); then the other defaults.
  EachArray([n](auto& a) { a.assign(n, {}); });
  MemPar.Vth.Fill(-50.0f);
  MemPar.El.Fill(-70.0f);
  MemPar.g.Fill(2.5f);
  MemPar.Cm.Fill(1.0f);
  MemPar.Vreset.Fill(-78.0f);
  // These two depend on the step, so dt must be above zero: dt = 0.25 gives dVmax = 160 and RfPed
  // = 5. A later change of dt does not update them.
  MemPar.dVmax.Fill(40.0f / dt);
  MemPar.RfPed.Fill(static_cast<int32_t>(1.0f / dt + 1.0f));
  HHPar.Ek.Fill(-82.0f);
  HHPar.gk.Fill(36.0f);
  HHPar.Ena.Fill(45.0f);
  HHPar.gna.Fill(120.0f);
  // Both lists follow the receptor order of GnlCol, so index 2, NMDA, gets a 100 ms decay and a
  // reversal of 0 mV. Reordering the columns means reordering these values too.
  const float tst[GnlCol::Receptors] = {2, 2, 100, 20, 2}, vrev[GnlCol::Receptors] = {0, -90, 0, 0, -90};
  for (int r = 0; r < GnlCol::Receptors; ++r) {
    RcpPar.tst[r].Fill(tst[r]);
    RcpPar.Vrev[r].Fill(vrev[r]);
  }
  RcpPar.as.Fill(0.6332f);
  RcpPar.txt.Fill(2.0f);
  RcpPar.mg.Fill(1.0f);
  StpPar.pv.Fill(0.6f);
  StpPar.tD.Fill(300.0f);
  StpPar.aF.Fill(3.5e-12f);
  StpPar.tF.Fill(7000.0f);
  StpPar.aCap.Fill(0.00025f);
  StpPar.tCap.Fill(2.0f);
  StpPar.aCar.Fill(1e-7f);
  StpPar.tCar.Fill(2000.0f);
  LtpPar.tLP.Fill(50.0f);
  LtpPar.PosISI.Fill(1e-5f);
  LtpPar.NegISI.Fill(1e-5f);
  // The tables are replaced before VarInit, which walks them. Gate numbers go with the old
  // entries, so NumberGates has to run after new tables are filled.
  Syn.assign(n, SynTablesGnl{});
  VarInit();
}

// Expects arrays that already have their size, and leaves parameters and weights as they are.
void StateGnl::VarInit() {
  MemVar.Iin.Fill(0.0f);
  MemVar.Vm.Fill(-70.0f);
  MemVar.RfCnt.Fill(0);
  for (GnlBytes* a : {&MemVar.InRf, &MemVar.SpiFlag, &MemVar.Above, &LtpVar.LPPend, &LtpVar.LPBack})
    a->Fill(uint8_t{0});
  HHVar.n.Fill(0.32039255f);
  HHVar.m.Fill(0.053498849f);
  HHVar.h.Fill(0.59612077f);
  StpVar.D.Fill(1.0f);
  StpVar.F.Fill(1.0f);
  StpVar.Cap.Fill(0.0f);
  StpVar.Car.Fill(2e-5f);
  LtpVar.LPtrace.Fill(0.0f);
  LtpVar.LPCnt.Fill(0);
  std::fill(In.Store.begin(), In.Store.end(), 0.0f);
  for (int r = 0; r < GnlCol::Receptors; ++r) {
    MemVar.G[r].Fill(0.0f);
    MemVar.Isyn[r].Fill(0.0f);
  }
  for (GnlFloats& a : Ext.s) a.Fill(0.0f);
  Ext.sExtNMDA.Fill(0.0f);
  Ext.xExtNMDA.Fill(0.0f);
  MemVar.Recounts.Fill(0u);
  // Fast gates live in this one vector instead of in the entries, which is why the loop below has
  // no case for SynFst1 or SynFst and resets only x and s for glutamate.
  std::fill(FastGate.begin(), FastGate.end(), 0.0f);
  for (SynTablesGnl& t : Syn) {
    for (SloEntry& e : t.SynSlo1) e.x = e.s = 0;
    for (GluEntry& e : t.SynGlu1) e.x = e.s = 0;
    for (SloGroup& e : t.SynSlo) e.x = e.s = 0;
    for (GluGroup& e : t.SynGlu) e.x = e.s = 0;
  }
}

// In gets the pitch through its own call, so that it matches the arrays.
void StateGnl::Spread(uint32_t pitch) {
  EachArray([pitch](auto& a) { a.Spread(pitch); });
  In.Spread(pitch);
}

// Numbers run on without gaps, neuron by neuron. If neuron 0 has two SynFst1 entries, one SynFst
// group and one SynGlu1 entry, they get 0, 1, 2 and 3, and neuron 1 starts at 4. A group takes one
// number however many targets it has, since they share its gate.
void StateGnl::NumberGates() {
  uint32_t next = 0;
  for (SynTablesGnl& t : Syn) {
    for (FstEntry& e : t.SynFst1) e.Gate = next++;
    for (FstGroup& e : t.SynFst) e.Gate = next++;
    for (GluEntry& e : t.SynGlu1) e.FastGate = next++;
    for (GluGroup& e : t.SynGlu) e.FastGate = next++;
  }
  // Sizing also zeroes the gates, so a call in the middle of a repeat drops their current values.
  // Adding fast or glutamate entries later needs a new numbering.
  FastGate.assign(next, 0.0f);
}

namespace {

double Dbl(float v) { return static_cast<double>(v); }

// Targets of a group: each weight with its target under LTP, else the weight once.
void GroupTargets(std::ostream& out, bool ltp, const std::vector<uint32_t>& pos, const std::vector<float>& g) {
  // Targets 2 and 7 with the single weight 0.5 give ",0.5,2,0,7" under LTP, where the missing
  // weight prints as 0, and ",0.5,2,7" otherwise.
  if (ltp) {
    for (size_t k = 0; k < pos.size(); ++k) out << "," << Dbl(k < g.size() ? g[k] : 0.0f) << "," << pos[k];
  } else {
    out << "," << Dbl(g.empty() ? 0.0f : g[0]);
    for (uint32_t p : pos) out << "," << p;
  }
}

// PosNum is stored apart from PosID, so code that changes a group's targets must update both for
// this total to hold.
template <class Group>
uint32_t TotalTargets(const std::vector<Group>& groups) {
  uint32_t total = 0;
  for (const Group& gr : groups) total += gr.PosNum;
  return total;
}

}  // namespace

// The index i must be below the number of neurons, as it reads Syn and the arrays directly. ActCtr
// belongs to the population, so it chooses the same optional parameter lines for each neuron.
void StateGnl::TexInfo(uint32_t i, std::string& text) const {
  std::ostringstream out;
  const SynTablesGnl& t = Syn[i];
  auto rcp = [&](int r) { return Dbl(RcpPar.tst[r][i]); };
  auto rev = [&](int r) { return Dbl(RcpPar.Vrev[r][i]); };
  const bool ltp = (ActCtr & ModelFlag::LTP) != 0;
  out << "ActCtr=" << ActCtr << " Vth=" << Dbl(MemPar.Vth[i]) << "mv"
      << " El=" << Dbl(MemPar.El[i]) << "mv"
      << " g=" << Dbl(MemPar.g[i]) << "uS"
      << " Cm=" << Dbl(MemPar.Cm[i]) << "nF"
      << " Vreset=" << Dbl(MemPar.Vreset[i]) << "mv"
      << " dVmax=" << Dbl(MemPar.dVmax[i]) << "mv\n";
  out << "AMPA tst=" << rcp(GnlCol::AMPA) << "ms"
      << " Vrev=" << rev(GnlCol::AMPA) << "mV"
      << " GABA tst=" << rcp(GnlCol::GABA) << "ms"
      << " Vrev=" << rev(GnlCol::GABA) << "mV\n";
  out << "NMDA tst=" << rcp(GnlCol::NMDA) << "ms"
      << " Vrev=" << rev(GnlCol::NMDA) << "mV"
      << " txt=" << Dbl(RcpPar.txt[i]) << "ms"
      << " as=" << Dbl(RcpPar.as[i]) << " mg=" << Dbl(RcpPar.mg[i]) << "\n";
  out << "ACH tst=" << rcp(GnlCol::ACH) << "ms"
      << " Vrev=" << rev(GnlCol::ACH) << "mV"
      << " GCL tst=" << rcp(GnlCol::GCL) << "ms"
      << " Vrev=" << rev(GnlCol::GCL) << "mV\n";
  if (ActCtr & ModelFlag::LIF)
    out << "LIF:"
        << " RfPed=" << MemPar.RfPed[i] << " SpiDy=" << MemPar.SpiDy[i] << "\n";
  if (ActCtr & ModelFlag::STP)
    out << "STP:"
        << " pv=" << Dbl(StpPar.pv[i]) << " tD=" << Dbl(StpPar.tD[i]) << " aF=" << Dbl(StpPar.aF[i]) << " tF=" << Dbl(StpPar.tF[i]) << " aCap=" << Dbl(StpPar.aCap[i])
        << " tCap=" << Dbl(StpPar.tCap[i]) << " aCar=" << Dbl(StpPar.aCar[i]) << " tCar=" << Dbl(StpPar.tCar[i]) << "\n";
  if (ActCtr & ModelFlag::HH)
    out << "HH:"
        << " Ek=" << Dbl(HHPar.Ek[i]) << " gk=" << Dbl(HHPar.gk[i]) << " Ena=" << Dbl(HHPar.Ena[i]) << " gna=" << Dbl(HHPar.gna[i]) << "\n";
  if (ActCtr & ModelFlag::LTP)
    out << "LTP:"
        << " tLP=" << Dbl(LtpPar.tLP[i]) << " SpiLPDy=" << LtpPar.SpiLPDy[i] << " PosISI=" << Dbl(LtpPar.PosISI[i]) << " NegISI=" << Dbl(LtpPar.NegISI[i])
        << "\n";

  if (!t.SynFst1.empty()) {
    out << "SynFst1=TotalNum;Type,g,PosID;Type,g,PosID;...\n"
        << "SynFst1=" << t.SynFst1.size();
    // Entries and codes are joined by position, so code that sorts or erases entries must do the
    // same to TypFst1.
    for (size_t k = 0; k < t.SynFst1.size(); ++k)
      out << ";" << static_cast<int>(t.TypFst1[k]) << "," << Dbl(t.SynFst1[k].g) << "," << t.SynFst1[k].PosID;
    out << "\n";
  }
  if (!t.SynSlo1.empty()) {
    out << "SynSlo1=TotalNum;Type,g,PosID;Type,g,PosID;...\n"
        << "SynSlo1=" << t.SynSlo1.size();
    for (const SloEntry& e : t.SynSlo1) out << ";" << Dbl(e.g) << "," << e.PosID;
    out << "\n";
  }
  if (!t.SynGlu1.empty()) {
    out << "SynGlu1=TotalNum;Type,gFast,gSlow,PosID;Type,gFast,gSlow,PosID;...\n"
        << "SynGlu1=" << t.SynGlu1.size();
    // With two codes per entry, entry 1 prints the code at index 2 and skips the one at 3.
    for (size_t k = 0; k < t.SynGlu1.size(); ++k)
      out << ";" << static_cast<int>(t.TypGlu1[2 * k]) << "," << Dbl(t.SynGlu1[k].gFast) << "," << Dbl(t.SynGlu1[k].gSlow)
          << "," << t.SynGlu1[k].PosID;
    out << "\n";
  }
  if (!t.SynCnd1.empty()) {
    out << "SynCnd1=TotalNum;g,PosID;g,PosID;...\n"
        << "SynCnd1=" << t.SynCnd1.size();
    for (const CndEntry& e : t.SynCnd1) out << ";" << Dbl(e.g) << "," << e.PosID;
    out << "\n";
  }
  if (!t.SynFst.empty()) {
    out << (ltp ? "SynFst=SynNum,TotalNum;Type,PosNum,g,PosID,...,g,PosID;Type,PosNum,g,PosID,...,g,PosID;...\n"
                : "SynFst=SynNum,TotalNum;Type,PosNum,g,PosID,...PosID;Type,PosNum,g,PosID,...PosID;...\n");
    // The first number counts groups and the second their targets, so groups of 4 and 1 targets
    // print as SynFst=2,5.
    out << "SynFst=" << t.SynFst.size() << "," << TotalTargets(t.SynFst);
    for (size_t k = 0; k < t.SynFst.size(); ++k) {
      out << ";" << static_cast<int>(t.TypFst[k]) << "," << t.SynFst[k].PosNum;
      GroupTargets(out, ltp, t.SynFst[k].PosID, t.SynFst[k].g);
    }
    out << "\n";
  }
  if (!t.SynSlo.empty()) {
    out << (ltp ? "SynSlo=SynNum,TotalNum;PosNum,g,PosID,...,g,PosID;PosNum,g,PosID,...,g,PosID;...\n"
                : "SynSlo=SynNum,TotalNum;PosNum,g,PosID,...PosID;PosNum,g,PosID,...PosID;...\n");
    out << "SynSlo=" << t.SynSlo.size() << "," << TotalTargets(t.SynSlo);
    for (const SloGroup& gr : t.SynSlo) {
      out << ";" << gr.PosNum;
      GroupTargets(out, ltp, gr.PosID, gr.g);
    }
    out << "\n";
  }
  if (!t.SynGlu.empty()) {
    out << (ltp ? "SynGlu=SynNum,TotalNum;Type,PosNum,gFast,gSlow,PosID,...,gFast,gSlow,PosID;Type,PosNum,gFast,gSlow,"
                  "PosID,...,gFast,gSlow,PosID;...\n"
                : "SynGlu=SynNum,TotalNum;Type,PosNum,gFast,gSlow,PosID,...,PosID;Type,PosNum,gFast,gSlow,PosID,...,"
                  "PosID;...\n");
    out << "SynGlu=" << t.SynGlu.size() << "," << TotalTargets(t.SynGlu);
    for (size_t k = 0; k < t.SynGlu.size(); ++k) {
      const GluGroup& gr = t.SynGlu[k];
      out << ";" << static_cast<int>(t.TypGlu[2 * k]) << "," << gr.PosNum;
      // With LTP each target has its own pair of weights, found at its position in PosID.
      // Otherwise element 0 of each vector serves the group.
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
  if (!t.SynCnd.empty()) {
    out << (ltp ? "SynCnd=SynNum,TotalNum;PosNum,g,PosID,...,g,PosID;PosNum,g,PosID,...,g,PosID;...\n"
                : "SynCnd=SynNum,TotalNum;PosNum,g,PosID,...PosID;PosNum,g,PosID,...PosID;...\n");
    out << "SynCnd=" << t.SynCnd.size() << "," << TotalTargets(t.SynCnd);
    for (const CndGroup& gr : t.SynCnd) {
      out << ";" << gr.PosNum;
      GroupTargets(out, ltp, gr.PosID, gr.g);
    }
    out << "\n";
  }
  // Noise and rates have no flag test, so they appear for disabled receptors as well.
  out << "noise parameters:"
      << "\n"
      << "Injection current:"
      << "mean=" << Dbl(Ext.NoiseMean[i]) << " stddev=" << Dbl(Ext.NoiseStddev[i]) << "\n";
  out << "StiExt AMPA:" << Dbl(Ext.ExtRate[GnlExt::AMPA][i]) << "\n"
      << "StiExt GABA:" << Dbl(Ext.ExtRate[GnlExt::GABA][i]) << "\n"
      << "StiExt NMDA:" << Dbl(Ext.ExtRate[GnlExt::NMDA][i]) << "\n"
      << "StiExt Ach:" << Dbl(Ext.ExtRate[GnlExt::ACH][i]) << "\n"
      << "StiExt GluCl:" << Dbl(Ext.ExtRate[GnlExt::GCL][i]) << "\n";
  // The old content of text is replaced, not extended, so a caller that collects several neurons
  // has to save each result before the next call.
  text = out.str();
}
