/*
 * Resets the changing state of one population and describes its parameters as text. The resets
 * touch neurons, drives and external gating but leave parameters, connections and the random
 * stimulus alone, so a population can be run again without being rebuilt. The report prints the
 * stored values as they are at the moment of the call.
 */
#include "models/gp4/Neuron_gp4.h"

#include <sstream>

// Potentials and refractory counts stay as they are, unlike in VarInit.
void Neuron_gp4::BgInit() {
  for (NeuVar& n : Neus) n.I = 0.0f;
}

// Neurons return to the defaults of NeuVar. Links in Cons and the engine in Stim are left out, so
// connection gating and the random sequence continue into the next repeat.
void Neuron_gp4::VarInit() {
  AMPADrive = GABADrive = NMDADrive = 0.0f;
  for (NeuVar& n : Neus) n = NeuVar();
  for (RepVar1_gp& s : ExtAMPA) s.S = 0.0f;
  for (RepVar1_gp& s : ExtGABA) s.S = 0.0f;
  for (RepVar1_gp& s : ExtNMDA) s.S = 0.0f;
}

// Replaces the text passed in. Potentials appear in V, conductances in S and the capacitance in F,
// but Vreset in mV, as each is stored.
void Neuron_gp4::TexInfo(std::string& text) {
  std::ostringstream out;
  const size_t n = Neus.size();
  out << "population parameters:\n";
  out << "totol neurons=" << n << " Vth=" << Par.Vth << "v" << " El=" << Par.El << "v" << " g=" << Par.g
      << "S" << " Cm=" << Par.Cm << "F" << " Vreset=" << Par.Vreset << "mv" << " SelfSti=" << Par.SelfSti << "\n\n";
  if (Cons.empty()) {
    out << "post synaptic populaitons:non" << "\n";
  } else {
    out << "post synaptic populaitons:" << "\n";
    for (size_t i = 0; i < Cons.size(); ++i) {
      const ConTab_gp2& c = Cons[i];
      out << "Index=" << i << " populaiton ID=" << c.Target;
      // Only receptors switched on for this connection are listed; the fields of the others hold
      // no configured strength.
      if (c.AMPA) out << " AMPA_MeanG=" << c.AMPA_MeanG << " AMPA_tst=" << c.AMPA_tst;
      if (c.GABA) out << " GABA_MeanG=" << c.GABA_MeanG << " GABA_tst=" << c.GABA_tst;
      if (c.NMDA)
        out << " NMDA_MeanG=" << c.NMDA_MeanG << " NMDA_txt=" << c.NMDA_txt << " NMDA_tst=" << c.NMDA_tst
            << " NMDA_as=" << c.NMDA_as;
      if (c.GAP) out << " GAP_MeanG=" << c.GAP_MeanG;
      out << "\n";
    }
  }
  out << "\n" << "receptors is each neuron:" << "\n";
  out << "AMPA Parameter:" << " tau st=" << AMPA.Tau << " Reversal potential=" << AMPA.RevPot << "v"
      << " g=" << AMPA.g << "S" << " MeanG=" << AMPA.MeanG << "S" << "\n";
  out << "GABA Parameter:" << " tau st=" << GABA.Tau << " Reversal potential=" << GABA.RevPot << "v"
      << " g=" << GABA.g << "S" << " MeanG=" << GABA.MeanG << "S" << "\n";
  out << "NMDA Parameter:" << " alpha s=" << NMDA.AlphaS << " tau st=" << NMDA.TauS << " tau xt=" << NMDA.TauX
      << " mg=" << NMDA.Mg << " Reversal potential=" << NMDA.RevPot << "v" << " g=" << NMDA.g << "S"
      << " MeanG=" << NMDA.MeanG << "S" << "\n\n";
  out << "noise parameters:" << "\n"
      << "Membrane injection current:" << "mean=" << Stim.Noise.Mean << " stddev=" << Stim.Noise.StdDev << "\n";
  out << "external stimulation probability of AMPA:" << Stim.AMPAProb << "\n";
  out << "external stimulation probability of GABA:" << Stim.GABAProb << "\n";
  out << "external stimulation probability of NMDA:" << Stim.NMDAProb << "\n";
  // Both stimulus reports go through this string, so each is written out before the next call
  // reuses it.
  std::string part;
  Stim.Sin.TexInfo(part);
  out << "FExtSin:" << part;
  Stim.Pulse.TexInfo(part);
  out << "FExtPulse:" << part;
  out << "this populaiton connects to " << Cons.size() << " other populaitons, "
      << "total neurons in this populaiton is:" << n << "\n"
      << std::string(66, '-') << "\n";
  text = out.str();
}
